// The client's world record: the fresh world every client and test starts from, and the InputBits reading
// of the two input flags.
#include <gtest/gtest.h>

#include <string.h>

#include "court.h"
#include "game_state.h"

namespace {

TEST(GameState, InitWorldGivesTheFreshWorldWhateverTheRecordHeld) {
    static GameState s;
    memset(&s, 0xA5, sizeof s);
    init_world(&s);
    EXPECT_EQ(s.frame_dt, 0.016f);
    EXPECT_EQ(s.local_slot, -1);
    for (int i = 0; i < PADDLE_COUNT; ++i) EXPECT_EQ(s.anim_state[i], ANIM_IDLE) << i;

    static GameState expected;
    memset(&expected, 0, sizeof expected);
    expected.frame_dt = 0.016f;
    expected.local_slot = -1;
    for (int i = 0; i < PADDLE_COUNT; ++i) expected.anim_state[i] = ANIM_IDLE;
    build_court(expected.court, expected.bumpers, expected.paddles);
    EXPECT_EQ(memcmp(&s, &expected, sizeof s), 0) << "every other byte is zero: no slot, no balls, no history";
}

TEST(GameState, InputBitsReadsBothFlagsLittleEndian) {
    GameState s = {};
    const struct { u8 b, a; InputBits bits; } cases[] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 256}, {1, 1, 257}};
    for (const auto& c : cases) {
        s.move_to_b = c.b;
        s.move_to_a = c.a;
        EXPECT_EQ(input_bits(&s), c.bits);
        u16 raw;
        memcpy(&raw, &s.move_to_b, sizeof raw);  // the two bytes as stored, read together
        EXPECT_EQ(raw, c.bits);
    }
}

}  // namespace
