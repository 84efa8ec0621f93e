// Classification of received messages by size, and snapshot application with the replay of unacknowledged
// input. Runs on a fresh world (init_world), no window or network needed.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "net.h"
#include "sim.h"

namespace {

// A world with the court built and a few balls, reached through `world` as in the running client.
struct NetWorld : ::testing::Test {
    std::unique_ptr<GameState> state{new GameState()};
    void SetUp() override {
        init_world(state.get());
        world = state.get();
    }
    void TearDown() override { world = nullptr; }

    // A snapshot in a buffer one byte off alignment, as a library buffer may be.
    struct Raw {
        std::vector<u8> bytes = std::vector<u8>(SNAPSHOT_MESSAGE_SIZE + 1, 0);
        SnapshotMessage* msg() { return (SnapshotMessage*)(bytes.data() + 1); }
        const void* data() { return bytes.data() + 1; }
    };
    static void fill_paddles(SnapshotMessage* msg) {
        for (int p = 0; p < 4; ++p) msg->paddles[p] = {100.0f + p, 200.0f + p, p % 3};
    }
};

TEST_F(NetWorld, OnlyExactSizesAreMessages) {
    Raw raw;
    fill_paddles(raw.msg());
    raw.msg()->ball_count = 3;
    GameState before = *state;
    for (u32 size : {0u, 1u, 3u, 5u, 16u, 19u, 21u, 9655u, 9657u}) {
        handle_message(raw.data(), size);
        EXPECT_EQ(memcmp(&before, state.get(), sizeof before), 0) << size;
    }
    handle_message(raw.data(), SNAPSHOT_MESSAGE_SIZE);
    EXPECT_EQ(state->ball_count, 3u);
    EXPECT_EQ(state->paddles[2].x, 102.0f);
}

TEST_F(NetWorld, SlotValuesOutsideTheRangeAreIgnored) {
    struct { i32 slot; i32 expected; } cases[] = {{2, 2}, {-1, -1}, {3, 3}, {4, 3}, {-2, 3}, {INT32_MIN, 3},
                                                  {0, 0}, {INT32_MAX, 0}};
    for (auto& c : cases) {
        SlotMessage m = {c.slot};
        handle_message(&m, sizeof m);
        EXPECT_EQ(state->local_slot, c.expected) << c.slot;
    }
}

// Round 3 over, paddle 2 won, computer players on paddles 1..3, rounds of 10, misses 10 4 2 7, the next
// round in 4.2 s: the bytes a server sends, taken into the world with the countdown measured from now.
const u8 SCORE_BYTES[SCORE_MESSAGE_SIZE] = {0x03, 0, 0, 0, 0x01, 0x04, 0x0E, 0x0A, 0x0A, 0, 0x04, 0,
                                            0x02, 0, 0x07, 0, 0x68, 0x10, 0, 0};
u32 fixed_ticks() { return 50000; }

TEST_F(NetWorld, AScoreMessageIsTakenIntoTheWorld) {
    tick_source = fixed_ticks;
    u8 raw[SCORE_MESSAGE_SIZE + 1];
    memcpy(raw + 1, SCORE_BYTES, SCORE_MESSAGE_SIZE);  // one byte off alignment
    EXPECT_EQ(state->score_known, 0);
    handle_message(raw + 1, SCORE_MESSAGE_SIZE);
    tick_source = SDL_GetTicks;
    EXPECT_EQ(state->score_known, 1);
    EXPECT_EQ(state->round_number, 3u);
    EXPECT_EQ(state->round_phase, ROUND_OVER);
    EXPECT_EQ(state->round_winners, 0x04);
    EXPECT_EQ(state->computer_paddles, 0x0E);
    EXPECT_EQ(state->round_misses, 10);
    const u16 misses[4] = {10, 4, 2, 7};
    for (int p = 0; p < 4; ++p) EXPECT_EQ(state->misses[p], misses[p]) << p;
    EXPECT_EQ(state->next_round_ticks, 54200u);
}

// A score message that breaks any range changes nothing at all, not even a field the check did not need.
TEST_F(NetWorld, AScoreMessageOutOfRangeIsDroppedWhole) {
    struct { size_t offset; u8 value; } breaks[] = {{0, 0}, {4, 7}, {5, 0}, {5, 0x30}, {6, 0x10}, {7, 100},
                                                    {8, 11}, {18, 0x7F}};
    for (auto& b : breaks) {
        u8 raw[SCORE_MESSAGE_SIZE];
        memcpy(raw, SCORE_BYTES, sizeof raw);
        raw[b.offset] = b.value;
        GameState before = *state;
        handle_message(raw, sizeof raw);
        EXPECT_EQ(memcmp(&before, state.get(), sizeof before), 0) << "byte " << b.offset << " = " << (int)b.value;
    }
}

TEST_F(NetWorld, SnapshotReplacesBallsFieldByFieldAndLeavesTheRest) {
    state->ball_count = 10;
    for (int i = 0; i < 10; ++i) state->balls[i].x = 1000.0f + i;
    Raw raw;
    SnapshotMessage* msg = raw.msg();
    fill_paddles(msg);
    msg->ball_count = 3;
    for (int i = 0; i < 3; ++i) {
        BallSnapshot& b = msg->balls[i];
        b = {BALL_LIVE, 1.0f + i, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, {0.1f, 0.2f, 0.3f, 0.4f}, 7.0f};
    }
    handle_message(raw.data(), SNAPSHOT_MESSAGE_SIZE);
    ASSERT_EQ(state->ball_count, 3u);
    const Ball& b = state->balls[2];
    EXPECT_EQ(b.state, BALL_LIVE);
    EXPECT_EQ(b.x, 3.0f);
    EXPECT_EQ(b.y, 2.0f);
    EXPECT_EQ(b.z, 3.0f);
    EXPECT_EQ(b.vx, 4.0f);
    EXPECT_EQ(b.vy, 5.0f);
    EXPECT_EQ(b.vz, 6.0f);
    EXPECT_EQ(b.color[0], 0.1f);
    EXPECT_EQ(b.color[3], 0.4f);
    EXPECT_EQ(b.radius, 7.0f);
    for (int i = 3; i < 10; ++i) EXPECT_EQ(state->balls[i].x, 1000.0f + i);  // kept, no longer counted
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(state->paddles[p].x, 100.0f + p);
        EXPECT_EQ(state->paddles[p].y, 200.0f + p);
        EXPECT_EQ(state->paddles[p].command, p % 3);
    }
    static GameState fresh;
    init_world(&fresh);
    EXPECT_EQ(state->paddles[1].w, fresh.paddles[1].w);
    EXPECT_EQ(state->paddles[1].end_b_x, fresh.paddles[1].end_b_x);
    EXPECT_EQ(state->paddles[1].side, fresh.paddles[1].side);
}

TEST_F(NetWorld, SnapshotClaimingMoreThan200BallsIsDroppedWhole) {
    for (u32 count : {201u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        Raw raw;
        fill_paddles(raw.msg());
        raw.msg()->ball_count = count;
        GameState before = *state;
        handle_message(raw.data(), SNAPSHOT_MESSAGE_SIZE);
        EXPECT_EQ(memcmp(&before, state.get(), sizeof before), 0) << count;
    }
}

TEST_F(NetWorld, WithoutASlotTheHistoryIsUntouched) {
    state->history_count = 2;
    state->history_sequence[0] = 1;
    state->history_sequence[1] = 2;
    Raw raw;
    fill_paddles(raw.msg());
    raw.msg()->acked_sequence = 99;
    handle_message(raw.data(), SNAPSHOT_MESSAGE_SIZE);
    EXPECT_EQ(state->history_count, 2u);
    EXPECT_EQ(state->paddles[0].x, 100.0f);
}

// Reconciliation of paddle 0 (left side, track from (370, 240) to (370, 480)) from the snapshot's position.
struct ReplayCase {
    const char* label;
    std::vector<u32> sequences;
    std::vector<u16> inputs;
    u32 acked;
    std::vector<u32> kept;  // the sequences left in the history
    // Replayed moves in order: +1 toward B, -1 toward A, 0 none; each with its entry's dt.
    std::vector<int> moves;
};
void PrintTo(const ReplayCase& c, std::ostream* os) { *os << c.label; }


class Replay : public NetWorld, public ::testing::WithParamInterface<ReplayCase> {};

TEST_P(Replay, DropsTheAcknowledgedPrefixAndReplaysTheRest) {
    const ReplayCase& c = GetParam();
    state->local_slot = 0;
    u32 n = (u32)c.sequences.size();
    state->history_count = n;
    for (u32 i = 0; i < n; ++i) {
        state->history_sequence[i] = c.sequences[i];
        state->history_dt[i] = 0.01f * (f32)(i + 1);  // distinct steps show which entries moved along
        state->history_input[i] = c.inputs[i];
    }
    Raw raw;
    SnapshotMessage* msg = raw.msg();
    fill_paddles(msg);
    msg->paddles[0] = {350.0f, 300.0f, CMD_TO_A};
    msg->acked_sequence = c.acked;
    handle_message(raw.data(), SNAPSHOT_MESSAGE_SIZE);

    ASSERT_EQ(state->history_count, (u32)c.kept.size());
    u32 dropped = n - (u32)c.kept.size();
    Paddle expected = state->paddles[0];  // track fields come from the world, position from the snapshot
    expected.x = 350.0f;
    expected.y = 300.0f;
    expected.command = CMD_TO_A;
    for (u32 j = 0; j < c.kept.size(); ++j) {
        EXPECT_EQ(state->history_sequence[j], c.kept[j]);
        EXPECT_EQ(state->history_dt[j], 0.01f * (f32)(dropped + j + 1));
        EXPECT_EQ(state->history_input[j], c.inputs[dropped + j]);
        if (c.moves[j] > 0) move_paddle_to_b(expected, state->history_dt[j], state->balls, 0);
        if (c.moves[j] < 0) move_paddle_to_a(expected, state->history_dt[j], state->balls, 0);
    }
    EXPECT_EQ(state->paddles[0].x, expected.x);
    EXPECT_EQ(state->paddles[0].y, expected.y);
    EXPECT_EQ(state->paddles[0].command, expected.command);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Replay,
    ::testing::Values(
        ReplayCase{"duplicates_of_the_acked_sequence_dropped", {5, 5, 6, 6, 7}, {1, 1, 1, 256, 1}, 5, {6, 6, 7},
                   {1, -1, 1}},
        ReplayCase{"nothing_acknowledged_yet", {3, 4, 5}, {1, 0, 1}, 2, {3, 4, 5}, {1, 0, 1}},
        ReplayCase{"everything_acknowledged", {3, 4, 5}, {1, 1, 1}, 5, {}, {}},
        ReplayCase{"both_held_replays_toward_b_only", {9, 9}, {257, 257}, 0, {9, 9}, {1, 1}},
        ReplayCase{"a_alone_and_nothing", {9, 9}, {256, 0}, 0, {9, 9}, {-1, 0}},
        ReplayCase{"unsigned_compare_at_the_top", {0xFFFFFFFEu, 0xFFFFFFFFu}, {1, 1}, 0xFFFFFFFEu, {0xFFFFFFFFu},
                   {1}}),
    [](const ::testing::TestParamInfo<ReplayCase>& info) { return std::string(info.param.label); });

TEST_F(NetWorld, FullHistoryReplaysEveryStep) {
    state->local_slot = 0;
    state->history_count = MAX_HISTORY;
    for (u32 i = 0; i < MAX_HISTORY; ++i) {
        state->history_sequence[i] = 10 + i / 2;
        state->history_dt[i] = 0.016f;
        state->history_input[i] = (i < 512) ? 1 : 256;
    }
    Raw raw;
    fill_paddles(raw.msg());
    raw.msg()->paddles[0] = {350.0f, 300.0f, CMD_IDLE};
    raw.msg()->acked_sequence = 9;
    handle_message(raw.data(), SNAPSHOT_MESSAGE_SIZE);
    EXPECT_EQ(state->history_count, (u32)MAX_HISTORY);
    // 512 steps toward B reach end B, the next 512 toward A reach end A: centre (370, 240).
    EXPECT_EQ(state->paddles[0].y, 180.0f);
    EXPECT_EQ(state->paddles[0].command, CMD_TO_A);
}

}  // namespace
