// Drives the match logic tick by tick. The server releases a ball near the centre every 1.5 s, which never
// fills a court to 200 (balls go out past the idle paddles faster), so every tick here tops the court up: a
// ball released as the match does (or, while the centre is crowded, one like a live ball with a new random
// velocity) is moved to a random clear spot of the court.
#include "match_snapshots.h"

#include <math.h>
#include <string.h>

#include "protocol.h"

static const u32 TICK_MS = 16;
static const f32 EDGE_MARGIN = 60.0f;

static u32 next_draw(u64* state) {
    *state = *state * 6364136223846793005ull + 1442695040888963407ull;
    return (u32)(*state >> 33);
}

static f32 draw_range(u64* state, f32 low, f32 high) {
    return low + (high - low) * (f32)(next_draw(state) & 0xFFFFFF) / 16777216.0f;
}

static bool clear_of_others(const Match* m, u32 index, f32 x, f32 y) {
    for (u32 i = 0; i < m->ball_count; ++i) {
        if (i == index) continue;
        f32 room = m->balls[i].radius + m->balls[index].radius + 2.0f, dx = m->balls[i].x - x, dy = m->balls[i].y - y;
        if (dx * dx + dy * dy < room * room) return false;
    }
    return true;
}

static void add_ball(SnapshotSource* source, u64* draws) {
    Match* m = &source->match;
    u32 before = m->ball_count;
    if (!match_release_ball(m)) {
        u32 pick = before ? next_draw(draws) % before : 0;
        if (before == 0 || m->balls[pick].state != BALL_LIVE || before >= MAX_BALLS) return;
        Ball ball = m->balls[pick];
        f32 angle = draw_range(draws, 0.0f, 6.2831853f), speed = draw_range(draws, RELEASE_SPEED_MIN, RELEASE_SPEED_MAX);
        ball.vx = cosf(angle) * speed;
        ball.vy = sinf(angle) * speed;
        m->balls[before] = ball;
        m->ball_count = before + 1;
    }
    m->ball_since_ms[before] = source->now_ms;
    for (int attempt = 0; attempt < 30; ++attempt) {
        f32 x = draw_range(draws, m->court.x + EDGE_MARGIN, m->court.x + m->court.w - EDGE_MARGIN);
        f32 y = draw_range(draws, m->court.y + EDGE_MARGIN, m->court.y + m->court.h - EDGE_MARGIN);
        if (!clear_of_others(m, before, x, y)) continue;
        m->balls[before].x = x;
        m->balls[before].y = y;
        return;
    }
    m->ball_count = before;  // no clear spot this tick
}

static void play_tick(SnapshotSource* source) {
    u64 draws = source->match.rng ^ 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 8 && source->match.ball_count < source->balls; ++i) add_ball(source, &draws);
    source->now_ms += TICK_MS;
    match_tick(&source->match, source->now_ms);
}

void snapshot_source_start(SnapshotSource* source, u32 balls, u64 seed) {
    memset(source, 0, sizeof(*source));
    source->balls = balls <= MAX_BALLS ? balls : (u32)MAX_BALLS;
    MatchConfig config = {};
    config.dt = TICK_MS / 1000.0f;
    config.ball_limit = source->balls;
    config.seed = seed;
    match_init(&source->match, config, 0);
    for (u32 i = 0; i < MATCH_SLOTS; ++i) match_join(&source->match, 0);
    for (u32 ticks = 0; source->match.ball_count < source->balls && ticks < 200000; ++ticks) play_tick(source);
}

void snapshot_source_next(SnapshotSource* source, SnapshotMessage* out) {
    for (u32 t = 0; t < SNAPSHOT_INTERVAL_MS; t += TICK_MS) play_tick(source);
    match_write_snapshot(&source->match, 0, out);
}
