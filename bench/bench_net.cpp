// apply_snapshot: the full replay (200 live balls, 1,024 unacknowledged history entries) and the bare
// replacement (empty history). Each iteration restores the world first, so every run does the same work.
#include <benchmark/benchmark.h>
#include <string.h>

#include <memory>
#include <vector>

#include "net.h"

namespace {

struct Scene {
    std::unique_ptr<GameState> world_state{new GameState()};
    std::vector<u8> raw = std::vector<u8>(SNAPSHOT_MESSAGE_SIZE, 0);
    std::unique_ptr<GameState> start{new GameState()};

    explicit Scene(u32 history) {
        GameState* s = world_state.get();
        init_world(s);
        s->local_slot = 0;
        s->history_count = history;
        for (u32 i = 0; i < history; ++i) {
            s->history_sequence[i] = 100 + i;
            s->history_dt[i] = 0.016f;
            s->history_input[i] = (i / 64) % 2 ? 256 : 1;  // back and forth along the track
        }
        SnapshotMessage* msg = (SnapshotMessage*)raw.data();
        msg->acked_sequence = 99;  // older than every entry: all of them replay
        for (int p = 0; p < 4; ++p) msg->paddles[p] = {s->paddles[p].x, s->paddles[p].y, CMD_IDLE};
        msg->ball_count = MAX_BALLS;
        for (u32 i = 0; i < MAX_BALLS; ++i) {
            // Spread over the court, many of them along the left paddle's track so the replay pushes them.
            f32 x = 300.0f + (f32)(i % 20) * 34.0f, y = 40.0f + (f32)(i / 20) * 64.0f;
            msg->balls[i] = {BALL_LIVE, x, y, 0.0f, 120.0f, -80.0f, 0.0f, {1, 0.5f, 0, 1}, 10.0f};
        }
        *start = *s;
    }
};

void apply(benchmark::State& state, u32 history) {
    Scene scene(history);
    const SnapshotMessage& msg = *(const SnapshotMessage*)scene.raw.data();
    world = scene.world_state.get();
    for (auto _ : state) {
        memcpy(world, scene.start.get(), sizeof(GameState));
        apply_snapshot(msg);
        benchmark::DoNotOptimize(world->paddles[0].y);
    }
    world = nullptr;
}

void BM_ApplySnapshotFullReplay(benchmark::State& state) { apply(state, MAX_HISTORY); }
void BM_ApplySnapshotEmptyHistory(benchmark::State& state) { apply(state, 0); }
// What the restore alone costs, to read the two above against.
void BM_RestoreWorldOnly(benchmark::State& state) {
    Scene scene(0);
    for (auto _ : state) {
        memcpy(scene.world_state.get(), scene.start.get(), sizeof(GameState));
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_ApplySnapshotFullReplay)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplySnapshotEmptyHistory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RestoreWorldOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
