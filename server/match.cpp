// The match: slots, checked input reports, computer players, ball release and retirement, the score and
// its rounds, the fixed tick, snapshots and score messages. Paddles and balls move only through the shared
// simulation (sim.h), in the order a client's frame step uses (paddles, then each live ball, then ball
// contacts), so that what clients predict is what happens. A computer player moves its paddle with the
// same paddle functions a client's frame step uses, never more than one tick's worth per tick: it can do
// nothing a person's paddle could not.
#include "match.h"

#include <math.h>
#include <string.h>

#include "court.h"
#include "sim.h"

static const f32 OUT_COLOR[4] = {0.55f, 0.55f, 0.6f, 1.0f};
// Bright colours for released balls, picked at random.
static const f32 BALL_COLORS[][4] = {
    {1.0f, 0.85f, 0.1f, 1.0f}, {1.0f, 0.35f, 0.25f, 1.0f}, {0.2f, 0.9f, 0.4f, 1.0f},
    {0.25f, 0.75f, 1.0f, 1.0f}, {1.0f, 0.45f, 0.9f, 1.0f}, {1.0f, 0.6f, 0.15f, 1.0f},
};
enum : u32 { BALL_COLOR_COUNT = sizeof(BALL_COLORS) / sizeof(BALL_COLORS[0]) };
// Longest gap between two reports that still earns movement allowance; keeps the arithmetic small.
const f32 MAX_REPORT_GAP_S = 10.0f;

// True when `a` is at or after `b` on the wrapping millisecond clock.
static bool time_reached(u32 a, u32 b) { return (i32)(a - b) >= 0; }

// splitmix64: small, seedable, good enough for release points and directions.
static u64 next_random(u64* state) {
    *state += 0x9E3779B97F4A7C15ull;
    u64 z = *state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Uniform in [0, 1).
static f32 random_unit(u64* state) { return (f32)(next_random(state) >> 40) * (1.0f / 16777216.0f); }

static f32 random_range(u64* state, f32 low, f32 high) { return low + (high - low) * random_unit(state); }

static f32 centre_x(const Paddle& p) { return p.x + p.w * 0.5f; }
static f32 centre_y(const Paddle& p) { return p.y + p.h * 0.5f; }

// The paddle centre's coordinate along its track, which runs from end A (smaller) to end B: y for the side
// paddles, x for the top and bottom ones.
static bool runs_vertically(const Paddle& p) { return p.side == SIDE_LEFT || p.side == SIDE_RIGHT; }
static f32 along_track(const Paddle& p) { return runs_vertically(p) ? centre_y(p) : centre_x(p); }
static f32 track_start(const Paddle& p) { return runs_vertically(p) ? p.end_a_y : p.end_a_x; }
static f32 track_end(const Paddle& p) { return runs_vertically(p) ? p.end_b_y : p.end_b_x; }

// ---- Computer players ------------------------------------------------------------------------------------

bool match_is_bot(const Match* match, i32 slot) {
    return slot >= 0 && slot < (i32)MATCH_SLOTS && match->bots[slot].active;
}

// Hands every paddle without a person, lowest slot first, to a computer player while the limit allows, and
// takes the others back. A paddle a computer player gives up stands idle where it is.
static void assign_bots(Match* match) {
    u32 assigned = 0;
    for (i32 slot = 0; slot < (i32)MATCH_SLOTS; ++slot) {
        BotState& bot = match->bots[slot];
        bool wanted = !match->players[slot].joined && assigned < match->config.bot_limit;
        assigned += wanted;
        if (wanted == (bot.active != 0)) continue;
        memset(&bot, 0, sizeof(bot));
        if (wanted) {
            bot.active = 1;
            bot.target = -1;
            bot.aim = along_track(match->paddles[slot]);
            bot.next_look_ms = match->now_ms;
        } else {
            match->paddles[slot].command = CMD_IDLE;
        }
        }
}

// When the ball's leading edge, moving straight on, reaches the court-facing edge of `paddle`, and where
// along the track it then is; false for a ball moving away from that edge or already behind it.
static bool crossing(const Paddle& paddle, const Ball& ball, f32* seconds, f32* where) {
    f32 gap, closing, across, drift;
    switch (paddle.side) {
    case SIDE_LEFT: gap = (ball.x - ball.radius) - (paddle.x + paddle.w); closing = -ball.vx; break;
    case SIDE_RIGHT: gap = paddle.x - (ball.x + ball.radius); closing = ball.vx; break;
    case SIDE_TOP: gap = (ball.y - ball.radius) - (paddle.y + paddle.h); closing = -ball.vy; break;
    case SIDE_BOTTOM: gap = paddle.y - (ball.y + ball.radius); closing = ball.vy; break;
    default: return false;
    }
    across = runs_vertically(paddle) ? ball.y : ball.x;
    drift = runs_vertically(paddle) ? ball.vy : ball.vx;
    if (!(closing > 0.0f) || !(gap > -ball.radius)) return false;
    f32 t = gap > 0.0f ? gap / closing : 0.0f;
    *seconds = t;
    *where = across + drift * t;
    return true;
}

// A computer player's look at the court: it watches the live ball that will reach its paddle's edge first
// and aims where that ball will cross, off by its error for that ball; with none coming it heads for the
// middle of its track. Straight-line reckoning: bumpers and other balls may still turn the ball.
static void bot_look(Match* match, i32 slot) {
    BotState& bot = match->bots[slot];
    const Paddle& paddle = match->paddles[slot];
    i32 best = -1;
    f32 best_seconds = 0.0f, best_where = 0.0f;
    for (u32 i = 0; i < match->ball_count; ++i) {
        f32 seconds, where;
        if (match->balls[i].state != BALL_LIVE || !crossing(paddle, match->balls[i], &seconds, &where)) continue;
        if (best < 0 || seconds < best_seconds) {
            best = (i32)i;
            best_seconds = seconds;
            best_where = where;
        }
    }
    f32 low = track_start(paddle), high = track_end(paddle);
    if (best < 0) {
        bot.target = -1;
        bot.aim = (low + high) * 0.5f;
        return;
    }
    if (best != bot.target) {
        bot.target = best;
        // Triangular in [-BOT_AIM_ERROR, BOT_AIM_ERROR]: mostly close, now and then far enough to miss.
        bot.aim_error = (random_unit(&match->bot_rng) + random_unit(&match->bot_rng) - 1.0f) * BOT_AIM_ERROR;
    }
    f32 aim = best_where + bot.aim_error;
    bot.aim = aim < low ? low : aim > high ? high : aim;
}

// Looks when due, then moves the paddle toward the aim by at most one tick at PADDLE_SPEED, through the
// shared paddle motion (which pushes the live balls in its way and stops on the track's ends).
static void steer_bot(Match* match, i32 slot, u32 now_ms) {
    BotState& bot = match->bots[slot];
    if (time_reached(now_ms, bot.next_look_ms)) {
        bot_look(match, slot);
        bot.next_look_ms = now_ms + BOT_LOOK_INTERVAL_MS;
    }
    Paddle paddle = match->paddles[slot];
    f32 distance = bot.aim - along_track(paddle);
    if (fabsf(distance) <= BOT_DEADBAND) {
        paddle.command = CMD_IDLE;
    } else {
        f32 dt = fabsf(distance) / PADDLE_SPEED;
        if (dt > match->config.dt) dt = match->config.dt;
        if (distance > 0.0f)
            move_paddle_to_b(paddle, dt, match->balls, match->ball_count);
        else
            move_paddle_to_a(paddle, dt, match->balls, match->ball_count);
    }
    match->paddles[slot] = paddle;
}

// ---- The score -------------------------------------------------------------------------------------------

i32 match_miss_side(const Match* match, f32 x, f32 y) {
    const RectF& c = match->court;
    i32 side = 0;
    f32 nearest = 0.0f;
    for (i32 slot = 0; slot < (i32)MATCH_SLOTS; ++slot) {
        f32 distance;
        switch (match->paddles[slot].side) {
        case SIDE_LEFT: distance = x - c.x; break;
        case SIDE_RIGHT: distance = (c.x + c.w) - x; break;
        case SIDE_TOP: distance = y - c.y; break;
        default: distance = (c.y + c.h) - y; break;
        }
        if (slot == 0 || distance < nearest) {
            side = slot;
            nearest = distance;
        }
    }
    return side;
}

static void put_out(Match* match, u32 i, u32 now_ms);

static void start_score(Match* match) {
    match->round_phase = ROUND_PLAYING;
    memset(match->misses, 0, sizeof(match->misses));
    match->winners = 0;
    match->next_round_ms = 0;
}

// The side with the fewest misses wins (every side tied for fewest); the live balls go out, uncounted, and
// the next round starts after the pause.
static void end_round(Match* match, u32 now_ms) {
    u32 fewest = match->misses[0];
    for (u32 p = 1; p < MATCH_SLOTS; ++p)
        if (match->misses[p] < fewest) fewest = match->misses[p];
    match->winners = 0;
    for (u32 p = 0; p < MATCH_SLOTS; ++p)
        if (match->misses[p] == fewest) match->winners |= 1u << p;
    match->round_phase = ROUND_OVER;
    match->next_round_ms = now_ms + ROUND_PAUSE_MS;
    for (u32 i = 0; i < match->ball_count; ++i)
        if (match->balls[i].state == BALL_LIVE) put_out(match, i, now_ms);
}

// A ball that just went out counts against the side whose edge it went out at, while a round is on.
static void count_miss(Match* match, const Ball& ball, u32 now_ms) {
    if (match->round_phase != ROUND_PLAYING) return;
    i32 side = match_miss_side(match, ball.x, ball.y);
    match->misses[side] += 1;
    if (match->config.round_misses > 0 && match->misses[side] >= match->config.round_misses) end_round(match, now_ms);
}

void match_init(Match* match, const MatchConfig& config, u32 now_ms) {
    memset(match, 0, sizeof(*match));
    match->config = config;
    if (match->config.ball_limit > MAX_BALLS) match->config.ball_limit = MAX_BALLS;
    if (match->config.bot_limit > MATCH_SLOTS) match->config.bot_limit = MATCH_SLOTS;
    if (match->config.round_misses > MAX_ROUND_MISSES) match->config.round_misses = MAX_ROUND_MISSES;

    build_court(match->court, match->bumpers, match->start_paddles);
    memcpy(match->paddles, match->start_paddles, sizeof(match->paddles));

    match->rng = config.seed;
    match->now_ms = now_ms;
    match->next_release_ms = now_ms + FIRST_RELEASE_DELAY_MS;
    match->bot_rng = config.seed ^ 0x5DEECE66Dull;  // its own stream: bots never change where balls appear
    match->round = 1;
    start_score(match);
    assign_bots(match);
}

i32 match_join(Match* match, u32 now_ms) {
    for (i32 slot = 0; slot < (i32)MATCH_SLOTS; ++slot) {
        PlayerState& player = match->players[slot];
        if (player.joined) continue;
        const Paddle& paddle = match->paddles[slot];
        memset(&player, 0, sizeof(player));
        player.joined = 1;
        player.last_report_ms = now_ms;
        player.carry = MOVE_SLACK;
        player.centre_x = centre_x(paddle);
        player.centre_y = centre_y(paddle);
        if (match->player_count == 0) match->next_release_ms = now_ms + FIRST_RELEASE_DELAY_MS;
        match->player_count += 1;
        match->now_ms = now_ms;
        assign_bots(match);
        return slot;
    }
    return -1;
}

void match_leave(Match* match, i32 slot) {
    if (slot < 0 || slot >= (i32)MATCH_SLOTS || !match->players[slot].joined) return;
    memset(&match->players[slot], 0, sizeof(match->players[slot]));
    match->paddles[slot] = match->start_paddles[slot];
    match->player_count -= 1;
    if (match->player_count == 0) {  // the next player starts on an empty court, in a fresh first round
        match->ball_count = 0;
        match->round = 1;
        start_score(match);
    }
    assign_bots(match);
}

// The point of the paddle's track nearest to (x, y), and whether (x, y) already lies on the track.
static void project_on_track(const Paddle& p, f32 x, f32 y, f32* out_x, f32* out_y, bool* on_track) {
    f32 tx = p.end_b_x - p.end_a_x, ty = p.end_b_y - p.end_a_y;
    f32 length2 = tx * tx + ty * ty;
    f32 t = length2 > 0.0f ? ((x - p.end_a_x) * tx + (y - p.end_a_y) * ty) / length2 : 0.0f;
    bool inside = t >= 0.0f && t <= 1.0f;
    if (!(t >= 0.0f)) t = 0.0f;  // also a non-number
    if (t > 1.0f) t = 1.0f;
    *out_x = p.end_a_x + tx * t;
    *out_y = p.end_a_y + ty * t;
    f32 ex = x - *out_x, ey = y - *out_y;
    // A reported centre within a thousandth of a pixel of the track is taken as it stands, so a client's own
    // paddle, which only ever moves along the track, is never nudged by rounding in the projection.
    *on_track = inside && ex * ex + ey * ey <= 1e-6f;
}

MessageVerdict match_apply_input(Match* match, i32 slot, const InputMessage& input, u32 now_ms) {
    PlayerState& player = match->players[slot];
    const Paddle& paddle = match->paddles[slot];
    match->now_ms = now_ms;

    u32 sequence = input.sequence;
    f32 x = input.x, y = input.y;
    i32 command = input.command;
    if (player.reported && !(sequence > player.last_sequence)) return VERDICT_STALE;
    if (!isfinite(x) || !isfinite(y)) return VERDICT_INVALID;

    f32 cx = x + paddle.w * 0.5f, cy = y + paddle.h * 0.5f;
    if (!isfinite(cx) || !isfinite(cy)) return VERDICT_INVALID;
    f32 px, py;
    bool on_track;
    project_on_track(paddle, cx, cy, &px, &py, &on_track);
    bool clamped = !on_track;
    if (on_track) {
        px = cx;
        py = cy;
    }

    // Reach: no further from the last accepted centre than the paddle can move since that report,
    // plus the allowance carried from earlier reports.
    f32 gap_s = (f32)(now_ms - player.last_report_ms) * 0.001f;
    if (gap_s > MAX_REPORT_GAP_S) gap_s = MAX_REPORT_GAP_S;
    f32 allowed = PADDLE_SPEED * gap_s + player.carry;
    f32 dx = px - player.centre_x, dy = py - player.centre_y;
    f32 distance = sqrtf(dx * dx + dy * dy);
    if (distance > allowed) {
        f32 scale = allowed / distance;
        px = player.centre_x + dx * scale;
        py = player.centre_y + dy * scale;
        player.carry = 0.0f;
        clamped = true;
    } else {
        f32 unused = allowed - distance;
        player.carry = unused < MOVE_SLACK ? unused : MOVE_SLACK;
    }

    if (clamped) {
        player.target_x = px - paddle.w * 0.5f;
        player.target_y = py - paddle.h * 0.5f;
    } else {
        // Taken as sent: the exact reported corner, not one recomputed from the centre.
        player.target_x = x;
        player.target_y = y;
    }
    player.target_command = (command == CMD_TO_B || command == CMD_TO_A) ? command : CMD_IDLE;
    player.target_sequence = sequence;
    player.centre_x = px;
    player.centre_y = py;
    player.last_sequence = sequence;
    player.last_report_ms = now_ms;
    player.reported = 1;
    player.pending = 1;
    return clamped ? VERDICT_CLAMPED : VERDICT_ACCEPTED;
}

MessageVerdict match_handle_message(Match* match, i32 slot, const void* data, u32 size, u32 now_ms) {
    if (slot < 0 || slot >= (i32)MATCH_SLOTS || !match->players[slot].joined || !data) return VERDICT_DROPPED;
    if (size == INPUT_MESSAGE_SIZE) {
        InputMessage input;
        memcpy(&input, data, sizeof(input));
        return match_apply_input(match, slot, input, now_ms);
    }
    if (size == LEAVE_MESSAGE_SIZE) {
        match_leave(match, slot);  // whatever the byte holds: a client that says goodbye is leaving
        return VERDICT_LEFT;
    }
    return VERDICT_DROPPED;
}

// Moves a slot's paddle to its pending report. The move goes through the shared paddle functions in one
// step whose length is the whole distance, so live balls in the paddle's way are pushed as a client's
// moving paddle pushes them; the position is then set exactly to the accepted corner.
static void apply_pending_report(Match* match, i32 slot) {
    PlayerState& player = match->players[slot];
    if (!player.pending) return;
    Paddle paddle = match->paddles[slot];
    f32 dx = (player.target_x + paddle.w * 0.5f) - centre_x(paddle);
    f32 dy = (player.target_y + paddle.h * 0.5f) - centre_y(paddle);
    f32 distance = sqrtf(dx * dx + dy * dy);
    if (distance > 0.0f) {
        f32 dt = distance / PADDLE_SPEED;
        f32 toward_b = dx * (paddle.end_b_x - paddle.end_a_x) + dy * (paddle.end_b_y - paddle.end_a_y);
        if (toward_b > 0.0f)
            move_paddle_to_b(paddle, dt, match->balls, match->ball_count);
        else
            move_paddle_to_a(paddle, dt, match->balls, match->ball_count);
    }
    paddle.x = player.target_x;
    paddle.y = player.target_y;
    paddle.command = player.target_command;
    match->paddles[slot] = paddle;
    player.acked_sequence = player.target_sequence;
    player.pending = 0;
}

bool match_release_ball(Match* match) {
    if (match->ball_count >= MAX_BALLS) return false;
    u64* rng = &match->rng;
    const RectF& c = match->court;
    f32 x = c.w * 0.5f + c.x + random_range(rng, -RELEASE_SPREAD, RELEASE_SPREAD);
    f32 y = c.h * 0.5f + c.y + random_range(rng, -RELEASE_SPREAD, RELEASE_SPREAD);
    f32 angle = random_range(rng, 0.0f, 6.2831853f);
    f32 speed = random_range(rng, RELEASE_SPEED_MIN, RELEASE_SPEED_MAX);
    u32 color = (u32)(next_random(rng) % BALL_COLOR_COUNT);

    // Wait for a clear spot rather than drop a ball onto another one.
    for (u32 i = 0; i < match->ball_count; ++i) {
        const Ball& other = match->balls[i];
        f32 clearance = other.radius + BALL_RADIUS + 2.0f;
        f32 dx = other.x - x, dy = other.y - y;
        if (dx * dx + dy * dy < clearance * clearance) return false;
    }

    Ball ball = {};
    ball.state = BALL_LIVE;
    ball.vx = cosf(angle) * speed;
    ball.vy = sinf(angle) * speed;
    ball.x = x;
    ball.y = y;
    ball.radius = BALL_RADIUS;
    memcpy(ball.color, BALL_COLORS[color], sizeof(ball.color));
    match->balls[match->ball_count] = ball;
    match->ball_since_ms[match->ball_count] = match->now_ms;
    match->ball_count += 1;
    return true;
}

static u32 live_ball_count(const Match* match) {
    u32 live = 0;
    for (u32 i = 0; i < match->ball_count; ++i) live += match->balls[i].state == BALL_LIVE;
    return live;
}

static void put_out(Match* match, u32 i, u32 now_ms) {
    Ball& ball = match->balls[i];
    ball.state = BALL_OUT;
    memcpy(ball.color, OUT_COLOR, sizeof(ball.color));
    match->ball_since_ms[i] = now_ms;
}

// Drops out balls that have lingered long enough, keeping the others in their order at the front.
// A computer player watching a ball keeps watching it at its new index.
static void retire_out_balls(Match* match, u32 now_ms) {
    u32 kept = 0;
    for (u32 i = 0; i < match->ball_count; ++i) {
        bool gone = match->balls[i].state == BALL_OUT &&
                    time_reached(now_ms, match->ball_since_ms[i] + OUT_LINGER_MS);
        for (BotState& bot : match->bots)
            if (bot.target == (i32)i) bot.target = gone ? -1 : (i32)kept;
        if (gone) continue;
        if (kept != i) {
            match->balls[kept] = match->balls[i];
            match->ball_since_ms[kept] = match->ball_since_ms[i];
        }
        kept += 1;
    }
    match->ball_count = kept;
}

void match_tick(Match* match, u32 now_ms) {
    match->now_ms = now_ms;
    for (i32 slot = 0; slot < (i32)MATCH_SLOTS; ++slot) apply_pending_report(match, slot);
    for (i32 slot = 0; slot < (i32)MATCH_SLOTS; ++slot)
        if (match->bots[slot].active) steer_bot(match, slot, now_ms);

    if (match->round_phase == ROUND_OVER && time_reached(now_ms, match->next_round_ms)) {
        match->round += 1;
        start_score(match);
        match->next_release_ms = now_ms + FIRST_RELEASE_DELAY_MS;
    }
    bool releasing = match->player_count > 0 && match->round_phase == ROUND_PLAYING;
    if (releasing && time_reached(now_ms, match->next_release_ms)) {
        if (live_ball_count(match) >= match->config.ball_limit)
            match->next_release_ms = now_ms + RELEASE_INTERVAL_MS;  // full: the next one a whole interval later
        else if (match_release_ball(match))
            match->next_release_ms = now_ms + RELEASE_INTERVAL_MS;
        // otherwise the release point is taken: try again next tick
    }

    f32 dt = match->config.dt;
    for (u32 i = 0; i < match->ball_count; ++i) {
        if (match->balls[i].state != BALL_LIVE) continue;
        Ball before = match->balls[i];
        if (step_live_ball(match->court, dt, match->bumpers, match->paddles, before, match->balls[i])) {
            if (match->balls[i].state == BALL_OUT) {
                put_out(match, i, now_ms);
                count_miss(match, match->balls[i], now_ms);
            } else {
                match->ball_since_ms[i] = now_ms;
            }
        } else if (time_reached(now_ms, match->ball_since_ms[i] + STUCK_LIMIT_MS)) {
            put_out(match, i, now_ms);  // e.g. wedged at the court's edge behind a paddle's line
            count_miss(match, match->balls[i], now_ms);
        }
    }
    collide_balls(match->balls, match->ball_count);
    retire_out_balls(match, now_ms);
}

void match_write_snapshot(const Match* match, i32 slot, SnapshotMessage* out) {
    memset(out, 0, sizeof(*out));
    bool player = slot >= 0 && slot < (i32)MATCH_SLOTS && match->players[slot].joined;
    out->acked_sequence = player ? match->players[slot].acked_sequence : 0;
    for (u32 p = 0; p < PADDLE_COUNT; ++p) {
        out->paddles[p].x = match->paddles[p].x;
        out->paddles[p].y = match->paddles[p].y;
        out->paddles[p].command = match->paddles[p].command;
    }
    u32 count = match->ball_count <= MAX_BALLS ? match->ball_count : (u32)MAX_BALLS;
    out->ball_count = count;
    for (u32 i = 0; i < count; ++i) write_ball(match->balls[i], out->balls[i]);
}

void match_write_score(const Match* match, u32 now_ms, ScoreMessage* out) {
    memset(out, 0, sizeof(*out));
    out->round = match->round;
    out->phase = (u8)match->round_phase;
    out->winners = (u8)(match->winners & 15u);
    for (u32 p = 0; p < MATCH_SLOTS; ++p) {
        if (match->bots[p].active) out->computers |= (u8)(1u << p);
        out->misses[p] = (u16)(match->misses[p] < 65535u ? match->misses[p] : 65535u);
    }
    out->round_misses = (u8)match->config.round_misses;
    if (match->round_phase == ROUND_OVER && !time_reached(now_ms, match->next_round_ms))
        out->next_round_ms = match->next_round_ms - now_ms;
}
