// The match server's fixed tick with four players reporting every tick and 200 balls in play, and the
// writing of one round of snapshots. The match is restored from the same prepared state every 64 ticks, so
// every measured tick sees a crowded court like the first second of a 200-ball match.
#include <math.h>
#include <string.h>

#include <benchmark/benchmark.h>

#include "match.h"
#include "sim.h"

namespace {

// Four players and 200 live balls on a grid in the open court, moving in seeded random directions.
void prepare_match(Match* match) {
    MatchConfig config = {};
    config.dt = 0.016f;
    config.ball_limit = MAX_BALLS;
    config.seed = 1;
    match_init(match, config, 0);
    for (int i = 0; i < 4; ++i) match_join(match, 0);
    u64 state = 12345;
    for (f32 y = 130; y < 600 && match->ball_count < MAX_BALLS; y += 29) {
        for (f32 x = 410; x < 880 && match->ball_count < MAX_BALLS; x += 29) {
            bool clear = true;
            for (const Bumper& b : match->bumpers) {
                f32 dx = x - b.x, dy = y - b.y;
                clear = clear && sqrtf(dx * dx + dy * dy) > b.radius + 14;
            }
            if (!clear) continue;
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            f32 angle = (f32)(state >> 40) * (6.2831853f / 16777216.0f);
            f32 speed = 150 + (f32)((state >> 20) & 127);
            Ball ball = {};
            ball.state = BALL_LIVE;
            ball.x = x;
            ball.y = y;
            ball.vx = cosf(angle) * speed;
            ball.vy = sinf(angle) * speed;
            ball.radius = BALL_RADIUS;
            ball.color[0] = ball.color[3] = 1;
            match->balls[match->ball_count] = ball;
            match->ball_since_ms[match->ball_count] = 0;
            match->ball_count += 1;
        }
    }
}

// Every player reports one frame's move each tick, sweeping its paddle up and down its track.
void report_inputs(Match* match, u32 sequence, u32 now_ms) {
    for (i32 slot = 0; slot < 4; ++slot) {
        const Paddle& p = match->paddles[slot];
        f32 phase = (f32)(sequence % 90) - 45.0f;
        f32 along = (fabsf(phase) - 22.5f) * 2.656f;  // -60 .. 60 px from the track's middle
        f32 mx = (p.end_a_x + p.end_b_x) * 0.5f, my = (p.end_a_y + p.end_b_y) * 0.5f;
        f32 tx = p.end_b_x - p.end_a_x, ty = p.end_b_y - p.end_a_y;
        f32 length = sqrtf(tx * tx + ty * ty);
        f32 cx = mx + tx / length * along, cy = my + ty / length * along;
        InputMessage input = {sequence, cx - p.w * 0.5f, cy - p.h * 0.5f, phase < 0 ? CMD_TO_A : CMD_TO_B};
        match_apply_input(match, slot, input, now_ms);
    }
}

void BM_ServerTickFourPlayers200Balls(benchmark::State& state) {
    static Match prepared, match;
    prepare_match(&prepared);
    match = prepared;
    u32 tick = 0;
    double live = 0;
    for (auto _ : state) {
        if (tick == 64) {
            state.PauseTiming();
            match = prepared;
            tick = 0;
            state.ResumeTiming();
        }
        tick += 1;
        u32 now = tick * 16;
        report_inputs(&match, tick, now);
        match_tick(&match, now);
        benchmark::DoNotOptimize(match.ball_count);
        for (u32 i = 0; i < match.ball_count; ++i) live += match.balls[i].state == BALL_LIVE;
    }
    state.counters["live_balls"] = benchmark::Counter(live, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ServerTickFourPlayers200Balls)->Unit(benchmark::kMicrosecond);

void BM_ServerSnapshotRound200Balls(benchmark::State& state) {
    static Match match;
    static SnapshotMessage snapshot;
    prepare_match(&match);
    for (auto _ : state) {
        for (i32 slot = 0; slot < 4; ++slot) {
            match_write_snapshot(&match, slot, &snapshot);
            benchmark::DoNotOptimize(snapshot.balls[199].radius);
        }
    }
}
BENCHMARK(BM_ServerSnapshotRound200Balls)->Unit(benchmark::kMicrosecond);

}  // namespace
