// Cost of the client's prediction: one simulate_frame over 200 live balls spread over the court, over 200
// live balls packed in a touching cluster (the worst case of the ball-ball pass), and the 1024 paddle
// moves that replaying a full input history makes. Every iteration restores the scene's balls and paddles.
#include <benchmark/benchmark.h>
#include <math.h>
#include <string.h>

#include "predict.h"
#include "sim.h"

namespace {

struct Scene {
    GameState state;
};

Scene prepared;  // the scene as built
Scene working;   // what an iteration runs on

u32 lcg_state = 12345;
f32 random_unit() {  // 0..1
    lcg_state = lcg_state * 1664525u + 1013904223u;
    return (f32)(lcg_state >> 8) / 16777216.0f;
}

u32 fixed_ticks() {
    return 1000;
}


Ball live_ball(f32 x, f32 y) {
    Ball ball = {};
    ball.state = BALL_LIVE;
    f32 angle = random_unit() * 6.2831853f;
    f32 speed = 100.0f + 200.0f * random_unit();
    ball.vx = cosf(angle) * speed;
    ball.vy = sinf(angle) * speed;
    ball.x = x;
    ball.y = y;
    ball.radius = 10.0f;
    ball.color[0] = ball.color[1] = ball.color[2] = ball.color[3] = 1.0f;
    return ball;
}

bool near_fixed_parts(const GameState* state, f32 x, f32 y) {
    for (u32 b = 0; b < BUMPER_COUNT; b++) {
        f32 dx = x - state->bumpers[b].x;
        f32 dy = y - state->bumpers[b].y;
        if (sqrtf(dx * dx + dy * dy) < state->bumpers[b].radius + 20.0f) return true;
    }
    for (u32 p = 0; p < PADDLE_COUNT; p++) {
        const Paddle& paddle = state->paddles[p];
        if (x > paddle.x - 20.0f && x < paddle.x + paddle.w + 20.0f && y > paddle.y - 20.0f &&
            y < paddle.y + paddle.h + 20.0f) {
            return true;
        }
    }
    return false;
}

// 200 balls at random places of the court, clear of bumpers, paddles and each other.
void build_spread(GameState* state) {
    init_world(state);
    lcg_state = 12345;
    while (state->ball_count < MAX_BALLS) {
        f32 x = state->court.x + 20.0f + random_unit() * (state->court.w - 40.0f);
        f32 y = state->court.y + 20.0f + random_unit() * (state->court.h - 40.0f);
        if (near_fixed_parts(state, x, y)) continue;
        bool clear = true;
        for (u32 i = 0; i < state->ball_count && clear; i++) {
            f32 dx = x - state->balls[i].x;
            f32 dy = y - state->balls[i].y;
            clear = sqrtf(dx * dx + dy * dy) > 24.0f;
        }
        if (clear) state->balls[state->ball_count++] = live_ball(x, y);
    }
}

// 200 balls in hexagonal rows of 14, every neighbour exactly touching, in the middle of the court.
void build_cluster(GameState* state) {
    init_world(state);
    lcg_state = 777;
    for (u32 i = 0; i < MAX_BALLS; i++) {
        u32 row = i / 14;
        u32 col = i % 14;
        f32 x = 510.0f + 20.0f * (f32)col + ((row & 1) ? 10.0f : 0.0f);
        f32 y = 240.0f + 17.320508f * (f32)row;
        state->balls[i] = live_ball(x, y);
    }
    state->ball_count = MAX_BALLS;
}

void restore_scene() {
    memcpy(working.state.balls, prepared.state.balls, sizeof(prepared.state.balls));
    memcpy(working.state.paddles, prepared.state.paddles, sizeof(prepared.state.paddles));
    working.state.ball_count = prepared.state.ball_count;
    working.state.history_count = 0;
}

void run_frames(benchmark::State& bench) {
    working = prepared;
    world = &working.state;
    tick_source = fixed_ticks;
    for (auto _ : bench) {
        restore_scene();
        simulate_frame();
        benchmark::DoNotOptimize(working.state.balls);
    }
}

void BM_SimulateFrameSpread(benchmark::State& bench) {
    build_spread(&prepared.state);
    run_frames(bench);
}
BENCHMARK(BM_SimulateFrameSpread)->Unit(benchmark::kMicrosecond);

void BM_SimulateFrameCluster(benchmark::State& bench) {
    build_cluster(&prepared.state);
    run_frames(bench);
}
BENCHMARK(BM_SimulateFrameCluster)->Unit(benchmark::kMicrosecond);

// A snapshot's replay: paddle 0 held toward B for 512 entries, then toward A for 512, among 200 balls.
void BM_ReplayPaddleMoves(benchmark::State& bench) {
    build_spread(&prepared.state);
    working = prepared;
    for (auto _ : bench) {
        restore_scene();
        Paddle paddle = working.state.paddles[0];
        for (u32 k = 0; k < MAX_HISTORY; k++) {
            if (k < MAX_HISTORY / 2) {
                move_paddle_to_b(paddle, 0.016f, working.state.balls, working.state.ball_count);
            } else {
                move_paddle_to_a(paddle, 0.016f, working.state.balls, working.state.ball_count);
            }
        }
        working.state.paddles[0] = paddle;
        benchmark::DoNotOptimize(working.state.balls);
    }
}
BENCHMARK(BM_ReplayPaddleMoves)->Unit(benchmark::kMicrosecond);

}  // namespace
