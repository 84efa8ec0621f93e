// The match logic in process, without a network: slots, the checking of input reports, acknowledgements,
// ball release, retirement of out and stuck balls, snapshots, computer players, misses and rounds.
#include <math.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "match.h"
#include "sim.h"

namespace {

const u32 TICK_MS = 16;

MatchConfig test_config(u32 ball_limit = DEFAULT_BALL_LIMIT, u32 bot_limit = 0, u32 round_misses = 0) {
    MatchConfig config = {};
    config.dt = 0.016f;
    config.ball_limit = ball_limit;
    config.seed = 42;
    config.bot_limit = bot_limit;
    config.round_misses = round_misses;
    return config;
}

InputMessage input(u32 sequence, f32 x, f32 y, i32 command) {
    InputMessage message = {sequence, x, y, command};
    return message;
}

u32 live_balls(const Match& match) {
    u32 live = 0;
    for (u32 i = 0; i < match.ball_count; ++i) live += match.balls[i].state == BALL_LIVE;
    return live;
}

Ball live_ball(f32 x, f32 y, f32 vx, f32 vy) {
    Ball ball = {};
    ball.state = BALL_LIVE;
    ball.x = x;
    ball.y = y;
    ball.vx = vx;
    ball.vy = vy;
    ball.radius = BALL_RADIUS;
    ball.color[0] = ball.color[3] = 1.0f;
    return ball;
}

struct MatchTest : ::testing::Test {
    Match match;
    void SetUp() override { match_init(&match, test_config(), 0); }
    void add_ball(const Ball& ball, u32 now_ms) {
        match.balls[match.ball_count] = ball;
        match.ball_since_ms[match.ball_count] = now_ms;
        match.ball_count += 1;
    }
};

// ---- Slots -----------------------------------------------------------------------------------------------

TEST_F(MatchTest, SlotsGoLowestFreeFirstAndAFifthPlayerIsRefused) {
    for (i32 expected = 0; expected < 4; ++expected) EXPECT_EQ(match_join(&match, 0), expected);
    EXPECT_EQ(match_join(&match, 0), -1);

    // A player who moved and left gives the paddle back at its start, idle.
    ASSERT_EQ(match_apply_input(&match, 1, input(1, 600, 70, CMD_TO_B), 100), VERDICT_ACCEPTED);
    match_tick(&match, 112);
    ASSERT_EQ(match.paddles[1].x, 600.0f);
    match_leave(&match, 1);
    EXPECT_EQ(match.paddles[1].x, match.start_paddles[1].x);
    EXPECT_EQ(match.paddles[1].command, CMD_IDLE);
    EXPECT_EQ(match_join(&match, 200), 1);
    EXPECT_EQ(match.players[1].acked_sequence, 0u);

    // Leaving a free or impossible slot changes nothing.
    match_leave(&match, -1);
    match_leave(&match, 4);
    EXPECT_EQ(match.player_count, 4u);
}

TEST_F(MatchTest, MessagesAreClassifiedBySizeAndAGoodbyeFreesTheSlot) {
    ASSERT_EQ(match_join(&match, 0), 0);
    InputMessage report = input(1, 350, 302.656f, CMD_TO_B);
    unsigned char bytes[40] = {};
    memcpy(bytes + 1, &report, sizeof(report));  // at an odd address: read in place must not care

    EXPECT_EQ(match_handle_message(&match, 0, bytes + 1, 15, 34), VERDICT_DROPPED);
    EXPECT_EQ(match_handle_message(&match, 0, bytes + 1, 17, 34), VERDICT_DROPPED);
    EXPECT_EQ(match_handle_message(&match, 0, bytes + 1, 0, 34), VERDICT_DROPPED);
    EXPECT_EQ(match_handle_message(&match, 1, bytes + 1, 16, 34), VERDICT_DROPPED);  // nobody in slot 1
    EXPECT_EQ(match_handle_message(&match, 9, bytes + 1, 16, 34), VERDICT_DROPPED);
    EXPECT_EQ(match_handle_message(&match, 0, bytes + 1, 16, 34), VERDICT_ACCEPTED);

    unsigned char goodbye = 0x7f;  // whatever the byte says
    EXPECT_EQ(match_handle_message(&match, 0, &goodbye, 1, 40), VERDICT_LEFT);
    EXPECT_EQ(match.player_count, 0u);
    EXPECT_EQ(match_handle_message(&match, 0, bytes + 1, 16, 50), VERDICT_DROPPED);
}

// ---- Input checking --------------------------------------------------------------------------------------

// Slot 0 is the left paddle: corner (350, 300), 40 x 120, its centre runs from (370, 240) to (370, 480).
struct InputCase {
    const char* name;
    f32 x, y;
    i32 command;
    u32 at_ms;  // the player joined at 0
    MessageVerdict verdict;
    f32 expect_x, expect_y;  // paddle corner after the next tick
    i32 expect_command;
};

TEST_F(MatchTest, InputReportsAreCheckedBeforeTheyMoveThePaddle) {
    const f32 nan = NAN, inf = INFINITY;
    const InputCase cases[] = {
        {"one frame toward B", 350, 302.656f, CMD_TO_B, 34, VERDICT_ACCEPTED, 350, 302.656f, CMD_TO_B},
        {"one frame toward A", 350, 297.344f, CMD_TO_A, 34, VERDICT_ACCEPTED, 350, 297.344f, CMD_TO_A},
        {"idle in place", 350, 300, CMD_IDLE, 34, VERDICT_ACCEPTED, 350, 300, CMD_IDLE},
        {"off the track sideways", 420, 301, CMD_IDLE, 34, VERDICT_CLAMPED, 350, 301, CMD_IDLE},
        {"past end B, with time to get there", 350, 500, CMD_TO_B, 5000, VERDICT_CLAMPED, 350, 420, CMD_TO_B},
        {"past end A, with time to get there", 350, -900, CMD_TO_A, 5000, VERDICT_CLAMPED, 350, 180, CMD_TO_A},
        // 100 ms allow 16.6 px, plus the 8 px of slack a fresh player starts with.
        {"further than it can move", 350, 400, CMD_TO_B, 100, VERDICT_CLAMPED, 350, 324.6f, CMD_TO_B},
        {"a huge finite position", 3e38f, 3e38f, CMD_TO_B, 100, VERDICT_CLAMPED, 350, 324.6f, CMD_TO_B},
        {"not a number", nan, 300, CMD_TO_B, 34, VERDICT_INVALID, 350, 300, CMD_IDLE},
        {"infinite", 350, -inf, CMD_TO_A, 34, VERDICT_INVALID, 350, 300, CMD_IDLE},
        {"unknown command", 350, 300, 7, 34, VERDICT_ACCEPTED, 350, 300, CMD_IDLE},
        {"negative command", 350, 300, -1, 34, VERDICT_ACCEPTED, 350, 300, CMD_IDLE},
    };
    for (const InputCase& c : cases) {
        SCOPED_TRACE(c.name);
        match_init(&match, test_config(), 0);
        ASSERT_EQ(match_join(&match, 0), 0);
        EXPECT_EQ(match_apply_input(&match, 0, input(5, c.x, c.y, c.command), c.at_ms), c.verdict);
        match_tick(&match, c.at_ms + 1);
        EXPECT_NEAR(match.paddles[0].x, c.expect_x, 1e-3);
        EXPECT_NEAR(match.paddles[0].y, c.expect_y, 1e-3);
        EXPECT_EQ(match.paddles[0].command, c.expect_command);
        bool taken = c.verdict == VERDICT_ACCEPTED || c.verdict == VERDICT_CLAMPED;
        EXPECT_EQ(match.players[0].acked_sequence, taken ? 5u : 0u);
        // A report taken as sent lands bit for bit where the client put it.
        if (c.verdict == VERDICT_ACCEPTED) {
            EXPECT_EQ(match.paddles[0].x, c.x);
            EXPECT_EQ(match.paddles[0].y, c.y);
        }
    }
}

TEST_F(MatchTest, SequencesThatRepeatOrGoBackwardsAreIgnored) {
    ASSERT_EQ(match_join(&match, 0), 0);
    EXPECT_EQ(match_apply_input(&match, 0, input(5, 350, 302.656f, CMD_TO_B), 34), VERDICT_ACCEPTED);
    EXPECT_EQ(match_apply_input(&match, 0, input(5, 350, 305.312f, CMD_TO_B), 68), VERDICT_STALE);
    EXPECT_EQ(match_apply_input(&match, 0, input(4, 350, 305.312f, CMD_TO_B), 69), VERDICT_STALE);
    match_tick(&match, 70);
    EXPECT_EQ(match.paddles[0].y, 302.656f);
    EXPECT_EQ(match.players[0].acked_sequence, 5u);
    EXPECT_EQ(match_apply_input(&match, 0, input(9, 350, 305.312f, CMD_TO_B), 102), VERDICT_ACCEPTED);
    match_tick(&match, 104);
    EXPECT_EQ(match.paddles[0].y, 305.312f);
    EXPECT_EQ(match.players[0].acked_sequence, 9u);
}

TEST_F(MatchTest, AnHonestClientIsNeverClampedEvenWhenItsReportsArriveBunched) {
    ASSERT_EQ(match_join(&match, 0), 0);
    // Two frames of movement per 34 ms report, toward B; arrival times jitter by up to 30 ms, so reports
    // sometimes arrive almost together.
    const u32 jitter[] = {0, 30, 2, 0, 25, 1, 0, 0, 30, 0};
    f32 y = 300;
    u32 sequence = 0;
    for (u32 sent = 34; sent < 34 * 40; sent += 34, ++sequence) {
        y += 5.312f;
        if (y > 420) y = 420;
        u32 arrival = sent + jitter[sequence % 10];
        SCOPED_TRACE(sequence);
        EXPECT_EQ(match_apply_input(&match, 0, input(sequence, 350, y, CMD_TO_B), arrival), VERDICT_ACCEPTED);
    }
}

TEST_F(MatchTest, ACheatReportingFasterThanItMayMoveGainsNoMoreThanTheSlack) {
    ASSERT_EQ(match_join(&match, 0), 0);
    // A report every millisecond, each claiming 5 px more toward B.
    for (u32 i = 1; i <= 100; ++i) match_apply_input(&match, 0, input(i, 350, 300 + 5.0f * i, CMD_TO_B), i);
    match_tick(&match, 101);
    f32 moved = match.paddles[0].y - 300;
    EXPECT_LE(moved, PADDLE_SPEED * 0.1f + MOVE_SLACK + 1e-3f);
    EXPECT_GT(moved, PADDLE_SPEED * 0.1f);
}

TEST_F(MatchTest, AMovedPaddlePushesTheLiveBallsInItsWayAsTheClientsPaddleDoes) {
    ASSERT_EQ(match_join(&match, 0), 0);
    // Just below the paddle's reach now (grown bottom edge 430), inside it after a 5.312 px move.
    add_ball(live_ball(370, 431, 0, 0.001f), 0);
    Ball held = live_ball(345, 300, 0, 0);  // within reach all along, but held: never pushed
    held.state = BALL_HELD;
    add_ball(held, 0);
    ASSERT_EQ(match_apply_input(&match, 0, input(1, 350, 305.312f, CMD_TO_B), 34), VERDICT_ACCEPTED);

    match.config.dt = 0.0f;  // freeze the balls' own motion: only the paddle's push moves them this tick
    match_tick(&match, 35);
    EXPECT_NEAR(match.balls[0].y, 431 + 5.312f, 1e-3);
    EXPECT_EQ(match.balls[0].x, 370.0f);
    EXPECT_EQ(match.balls[1].y, 300.0f);
    EXPECT_EQ(match.paddles[0].y, 305.312f);
}

// ---- Acknowledgements and snapshots ----------------------------------------------------------------------

TEST_F(MatchTest, EachSnapshotCarriesItsOwnPlayersAcknowledgementAndTheWholeWorld) {
    ASSERT_EQ(match_join(&match, 0), 0);
    ASSERT_EQ(match_join(&match, 0), 1);
    SnapshotMessage snapshot;
    match_write_snapshot(&match, 0, &snapshot);
    EXPECT_EQ(snapshot.acked_sequence, 0u);  // nothing applied yet

    ASSERT_EQ(match_apply_input(&match, 0, input(4, 350, 302.656f, CMD_TO_B), 34), VERDICT_ACCEPTED);
    ASSERT_EQ(match_apply_input(&match, 1, input(9, 577.344f, 70, CMD_TO_A), 34), VERDICT_ACCEPTED);
    match_write_snapshot(&match, 0, &snapshot);
    EXPECT_EQ(snapshot.acked_sequence, 0u);  // taken, but applied only by the next tick

    Ball ball = live_ball(500, 200, 120, -80);
    ball.z = 3;
    ball.vz = 4;
    ball.color[1] = 0.25f;
    ball.color[2] = 0.5f;
    ball.radius = 11;
    match.config.dt = 0.0f;
    add_ball(ball, 0);
    match_tick(&match, 40);

    match_write_snapshot(&match, 0, &snapshot);
    EXPECT_EQ(snapshot.acked_sequence, 4u);
    match_write_snapshot(&match, 1, &snapshot);
    EXPECT_EQ(snapshot.acked_sequence, 9u);
    match_write_snapshot(&match, 2, &snapshot);
    EXPECT_EQ(snapshot.acked_sequence, 0u);

    const f32 corners[4][2] = {{350, 302.656f}, {577.344f, 70}, {890, 300}, {580, 610}};
    const i32 commands[4] = {CMD_TO_B, CMD_TO_A, CMD_IDLE, CMD_IDLE};
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(snapshot.paddles[p].x, corners[p][0]);
        EXPECT_EQ(snapshot.paddles[p].y, corners[p][1]);
        EXPECT_EQ(snapshot.paddles[p].command, commands[p]);
    }
    ASSERT_EQ(snapshot.ball_count, 1u);
    const BallSnapshot& s = snapshot.balls[0];
    EXPECT_EQ(s.state, BALL_LIVE);
    EXPECT_EQ(s.x, 500.0f);
    EXPECT_EQ(s.y, 200.0f);
    EXPECT_EQ(s.z, 3.0f);
    EXPECT_EQ(s.vx, 120.0f);
    EXPECT_EQ(s.vy, -80.0f);
    EXPECT_EQ(s.vz, 4.0f);
    EXPECT_EQ(s.color[0], 1.0f);
    EXPECT_EQ(s.color[1], 0.25f);
    EXPECT_EQ(s.color[2], 0.5f);
    EXPECT_EQ(s.color[3], 1.0f);
    EXPECT_EQ(s.radius, 11.0f);
    // Entries past ball_count are sent as zeros, never as stale memory.
    const unsigned char* rest = (const unsigned char*)&snapshot.balls[1];
    for (size_t i = 0; i < sizeof(BallSnapshot) * (MAX_BALLS - 1); ++i) ASSERT_EQ(rest[i], 0u);
}

// ---- Balls -----------------------------------------------------------------------------------------------

TEST_F(MatchTest, BallsAreReleasedRegularlyWhilePlayersAreInUpToTheLimit) {
    match_init(&match, test_config(3), 0);
    for (u32 now = TICK_MS; now < 3000; now += TICK_MS) match_tick(&match, now);
    EXPECT_EQ(match.ball_count, 0u);  // an empty match releases nothing

    ASSERT_EQ(match_join(&match, 3000), 0);
    std::vector<u32> releases;
    for (u32 now = 3000 + TICK_MS; now < 30000; now += TICK_MS) {
        // Out balls that have lingered long enough leave in this tick; whatever else is new was released.
        u32 leaving = 0;
        for (u32 i = 0; i < match.ball_count; ++i)
            leaving += match.balls[i].state == BALL_OUT && now - match.ball_since_ms[i] >= OUT_LINGER_MS;
        u32 before = match.ball_count - leaving;
        match_tick(&match, now);
        ASSERT_LE(live_balls(match), 3u);
        ASSERT_LE(match.ball_count, before + 1);
        if (match.ball_count == before + 1) {
            releases.push_back(now);
            const Ball& b = match.balls[match.ball_count - 1];  // the newest ball is always last
            f32 speed = sqrtf(b.vx * b.vx + b.vy * b.vy);
            EXPECT_GE(speed, RELEASE_SPEED_MIN - 0.01f);
            EXPECT_LE(speed, RELEASE_SPEED_MAX + 0.01f);
        }
    }
    ASSERT_GE(releases.size(), 3u);
    EXPECT_GE(releases[0], 3000u + FIRST_RELEASE_DELAY_MS);
    EXPECT_LE(releases[0], 3000u + FIRST_RELEASE_DELAY_MS + TICK_MS);
    for (size_t i = 1; i < releases.size(); ++i) EXPECT_GE(releases[i] - releases[i - 1], RELEASE_INTERVAL_MS);
    // The first three follow each other at the interval (the centre clears within a tick or two).
    EXPECT_LE(releases[2] - releases[0], 2 * RELEASE_INTERVAL_MS + 4 * TICK_MS);

    match_leave(&match, 0);
    EXPECT_EQ(match.ball_count, 0u);  // the last player out leaves an empty court for the next
}

TEST_F(MatchTest, ReleasedBallsStartNearTheCentreAndWaitForAClearSpot) {
    ASSERT_EQ(match_join(&match, 0), 0);
    ASSERT_TRUE(match_release_ball(&match));
    const Ball& b = match.balls[0];
    EXPECT_EQ(b.state, BALL_LIVE);
    EXPECT_EQ(b.radius, BALL_RADIUS);
    EXPECT_LE(fabsf(b.x - 640), RELEASE_SPREAD);
    EXPECT_LE(fabsf(b.y - 360), RELEASE_SPREAD);
    // A still ball sitting on the centre blocks every release point.
    Ball blocker = live_ball(640, 360, 0, 0);
    blocker.radius = 60;
    match.balls[0] = blocker;
    match.balls[0].state = BALL_HELD;
    EXPECT_FALSE(match_release_ball(&match));
    EXPECT_EQ(match.ball_count, 1u);
}

TEST_F(MatchTest, OutAndStuckBallsAreRetiredAndTheRestKeepTheirOrder) {
    ASSERT_EQ(match_join(&match, 0), 0);
    match.config.ball_limit = 0;
    add_ball(live_ball(640, 300, 0, 1), 0);        // slow, in the open: stays
    add_ball(live_ball(339, 360, 100, 0), 0);      // runs into the left paddle from behind: out
    add_ball(live_ball(281, 500, -200, 0), 0);     // at the court's edge, moving out: every step abandoned
    add_ball(live_ball(640, 420, 0, -1), 0);       // stays

    match_tick(&match, 16);
    ASSERT_EQ(match.ball_count, 4u);
    EXPECT_EQ(match.balls[1].state, BALL_OUT);
    EXPECT_NE(match.balls[1].color[0], 1.0f);  // out balls turn grey
    EXPECT_EQ(match.balls[2].state, BALL_LIVE);

    u32 now = 32;
    for (; now < 16 + OUT_LINGER_MS; now += TICK_MS) match_tick(&match, now);
    EXPECT_EQ(match.ball_count, 4u);            // the out ball is still shown while it lingers
    EXPECT_EQ(match.balls[2].state, BALL_OUT);  // stuck since the start: put out after STUCK_LIMIT_MS
    EXPECT_EQ(match.balls[2].x, 281.0f);

    match_tick(&match, now);
    ASSERT_EQ(match.ball_count, 3u);
    EXPECT_EQ(match.balls[0].x, 640.0f);
    EXPECT_EQ(match.balls[1].x, 281.0f);
    EXPECT_EQ(match.balls[2].x, 640.0f);

    for (now += TICK_MS; now <= 2 * OUT_LINGER_MS + 2 * TICK_MS; now += TICK_MS) match_tick(&match, now);
    ASSERT_EQ(match.ball_count, 2u);
    EXPECT_LT(match.balls[0].y, 320.0f);
    EXPECT_GT(match.balls[1].y, 400.0f);
}

// ---- Computer players ------------------------------------------------------------------------------------

// Which paddle, if any, a ball's change of velocity over one tick came from: its velocity across that
// paddle's court-facing edge turned from toward the edge to away from it while the ball was at the edge,
// within the paddle's length. A bumper or another ball turning a ball right there would be miscounted, so
// the count is close, not exact.
i32 rebound_paddle(const Match& match, const Ball& before, const Ball& after) {
    for (i32 p = 0; p < (i32)MATCH_SLOTS; ++p) {
        const Paddle& paddle = match.paddles[p];
        f32 v0, v1, gap, along, low, high;
        switch (paddle.side) {
        case SIDE_LEFT: v0 = -before.vx; v1 = -after.vx; gap = before.x - (paddle.x + paddle.w); break;
        case SIDE_RIGHT: v0 = before.vx; v1 = after.vx; gap = paddle.x - before.x; break;
        case SIDE_TOP: v0 = -before.vy; v1 = -after.vy; gap = before.y - (paddle.y + paddle.h); break;
        default: v0 = before.vy; v1 = after.vy; gap = paddle.y - before.y; break;
        }
        bool vertical = paddle.side == SIDE_LEFT || paddle.side == SIDE_RIGHT;
        along = vertical ? before.y : before.x;
        low = vertical ? paddle.y : paddle.x;
        high = low + (vertical ? paddle.h : paddle.w);
        if (v0 > 0 && v1 < 0 && gap > 0 && gap < before.radius + 8 && along > low - before.radius &&
            along < high + before.radius)
            return p;
    }
    return -1;
}

struct Tally {
    u32 rebounds[MATCH_SLOTS] = {};
    u32 misses[MATCH_SLOTS] = {};
    u32 total_rebounds() const { return rebounds[0] + rebounds[1] + rebounds[2] + rebounds[3]; }
};

// Plays `ms` of ticks from `from_ms` and counts every paddle's rebounds. A ball keeps its place in the array
// except that out balls whose linger ended leave it in the tick (the others close up) and a released one is
// appended, so each ball before the tick is found again after it.
Tally play(Match& match, u32 from_ms, u32 ms) {
    Tally tally;
    for (u32 now = from_ms + TICK_MS; now <= from_ms + ms; now += TICK_MS) {
        Ball before[MAX_BALLS];
        bool leaving[MAX_BALLS];
        u32 count = match.ball_count;
        for (u32 i = 0; i < count; ++i) {
            before[i] = match.balls[i];
            leaving[i] = match.balls[i].state == BALL_OUT && now - match.ball_since_ms[i] >= OUT_LINGER_MS;
        }
        u32 misses_before[MATCH_SLOTS];
        memcpy(misses_before, match.misses, sizeof(misses_before));
        match_tick(&match, now);
        u32 after = 0;
        for (u32 i = 0; i < count; ++i) {
            if (leaving[i]) continue;
            const Ball& now_ball = match.balls[after++];
            if (before[i].state != BALL_LIVE || now_ball.state != BALL_LIVE) continue;
            i32 p = rebound_paddle(match, before[i], now_ball);
            if (p >= 0) tally.rebounds[p] += 1;
        }
        for (u32 p = 0; p < MATCH_SLOTS; ++p)
            if (match.round_phase == ROUND_PLAYING || match.misses[p] >= misses_before[p])
                tally.misses[p] += match.misses[p] - misses_before[p];
    }
    return tally;
}

// One person who never moves, in slot 0, for a minute of ticks, in five matches of different seeds: with
// the computer players in the other three places, balls come back from their paddles far more often than
// from the same paddles standing idle in their starting places, and the computer players still miss some.
TEST(MatchBots, AOnePlayerMatchGetsItsBallsReturnedByTheComputerPlayers) {
    Tally idle, bots;
    for (u64 seed = 1; seed <= 5; ++seed) {
        for (u32 bot_limit : {0u, (u32)MATCH_SLOTS}) {
            Match match;
            MatchConfig config = test_config(DEFAULT_BALL_LIMIT, bot_limit);
            config.seed = seed;
            match_init(&match, config, 0);
            ASSERT_EQ(match_join(&match, 0), 0);
            for (i32 p = 1; p < 4; ++p) EXPECT_EQ(match_is_bot(&match, p), bot_limit > 0);
            EXPECT_FALSE(match_is_bot(&match, 0));
            Tally one = play(match, 0, 60000);
            Tally& sum = bot_limit ? bots : idle;
            for (u32 p = 0; p < MATCH_SLOTS; ++p) {
                sum.rebounds[p] += one.rebounds[p];
                sum.misses[p] += one.misses[p];
            }
        }
    }
    printf("paddle rebounds in 5 x 60 s, paddles 0..3: without computer players %u %u %u %u (total %u), "
           "with them %u %u %u %u (total %u)\n",
           idle.rebounds[0], idle.rebounds[1], idle.rebounds[2], idle.rebounds[3], idle.total_rebounds(),
           bots.rebounds[0], bots.rebounds[1], bots.rebounds[2], bots.rebounds[3], bots.total_rebounds());
    printf("misses in 5 x 60 s, paddles 0..3: without %u %u %u %u, with %u %u %u %u\n", idle.misses[0],
           idle.misses[1], idle.misses[2], idle.misses[3], bots.misses[0], bots.misses[1], bots.misses[2],
           bots.misses[3]);
    RecordProperty("rebounds_without_bots", (int)idle.total_rebounds());
    RecordProperty("rebounds_with_bots", (int)bots.total_rebounds());
    for (i32 p = 1; p < 4; ++p) {
        EXPECT_GE(bots.rebounds[p], 2 * idle.rebounds[p]) << "paddle " << p;
        EXPECT_GT(bots.misses[p], 0u) << "a fair opponent misses now and then: paddle " << p;
        EXPECT_LT(bots.misses[p], idle.misses[p]) << "paddle " << p;
    }
}

// A person takes over a computer player's paddle where it stands, and gives it back on leaving; with a
// limit of two, the computer players steer the two lowest paddles nobody holds.
TEST(MatchBots, APersonTakesOverAComputerPaddleAndLeavingGivesItBack) {
    Match match;
    match_init(&match, test_config(0, 2), 0);
    ASSERT_EQ(match_join(&match, 0), 0);
    const bool first[4] = {false, true, true, false};
    for (i32 p = 0; p < 4; ++p) EXPECT_EQ(match_is_bot(&match, p), first[p]) << p;

    // A ball heading for the top edge draws paddle 1 (the top puffin) toward where it will arrive.
    Ball ball = live_ball(450, 400, 0, -150);
    match.balls[0] = ball;
    match.ball_since_ms[0] = 0;
    match.ball_count = 1;
    u32 now = 0;
    for (; now < 400; now += TICK_MS) match_tick(&match, now);
    f32 taken_x = match.paddles[1].x;
    EXPECT_LT(taken_x, match.start_paddles[1].x - 20) << "the computer player went for the ball";
    EXPECT_EQ(match.paddles[1].command, CMD_TO_A);

    ScoreMessage score;
    match_write_score(&match, now, &score);
    EXPECT_EQ(score.computers, 0x6);
    ASSERT_EQ(match_join(&match, now), 1);
    match_write_score(&match, now, &score);
    EXPECT_EQ(score.computers, 0xC) << "who steers what is part of the score message";
    const bool second[4] = {false, false, true, true};
    for (i32 p = 0; p < 4; ++p) EXPECT_EQ(match_is_bot(&match, p), second[p]) << p;
    EXPECT_EQ(match.paddles[1].x, taken_x) << "taken over where it stands";
    EXPECT_EQ(match.paddles[1].command, CMD_IDLE);
    match_tick(&match, now += TICK_MS);
    EXPECT_EQ(match.paddles[1].x, taken_x) << "and nobody but the person moves it now";
    // The person's reach starts there: one frame step toward B is taken as sent.
    ASSERT_EQ(match_apply_input(&match, 1, input(0, taken_x + 2.656f, 70, CMD_TO_B), now + 34), VERDICT_ACCEPTED);

    match_leave(&match, 1);
    for (i32 p = 0; p < 4; ++p) EXPECT_EQ(match_is_bot(&match, p), first[p]) << p;
    EXPECT_EQ(match.paddles[1].x, match.start_paddles[1].x);
    match.balls[0] = ball;
    match.ball_count = 1;
    for (u32 end = now + 400; now < end; now += TICK_MS) match_tick(&match, now);
    EXPECT_LT(match.paddles[1].x, match.start_paddles[1].x - 20) << "the computer player plays again";

    // Nobody holding a paddle at all: the computer players steer the lowest two.
    match_leave(&match, 0);
    const bool empty[4] = {true, true, false, false};
    for (i32 p = 0; p < 4; ++p) EXPECT_EQ(match_is_bot(&match, p), empty[p]) << p;
}

// A computer player obeys a person's limits: never more than one tick at PADDLE_SPEED per tick, always on
// its track between the ends, and it pushes balls only through the shared paddle motion.
TEST(MatchBots, ComputerPaddlesMoveNoFasterThanAPersonsAndStayOnTheirTracks) {
    Match match;
    match_init(&match, test_config(DEFAULT_BALL_LIMIT, MATCH_SLOTS), 0);
    ASSERT_EQ(match_join(&match, 0), 0);
    f32 fastest = 0;
    for (u32 now = TICK_MS; now <= 30000; now += TICK_MS) {
        Paddle before[PADDLE_COUNT];
        memcpy(before, match.paddles, sizeof(before));
        match_tick(&match, now);
        for (i32 p = 1; p < 4; ++p) {
            const Paddle& q = match.paddles[p];
            f32 cx = q.x + q.w * 0.5f, cy = q.y + q.h * 0.5f;
            f32 moved = sqrtf((q.x - before[p].x) * (q.x - before[p].x) + (q.y - before[p].y) * (q.y - before[p].y));
            if (moved > fastest) fastest = moved;
            ASSERT_LE(moved, PADDLE_SPEED * 0.016f + 1e-3f) << "paddle " << p << " at " << now;
            ASSERT_GE(cx, q.end_a_x - 1e-3f);
            ASSERT_LE(cx, q.end_b_x + 1e-3f);
            ASSERT_GE(cy, q.end_a_y - 1e-3f);
            ASSERT_LE(cy, q.end_b_y + 1e-3f);
        }
    }
    EXPECT_GT(fastest, PADDLE_SPEED * 0.016f - 1e-3f) << "they do move at full speed";
}

// ---- Misses and rounds -----------------------------------------------------------------------------------

TEST(MatchScore, AMissCountsAgainstTheSideWhoseEdgeTheBallWentOutAt) {
    Match match;
    match_init(&match, test_config(), 0);
    struct Case {
        f32 x, y;
        i32 side;
    } cases[] = {
        {300, 360, 0}, {345, 200, 0}, {370, 175, 0},  // behind, and at the upper end of, the left boat
        {640, 15, 1},  {460, 80, 1},                  // behind and beside the top puffin
        {990, 360, 2}, {935, 540, 2},                 // right
        {640, 705, 3}, {820, 650, 3},                 // bottom
    };
    for (const Case& c : cases) EXPECT_EQ(match_miss_side(&match, c.x, c.y), c.side) << c.x << "," << c.y;
}

// Two misses end a round of two: the side with the fewest misses wins (the three tied at none share the
// win), the live balls go out uncounted, and after the pause the next round starts from nothing.
TEST(MatchScore, ARoundEndsAtItsMissesAndTheNextStartsAfterThePause) {
    Match match;
    match_init(&match, test_config(0, 0, 2), 0);
    ASSERT_EQ(match_join(&match, 0), 0);
    ScoreMessage score;
    match_write_score(&match, 0, &score);
    EXPECT_EQ(score.round, 1u);
    EXPECT_EQ(score.phase, ROUND_PLAYING);
    EXPECT_TRUE(score_message_valid(score));

    auto add = [&](const Ball& ball) {
        match.balls[match.ball_count] = ball;
        match.ball_since_ms[match.ball_count] = 0;
        match.ball_count += 1;
    };
    add(live_ball(339, 360, 100, 0));    // runs into the left boat from behind: out at once
    add(live_ball(281, 500, -200, 0));   // wedged at the left edge: out after STUCK_LIMIT_MS
    add(live_ball(640, 300, 0, 1));      // in the open when the round ends
    match_tick(&match, TICK_MS);
    EXPECT_EQ(match.misses[0], 1u);
    match_write_score(&match, TICK_MS, &score);
    EXPECT_EQ(score.misses[0], 1);
    EXPECT_EQ(match.round_phase, ROUND_PLAYING);

    u32 now = TICK_MS;
    while (match.round_phase == ROUND_PLAYING && now < 2000) match_tick(&match, now += TICK_MS);
    ASSERT_EQ(match.round_phase, ROUND_OVER);
    EXPECT_GE(now, STUCK_LIMIT_MS);
    const u32 over_at = now;
    EXPECT_EQ(match.misses[0], 2u);
    EXPECT_EQ(match.winners, 0xEu);
    ASSERT_EQ(match.ball_count, 3u);
    EXPECT_EQ(match.balls[2].state, BALL_OUT) << "the round's end puts the live balls out";
    EXPECT_EQ(match.misses[1] + match.misses[2] + match.misses[3], 0u) << "and does not count them";

    match_write_score(&match, over_at + 1000, &score);
    EXPECT_EQ(score.phase, ROUND_OVER);
    EXPECT_EQ(score.winners, 0xE);
    EXPECT_EQ(score.misses[0], 2);
    EXPECT_EQ(score.round_misses, 2);
    EXPECT_EQ(score.next_round_ms, ROUND_PAUSE_MS - 1000);
    EXPECT_TRUE(score_message_valid(score));

    // No release during the pause, even with room; the next round releases FIRST_RELEASE_DELAY_MS in.
    match.config.ball_limit = 3;
    for (; now < over_at + ROUND_PAUSE_MS - TICK_MS; now += TICK_MS) {
        match_tick(&match, now);
        ASSERT_EQ(live_balls(match), 0u) << now;
    }
    while (match.round_phase == ROUND_OVER) match_tick(&match, now += TICK_MS);
    EXPECT_LE(now - over_at, ROUND_PAUSE_MS + TICK_MS);
    EXPECT_EQ(match.round, 2u);
    EXPECT_EQ(match.winners, 0u);
    for (u32 p = 0; p < 4; ++p) EXPECT_EQ(match.misses[p], 0u);
    match_write_score(&match, now, &score);
    EXPECT_EQ(score.next_round_ms, 0u);
    EXPECT_TRUE(score_message_valid(score));
    const u32 started = now;
    while (live_balls(match) == 0 && now < started + 3000) match_tick(&match, now += TICK_MS);
    EXPECT_GE(now, started + FIRST_RELEASE_DELAY_MS);
    EXPECT_LE(now, started + FIRST_RELEASE_DELAY_MS + TICK_MS);

    // The last player out leaves a fresh first round for the next.
    match_leave(&match, 0);
    EXPECT_EQ(match.round, 1u);
    EXPECT_EQ(match.round_phase, ROUND_PLAYING);
}

// The score message of a known state, byte for byte: round 3 over, paddle 2 won with 2 misses, computer
// players on paddles 1 to 3, 4.2 s to the next round.
TEST(MatchScore, TheScoreMessageIsWrittenByteForByte) {
    Match match;
    match_init(&match, test_config(0, MATCH_SLOTS, 10), 0);
    ASSERT_EQ(match_join(&match, 0), 0);
    match.round = 3;
    match.round_phase = ROUND_OVER;
    match.winners = 1u << 2;
    const u32 misses[4] = {10, 4, 2, 7};
    memcpy(match.misses, misses, sizeof(misses));
    match.next_round_ms = 10000;
    ScoreMessage score;
    memset(&score, 0xEE, sizeof(score));
    match_write_score(&match, 5800, &score);
    const u8 expected[SCORE_MESSAGE_SIZE] = {
        0x03, 0, 0, 0,                          // round 3
        0x01, 0x04, 0x0E, 0x0A,                 // over, paddle 2 won, computers on 1..3, rounds of 10
        0x0A, 0, 0x04, 0, 0x02, 0, 0x07, 0,     // misses 10, 4, 2, 7
        0x68, 0x10, 0, 0,                       // 4200 ms to the next round
    };
    u8 bytes[SCORE_MESSAGE_SIZE];
    memcpy(bytes, &score, sizeof(bytes));
    ASSERT_EQ(sizeof(score), sizeof(expected));
    for (u32 i = 0; i < SCORE_MESSAGE_SIZE; ++i) EXPECT_EQ(bytes[i], expected[i]) << "byte " << i;
}

}  // namespace
