// The shared simulation of paddles and balls: paddle moves along their tracks with the balls they push, and
// the live ball step with its bumper and paddle rebounds. Expected values are worked out by hand on inputs
// where f32 arithmetic is exact (steps of 1/64 s), or, for the real 0.016 s step, by separate exact f32
// arithmetic, quoted as hexadecimal literals.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "ball_fixture.h"
#include "court.h"
#include "sim.h"

namespace {

const f32 DT64 = 0.015625f;  // 1/64 s: paddle step 2.59375 px, back-off step 0.046875 px

// The match layout, written out from its table of numbers.
struct Layout {
    RectF court;
    Bumper bumpers[BUMPER_COUNT];
    Paddle paddles[PADDLE_COUNT];
};

Layout match_layout() {
    Layout l = {};
    l.court = {280, 0, 720, 720};
    l.bumpers[0] = {370, 90, 90};
    l.bumpers[1] = {910, 90, 90};
    l.bumpers[2] = {910, 630, 90};
    l.bumpers[3] = {370, 630, 90};
    l.paddles[0] = make_paddle(SIDE_LEFT, 350, 300, 40, 120, 370, 240, 370, 480);
    l.paddles[1] = make_paddle(SIDE_TOP, 580, 70, 120, 40, 520, 90, 760, 90);
    l.paddles[2] = make_paddle(SIDE_RIGHT, 890, 300, 40, 120, 910, 240, 910, 480);
    l.paddles[3] = make_paddle(SIDE_BOTTOM, 580, 610, 120, 40, 520, 630, 760, 630);
    return l;
}

// An empty layout for hand-built scenes: a large court, bumpers and paddles far out of the way.
Layout open_layout() {
    Layout l = {};
    l.court = {0, 0, 2000, 2000};
    for (u32 b = 0; b < BUMPER_COUNT; b++) l.bumpers[b] = {-5000, -5000, 1};
    for (u32 p = 0; p < PADDLE_COUNT; p++) l.paddles[p] = make_paddle(SIDE_LEFT, -9000, -9000, 1, 1, 0, 0, 0, 1);
    return l;
}

// ---- Paddle motion ----

struct PaddleCase {
    const char* name;
    u32 paddle;  // 0: left paddle, vertical track; 1: top paddle, horizontal track
    f32 x, y;    // corner before the move
    bool to_a;
    f32 dt;
    f32 want_x, want_y;
    bool want_end;
};

TEST(SimPaddleMotion, MovesAlongTheTrackAndStopsExactlyOnItsEnds) {
    const PaddleCase cases[] = {
        {"mid track toward A", 0, 350, 300, true, DT64, 350, 297.40625f, false},
        {"mid track toward B", 0, 350, 300, false, DT64, 350, 302.59375f, false},
        {"step past A stops on A", 0, 350, 181, true, DT64, 350, 180, true},
        {"step past B stops on B", 0, 350, 419, false, DT64, 350, 420, true},
        {"on A toward A stays on A", 0, 350, 180, true, DT64, 350, 180, true},
        {"centre beyond A, toward A: onto A at once", 0, 350, 140, true, DT64, 350, 180, true},
        {"centre beyond A, toward B: the normal step", 0, 350, 140, false, DT64, 350, 142.59375f, false},
        {"step landing exactly on A", 0, 350, 182.59375f, true, DT64, 350, 180, false},
        {"dt 0 mid track", 0, 350, 300, true, 0, 350, 300, false},
        {"dt 0 on end A", 0, 350, 180, true, 0, 350, 180, false},
        {"dt 0 on end A, toward B", 0, 350, 180, false, 0, 350, 180, false},
        {"top paddle toward B", 1, 580, 70, false, DT64, 582.59375f, 70, false},
        {"top paddle toward A", 1, 580, 70, true, DT64, 577.40625f, 70, false},
        {"top paddle past B stops on B", 1, 698, 70, false, DT64, 700, 70, true},
        {"frame step 0.016 toward B", 0, 350, 300, false, 0.016f, 350, FRAME_STEP_DOWN, false},
        {"frame step 0.016 top toward A", 1, 580, 70, true, 0.016f, FRAME_STEP_LEFT, 70, false},
    };
    const Layout layout = match_layout();
    for (const PaddleCase& c : cases) {
        SCOPED_TRACE(c.name);
        Paddle paddle = layout.paddles[c.paddle];
        paddle.x = c.x;
        paddle.y = c.y;
        Paddle want = paddle;
        want.x = c.want_x;
        want.y = c.want_y;
        want.command = c.to_a ? CMD_TO_A : CMD_TO_B;
        bool end = c.to_a ? move_paddle_to_a(paddle, c.dt, nullptr, 0) : move_paddle_to_b(paddle, c.dt, nullptr, 0);
        EXPECT_EQ(end, c.want_end);
        EXPECT_EQ(paddle.x, want.x);
        EXPECT_EQ(paddle.y, want.y);
        EXPECT_EQ(memcmp(&paddle, &want, sizeof(Paddle)), 0) << "only x, y and command may change";
    }
}

struct PushCase {
    const char* name;
    i32 state;
    f32 x, y;
    f32 want_x, want_y;
    f32 radius = 10;
};

// The left paddle steps toward A from (350, 300) to (350, 297.40625): with r = 10 its grown box is
// x 340..400, y 287.40625..427.40625, and a pushed ball moves by the step (0, -2.59375). With r = 10.3 the
// far bounds, rounded as (px - r) + (w + 2r), are 0x1.904ccep+8 and 0x1.abb4cep+8; summed as px + w + r
// they would come out one unit lower.
TEST(SimPaddleMotion, PushesLiveBallsInsideTheGrownBoxByTheFullStep) {
    const PushCase cases[] = {
        {"left bound", BALL_LIVE, 340, 360, 340, 357.40625f},
        {"a hair left of it", BALL_LIVE, nextafterf(340, 0), 360, nextafterf(340, 0), 360},
        {"right bound", BALL_LIVE, 400, 360, 400, 357.40625f},
        {"a hair right of it", BALL_LIVE, nextafterf(400, 500), 360, nextafterf(400, 500), 360},
        {"top bound", BALL_LIVE, 370, 287.40625f, 370, 284.8125f},
        {"a hair above it", BALL_LIVE, 370, nextafterf(287.40625f, 0), 370, nextafterf(287.40625f, 0)},
        {"bottom bound", BALL_LIVE, 370, 427.40625f, 370, 424.8125f},
        {"a hair below it", BALL_LIVE, 370, nextafterf(427.40625f, 500), 370, nextafterf(427.40625f, 500)},
        {"box corner, outside the rounded shape", BALL_LIVE, 340, 287.40625f, 340, 284.8125f},
        {"free ball inside", BALL_FREE, 370, 360, 370, 360},
        {"held ball inside", BALL_HELD, 370, 360, 370, 360},
        {"out ball inside", BALL_OUT, 370, 360, 370, 360},
        {"unknown state inside", 9, 370, 360, 370, 360},
        {"right bound, r 10.3", BALL_LIVE, 0x1.904ccep+8f, 360, 0x1.904ccep+8f, 357.40625f, 10.3f},
        {"a hair right of it, r 10.3", BALL_LIVE, 0x1.904cd0p+8f, 360, 0x1.904cd0p+8f, 360, 10.3f},
        {"bottom bound, r 10.3", BALL_LIVE, 370, 0x1.abb4cep+8f, 370, 0x1.a91ccep+8f, 10.3f},
        {"a hair below it, r 10.3", BALL_LIVE, 370, 0x1.abb4d0p+8f, 370, 0x1.abb4d0p+8f, 10.3f},
    };
    const u32 n = sizeof(cases) / sizeof(cases[0]);
    Ball balls[n + 1];
    for (u32 i = 0; i < n; i++) {
        balls[i] = make_ball(cases[i].state, cases[i].x, cases[i].y, 30, -40, cases[i].radius);
    }
    balls[n] = make_ball(BALL_LIVE, 370, 360, 0, 0);  // past `count`: never looked at

    Paddle paddle = match_layout().paddles[0];
    EXPECT_FALSE(move_paddle_to_a(paddle, DT64, balls, n));
    EXPECT_EQ(paddle.y, 297.40625f);
    for (u32 i = 0; i < n; i++) {
        SCOPED_TRACE(cases[i].name);
        Ball want = make_ball(cases[i].state, cases[i].want_x, cases[i].want_y, 30, -40,
                              cases[i].radius);
        EXPECT_EQ(balls[i].x, want.x);
        EXPECT_EQ(balls[i].y, want.y);
        EXPECT_TRUE(same_bits(balls[i], want)) << "only x and y of a pushed ball change";
    }
    EXPECT_EQ(balls[n].y, 360);
}

TEST(SimPaddleMotion, PaddleStoppedOnItsEndStillPushesByTheFullStepEveryCall) {
    Paddle paddle = match_layout().paddles[0];
    paddle.y = 180;  // centre on end A; grown box y 170..310
    Ball balls[2] = {make_ball(BALL_LIVE, 370, 300, 0, 0), make_ball(BALL_LIVE, 370, 171, 0, 0)};
    const f32 deep[3] = {297.40625f, 294.8125f, 292.21875f};
    const f32 edge[3] = {168.40625f, 168.40625f, 168.40625f};  // leaves the box after one push
    for (u32 call = 0; call < 3; call++) {
        EXPECT_TRUE(move_paddle_to_a(paddle, DT64, balls, 2));
        EXPECT_EQ(paddle.y, 180);
        EXPECT_EQ(paddle.command, CMD_TO_A);
        EXPECT_EQ(balls[0].y, deep[call]) << "call " << call;
        EXPECT_EQ(balls[1].y, edge[call]) << "call " << call;
    }
}

TEST(SimPaddleMotion, TrackWithCoincidentEndsPutsTheCentreOnThatPointAndPushesNothing) {
    Paddle paddle = make_paddle(SIDE_LEFT, 350, 250, 40, 120, 370, 360, 370, 360);
    Ball ball = make_ball(BALL_LIVE, 370, 300, 0, 0);
    EXPECT_TRUE(move_paddle_to_b(paddle, DT64, &ball, 1));
    EXPECT_EQ(paddle.x, 350);
    EXPECT_EQ(paddle.y, 300);
    EXPECT_EQ(paddle.command, CMD_TO_B);
    EXPECT_EQ(ball.x, 370);
    EXPECT_EQ(ball.y, 300);
}

// ---- Live ball step ----

struct StepCase {
    const char* name;
    Ball ball;
    bool want_stored;
    f32 want_x, want_y, want_z;
    f32 want_vx, want_vy;
    i32 want_state;
};

void run_step_cases(const Layout& layout, const StepCase* cases, u32 n, f32 dt) {
    for (u32 i = 0; i < n; i++) {
        const StepCase& c = cases[i];
        SCOPED_TRACE(c.name);
        Ball sentinel;
        memset(&sentinel, 0x5a, sizeof(sentinel));
        Ball destination = sentinel;
        bool stored = step_live_ball(layout.court, dt, layout.bumpers, layout.paddles, c.ball, destination);
        EXPECT_EQ(stored, c.want_stored);
        if (!c.want_stored) {
            EXPECT_TRUE(same_bits(destination, sentinel)) << "an abandoned step stores nothing";
            continue;
        }
        Ball want = c.ball;
        want.x = c.want_x;
        want.y = c.want_y;
        want.z = c.want_z;
        want.vx = c.want_vx;
        want.vy = c.want_vy;
        want.state = c.want_state;
        EXPECT_EQ(destination.x, want.x);
        EXPECT_EQ(destination.y, want.y);
        EXPECT_EQ(destination.z, want.z);
        EXPECT_EQ(destination.vx, want.vx);
        EXPECT_EQ(destination.vy, want.vy);
        EXPECT_EQ(destination.state, want.state);
        EXPECT_TRUE(same_bits(destination, want)) << "vz, radius and colour are carried through";
    }
}

// Steps of 1/64 s: a ball at 64 px/s moves 1 px, backs off 0.046875 px per step; z 5 moves to 5.5.
TEST(SimBallStep, BumpersPaddleFacesAndTheCourtEdge) {
    const StepCase cases[] = {
        {"open court", make_ball(BALL_LIVE, 640, 360, 64, -128), true, 641, 358, 5.5f, 64, -128, BALL_LIVE},
        {"bumper straight on at exactly R + r", make_ball(BALL_LIVE, 471, 90, -64, 0), true, 471, 90, 5, 64, 0,
         BALL_LIVE},
        {"a hair beyond R + r", make_ball(BALL_LIVE, nextafterf(471, 500), 90, -64, 0), true,
         nextafterf(470, 500), 90, 5.5f, -64, 0, BALL_LIVE},
        {"bumper from above, straight back", make_ball(BALL_LIVE, 370, 529, 0, 64), true, 370, 529, 5, 0, -64,
         BALL_LIVE},
        {"left paddle face", make_ball(BALL_LIVE, 401, 360, -64, 0), true, 401, 360, 5, 64, 0, BALL_LIVE},
        {"left paddle face, slanting", make_ball(BALL_LIVE, 400.75f, 360, -48, 64), true, 400.75f, 360, 5, 48, 64,
         BALL_LIVE},
        {"right paddle face", make_ball(BALL_LIVE, 879, 360, 64, 0), true, 879, 360, 5, -64, 0, BALL_LIVE},
        {"top paddle face", make_ball(BALL_LIVE, 640, 121, 0, -64), true, 640, 121, 5, 0, 64, BALL_LIVE},
        {"bottom paddle face", make_ball(BALL_LIVE, 640, 599, 0, 64), true, 640, 599, 5, 0, -64, BALL_LIVE},
        {"side paddle met on its end", make_ball(BALL_LIVE, 370, 289, 0, 64), true, 370, 289, 5, 0, 64, BALL_OUT},
        {"side paddle end, slanting toward the face", make_ball(BALL_LIVE, 376, 290, -64, 64), true, 376, 290, 5,
         -64, 64, BALL_OUT},
        {"inside the box moving away: backed out behind the face", make_ball(BALL_LIVE, 395, 360, 64, 0), true,
         395, 360, 5, 64, 0, BALL_OUT},
        {"left court edge reached exactly", make_ball(BALL_LIVE, 281, 250, -64, 0), true, 280, 250, 5.5f, -64, 0,
         BALL_LIVE},
        {"past the left court edge", make_ball(BALL_LIVE, 280.5f, 250, -64, 0), false, 0, 0, 0, 0, 0, 0},
        {"right court edge reached exactly", make_ball(BALL_LIVE, 999, 250, 64, 0), true, 1000, 250, 5.5f, 64, 0,
         BALL_LIVE},
        {"past the right court edge", make_ball(BALL_LIVE, 999.5f, 250, 64, 0), false, 0, 0, 0, 0, 0, 0},
        {"past the top court edge", make_ball(BALL_LIVE, 640, 0.5f, 0, -64), false, 0, 0, 0, 0, 0, 0},
        {"past the bottom court edge", make_ball(BALL_LIVE, 640, 719.5f, 0, 64), false, 0, 0, 0, 0, 0, 0},
        {"NaN velocity: the centre is nowhere", make_ball(BALL_LIVE, 640, 360, NAN, 0), false, 0, 0, 0, 0, 0, 0},
        {"no speed in the open", make_ball(BALL_LIVE, 640, 360, 0, 0), true, 640, 360, 5.5f, 0, 0, BALL_LIVE},
        {"no speed touching a bumper", make_ball(BALL_LIVE, 470, 90, 0, 0), false, 0, 0, 0, 0, 0, 0},
        {"no speed in a paddle box", make_ball(BALL_LIVE, 395, 360, 0, 0), false, 0, 0, 0, 0, 0, 0},
    };
    run_step_cases(match_layout(), cases, sizeof(cases) / sizeof(cases[0]), DT64);
}

// A ball 100 px/frame fast overlaps a bumper by 10 px, backs off 214 steps to x 470.03125 and is carried
// forward by the 10.03125 px backed off to 480.0625, inside a right-side paddle's box (x from 480) that
// neither its old nor its tentative centre touches. The paddle backs it off along the new direction to
// 479.96875 and turns it back: both rebounds, position unchanged.
TEST(SimBallStep, PaddleTestsUseTheCarriedForwardPositionAfterABumperRebound) {
    Layout layout = open_layout();
    layout.court = {280, 0, 720, 720};
    layout.bumpers[0] = {370, 90, 90};
    layout.paddles[2] = make_paddle(SIDE_RIGHT, 490, 60, 40, 60, 0, 0, 0, 1);
    const StepCase cases[] = {
        {"bumper then right paddle", make_ball(BALL_LIVE, 560, 90, -6400, 0), true, 560, 90, 5, -6400, 0,
         BALL_LIVE},
    };
    run_step_cases(layout, cases, 1, DT64);
}

TEST(SimBallStep, OnlyTheLowerIndexedOfTwoTouchedPaddlesCounts) {
    // The left paddle would rebound the ball; a bottom-side paddle overlapping it would send it out.
    const Paddle left = make_paddle(SIDE_LEFT, 350, 300, 40, 120, 0, 0, 0, 1);
    const Paddle bottom = make_paddle(SIDE_BOTTOM, 380, 350, 40, 20, 0, 0, 0, 1);
    const Ball ball = make_ball(BALL_LIVE, 401, 360, -64, 0);

    Layout layout = open_layout();
    layout.paddles[1] = left;
    layout.paddles[2] = bottom;
    const StepCase left_first[] = {{"left paddle first", ball, true, 401, 360, 5, 64, 0, BALL_LIVE}};
    run_step_cases(layout, left_first, 1, DT64);

    layout.paddles[1] = bottom;
    layout.paddles[2] = left;
    const StepCase bottom_first[] = {{"bottom paddle first", ball, true, 401, 360, 5, -64, 0, BALL_OUT}};
    run_step_cases(layout, bottom_first, 1, DT64);
}

// Back-offs of 0.046875 px: the ball must come clear within 4,999 steps; needing the 5,000th abandons.
TEST(SimBallStep, BackOffLimitAbandonsTheStepAtTheFiveThousandthStep) {
    Layout layout = open_layout();
    layout.bumpers[0] = {500, 500, 190};  // reach 200 with r = 10
    // Bumper: tentative x 465.71875 is clear at 700.046875 after 4,999 steps; 465.671875 needs 5,000.
    // Paddle: box from x 290; tentative 524.28125 is clear after 4,999 steps; 524.328125 needs 5,000.
    layout.paddles[3] = make_paddle(SIDE_RIGHT, 300, 900, 400, 200, 0, 0, 0, 1);
    const StepCase cases[] = {
        {"bumper, 4999 steps", make_ball(BALL_LIVE, 466.71875f, 500, -64, 0), true, 466.71875f, 500, 5, 64, 0,
         BALL_LIVE},
        {"bumper, 5000 steps", make_ball(BALL_LIVE, 466.671875f, 500, -64, 0), false, 0, 0, 0, 0, 0, 0},
        {"paddle, 4999 steps", make_ball(BALL_LIVE, 523.28125f, 1000, 64, 0), true, 523.28125f, 1000, 5, -64, 0,
         BALL_LIVE},
        {"paddle, 5000 steps", make_ball(BALL_LIVE, 523.328125f, 1000, 64, 0), false, 0, 0, 0, 0, 0, 0},
    };
    run_step_cases(layout, cases, sizeof(cases) / sizeof(cases[0]), DT64);
}

TEST(SimBallStep, PaddleSideOutsideTheFourSidesNeverRebounds) {
    Layout layout = match_layout();
    layout.paddles[0].side = 7;
    const StepCase cases[] = {
        {"face of a paddle with side 7", make_ball(BALL_LIVE, 401, 360, -64, 0), true, 401, 360, 5, -64, 0,
         BALL_OUT},
    };
    run_step_cases(layout, cases, 1, DT64);
}

}  // namespace
