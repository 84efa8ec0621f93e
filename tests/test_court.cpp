// The court layout both ends build: court, bumpers and paddle tracks to their exact values.
#include <gtest/gtest.h>

#include "court.h"

namespace {

// What build_court writes, built fresh.
struct Layout {
    // Each test builds its own layout, so one test's changes never reach another.
    RectF court;
    Bumper bumpers[BUMPER_COUNT];
    Paddle paddles[PADDLE_COUNT];
    Layout() { build_court(court, bumpers, paddles); }
};

TEST(Court, CourtAndBumpers) {
    Layout s;
    EXPECT_EQ(s.court.x, 280.0f);
    EXPECT_EQ(s.court.y, 0.0f);
    EXPECT_EQ(s.court.w, 720.0f);
    EXPECT_EQ(s.court.h, 720.0f);
    // Rows are {x, y, radius}, clockwise from the top-left. Each centre is 90 in from two court
    // walls (280 + 90 = 370), so a bumper of radius 90 touches both.
    const f32 bumpers[4][3] = {{370, 90, 90}, {910, 90, 90}, {910, 630, 90}, {370, 630, 90}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(s.bumpers[i].x, bumpers[i][0]) << i;
        EXPECT_EQ(s.bumpers[i].y, bumpers[i][1]) << i;
        EXPECT_EQ(s.bumpers[i].radius, bumpers[i][2]) << i;
    }
}

TEST(Court, PaddlesAndTracks) {
    Layout s;
    struct Row {
        i32 side;
        f32 x, y, w, h, ax, ay, bx, by;
    };
    // One row per paddle index, in the order left, top, right, bottom: the top-left corner, the
    // size, then the ends A and B of the track.
    const Row rows[4] = {
        {SIDE_LEFT, 350, 300, 40, 120, 370, 240, 370, 480},
        {SIDE_TOP, 580, 70, 120, 40, 520, 90, 760, 90},
        {SIDE_RIGHT, 890, 300, 40, 120, 910, 240, 910, 480},
        {SIDE_BOTTOM, 580, 610, 120, 40, 520, 630, 760, 630},
    };
    for (int i = 0; i < 4; ++i) {
        const Paddle& p = s.paddles[i];
        const Row& r = rows[i];
        EXPECT_EQ(p.side, r.side) << i;
        EXPECT_EQ(p.command, CMD_IDLE) << i;
        EXPECT_EQ(p.x, r.x) << i;
        EXPECT_EQ(p.y, r.y) << i;
        EXPECT_EQ(p.w, r.w) << i;
        EXPECT_EQ(p.h, r.h) << i;
        EXPECT_EQ(p.end_a_x, r.ax) << i;
        EXPECT_EQ(p.end_a_y, r.ay) << i;
        EXPECT_EQ(p.end_b_x, r.bx) << i;
        EXPECT_EQ(p.end_b_y, r.by) << i;
        // Every paddle starts centred on its track.
        EXPECT_EQ(p.x + p.w * 0.5f, (r.ax + r.bx) * 0.5f) << i;
        EXPECT_EQ(p.y + p.h * 0.5f, (r.ay + r.by) * 0.5f) << i;
    }
}

}  // namespace
