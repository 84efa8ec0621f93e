// The wire records byte for byte, the ball codec both ends use, and the score message's range check.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "wire.h"

namespace {

std::vector<u8> bytes_of(const void* data, size_t size) {
    const u8* p = (const u8*)data;
    return std::vector<u8>(p, p + size);
}

TEST(Wire, InputMessageBytes) {
    InputMessage message = {7, 350.0f, 300.0f, CMD_TO_A};
    std::vector<u8> expected = {0x07, 0, 0, 0, 0, 0, 0xAF, 0x43, 0, 0, 0x96, 0x43, 0x02, 0, 0, 0};
    EXPECT_EQ(bytes_of(&message, sizeof message), expected);
    InputMessage back;
    memcpy(&back, expected.data(), sizeof back);
    EXPECT_EQ(back.sequence, 7u);
    EXPECT_EQ(back.x, 350.0f);
    EXPECT_EQ(back.y, 300.0f);
    EXPECT_EQ(back.command, CMD_TO_A);
}

TEST(Wire, SlotAndLeaveBytes) {
    SlotMessage slot = {2};
    EXPECT_EQ(bytes_of(&slot, sizeof slot), (std::vector<u8>{2, 0, 0, 0}));
    LeaveMessage leave = {0};
    EXPECT_EQ(bytes_of(&leave, sizeof leave), (std::vector<u8>{0}));
}

TEST(Wire, SnapshotOffsets) {
    std::vector<u8> raw(SNAPSHOT_MESSAGE_SIZE, 0);
    const f32 radius = 12.5f;
    const u32 count = 200;
    const f32 paddle3_y = 610.0f;
    memcpy(&raw[9652], &radius, 4);       // radius of ball 199: the last four bytes
    memcpy(&raw[52], &count, 4);          // ball_count
    memcpy(&raw[4 + 12 * 3 + 4], &paddle3_y, 4);
    const i32 state = BALL_HELD;
    memcpy(&raw[56 + 48 * 5], &state, 4);  // state of ball 5
    const SnapshotMessage* msg = (const SnapshotMessage*)raw.data();
    EXPECT_EQ(msg->balls[199].radius, 12.5f);
    EXPECT_EQ(msg->ball_count, 200u);
    EXPECT_EQ(msg->paddles[3].y, 610.0f);
    EXPECT_EQ(msg->balls[5].state, BALL_HELD);
}

// Every field crosses by name, whatever the two orders: written out, each lands at its wire offset, and read
// back into a record it gives the ball it came from, bit for bit.
TEST(Wire, BallCodecCrossesEveryFieldByName) {
    Ball ball = {};
    ball.state = BALL_HELD;
    ball.vx = 4;
    ball.vy = 5;
    ball.vz = 6;
    ball.x = 1;
    ball.y = 2;
    ball.z = 3;
    ball.radius = 11;
    for (int c = 0; c < 4; ++c) ball.color[c] = 7.0f + (f32)c;
    BallSnapshot wire;
    memset(&wire, 0xEE, sizeof wire);
    write_ball(ball, wire);
    const f32 expected[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};  // x y z vx vy vz, colour, radius
    f32 fields[11];
    memcpy(fields, (const u8*)&wire + 4, sizeof fields);
    for (int i = 0; i < 11; ++i) EXPECT_EQ(fields[i], expected[i]) << "wire field " << i;
    EXPECT_EQ(wire.state, BALL_HELD);

    Ball back;
    memset(&back, 0, sizeof back);
    read_ball(wire, back);
    EXPECT_EQ(memcmp(&back, &ball, sizeof ball), 0);
}

// Round 3 over, paddle 2 won, computer players on paddles 1..3, rounds of 10 misses, misses 10 4 2 7, the
// next round in 4.2 s.
const std::vector<u8> SCORE_BYTES = {0x03, 0, 0, 0, 0x01, 0x04, 0x0E, 0x0A, 0x0A, 0, 0x04, 0,
                                     0x02, 0, 0x07, 0, 0x68, 0x10, 0, 0};

TEST(Wire, ScoreMessageBytes) {
    ScoreMessage score = {3, ROUND_OVER, 1 << 2, 0x0E, 10, {10, 4, 2, 7}, 4200};
    EXPECT_EQ(bytes_of(&score, sizeof score), SCORE_BYTES);
    ScoreMessage back;
    ASSERT_EQ(SCORE_BYTES.size(), sizeof back);
    memcpy(&back, SCORE_BYTES.data(), sizeof back);
    EXPECT_EQ(back.round, 3u);
    EXPECT_EQ(back.phase, ROUND_OVER);
    EXPECT_EQ(back.winners, 4);
    EXPECT_EQ(back.computers, 0x0E);
    EXPECT_EQ(back.round_misses, 10);
    EXPECT_EQ(back.misses[0], 10);
    EXPECT_EQ(back.misses[3], 7);
    EXPECT_EQ(back.next_round_ms, 4200u);
    EXPECT_TRUE(score_message_valid(back));
    // Its size is its kind: it must differ from every other message's.
    for (u32 other : {INPUT_MESSAGE_SIZE, LEAVE_MESSAGE_SIZE, SNAPSHOT_MESSAGE_SIZE, SLOT_MESSAGE_SIZE})
        EXPECT_NE((u32)SCORE_MESSAGE_SIZE, other);
}

// Every range the reader relies on, one byte at a time off the valid example.
TEST(Wire, ScoreMessagesOutOfRangeAreRefused) {
    struct Case {
        const char* name;
        size_t offset;
        std::vector<u8> bytes;
        bool valid;
    } cases[] = {
        {"round 0", 0, {0, 0, 0, 0}, false},
        {"round 2^32 - 1", 0, {0xFF, 0xFF, 0xFF, 0xFF}, true},
        {"unknown phase", 4, {2}, false},
        {"playing but with winners", 4, {0}, false},
        {"over without winners", 5, {0}, false},
        {"every paddle won", 5, {0x0F}, true},
        {"a fifth paddle won", 5, {0x10}, false},
        {"a fifth paddle is a computer", 6, {0x1F}, false},
        {"round of 99", 7, {99}, true},
        {"round of 100", 7, {100}, false},
        {"misses beyond the round", 14, {11, 0}, false},
        {"misses at the round", 14, {10, 0}, true},
        {"longest pause", 16, {0x60, 0xEA, 0, 0}, true},
        {"pause too long", 16, {0x61, 0xEA, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> raw = SCORE_BYTES;
        memcpy(&raw[c.offset], c.bytes.data(), c.bytes.size());
        ScoreMessage score;
        memcpy(&score, raw.data(), sizeof score);
        EXPECT_EQ(score_message_valid(score), c.valid);
    }
    // Playing: no winners, no pause; with endless rounds any number of misses.
    ScoreMessage playing = {1, ROUND_PLAYING, 0, 0, 0, {65535, 0, 0, 0}, 0};
    EXPECT_TRUE(score_message_valid(playing));
    playing.next_round_ms = 1;
    EXPECT_FALSE(score_message_valid(playing));
}

}  // namespace
