// The client's prediction: the frame step with its input history, paddle commands and animation states,
// whole frame steps over NaN, infinite, huge and piled-up balls (which must end, stay inside the ball array
// and leave the well-formed balls exactly as they would be without the malformed ones). The replay of the
// history runs through snapshot application and is tested with it in test_net.cpp.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "ball_fixture.h"
#include "game_state.h"
#include "predict.h"

namespace {

// ---- The frame step ----

u32 test_now = 0;
u32 test_ticks() {
    return test_now;
}

class SimFrame : public ::testing::Test {
protected:
    static GameState state;

    void SetUp() override {
        init_world(&state);
        world = &state;
        test_now = 1000;
        tick_source = test_ticks;
    }
    void TearDown() override {
        tick_source = SDL_GetTicks;
        world = nullptr;
    }
    void frame(u32 now, u8 to_b, u8 to_a) {
        test_now = now;
        state.move_to_b = to_b;
        state.move_to_a = to_a;
        simulate_frame();
    }
};
GameState SimFrame::state;

TEST_F(SimFrame, RecordsEveryFrameInTheHistoryUntilItHolds1024Entries) {
    struct Input {
        u8 to_b, to_a;
        u16 bits;
    } inputs[] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 256}, {1, 1, 257}};
    for (u32 k = 0; k < 4; k++) {
        state.input_sequence = 40 + k / 2;
        frame(1000 + 17 * k, inputs[k].to_b, inputs[k].to_a);
        EXPECT_EQ(state.history_count, k + 1);
        EXPECT_EQ(state.history_sequence[k], 40 + k / 2);
        EXPECT_EQ(state.history_dt[k], 0.016f);
        EXPECT_EQ(state.history_input[k], inputs[k].bits);
    }

    state.history_count = 1023;
    state.input_sequence = 99;
    frame(2000, 1, 0);
    EXPECT_EQ(state.history_count, 1024u);
    EXPECT_EQ(state.history_sequence[1023], 99u);
    EXPECT_EQ(state.history_input[1023], 1);

    f32 y = state.paddles[0].y;
    state.input_sequence = 100;
    frame(2017, 0, 1);
    EXPECT_EQ(state.history_count, 1024u) << "a full history records nothing more";
    EXPECT_EQ(state.history_sequence[1023], 99u);
    EXPECT_EQ(state.history_input[1023], 1);
    EXPECT_LT(state.paddles[0].y, y) << "the paddle still moves";
}

TEST_F(SimFrame, LocalPaddleFollowsTheInputAndTheOthersTheirCommands) {
    state.paddles[1].command = CMD_TO_A;
    state.paddles[2].command = CMD_IDLE;
    state.paddles[3].command = 7;
    const Paddle before = state.paddles[2];
    frame(1000, 1, 0);

    EXPECT_EQ(state.paddles[0].y, FRAME_STEP_DOWN) << "no slot yet: paddle 0 is ours";
    EXPECT_EQ(state.paddles[0].command, CMD_TO_B);
    EXPECT_EQ(state.anim_state[0], ANIM_B_START);
    EXPECT_EQ(state.paddles[1].x, FRAME_STEP_LEFT);
    EXPECT_EQ(state.paddles[1].command, CMD_TO_A);
    EXPECT_EQ(state.anim_state[1], ANIM_A_START);
    EXPECT_EQ(memcmp(&state.paddles[2], &before, sizeof(Paddle)), 0);
    EXPECT_EQ(state.anim_state[2], ANIM_IDLE);
    EXPECT_EQ(state.paddles[3].x, 580);
    EXPECT_EQ(state.paddles[3].command, 7) << "a remote command is never reset";
    EXPECT_EQ(state.anim_state[3], ANIM_IDLE);
}

TEST_F(SimFrame, AssignedSlotPicksTheLocalPaddleAndAnUnknownSlotMeansPaddleZero) {
    state.local_slot = 2;
    state.paddles[0].command = CMD_TO_B;
    frame(1000, 1, 0);
    EXPECT_EQ(state.paddles[2].y, FRAME_STEP_DOWN);
    EXPECT_EQ(state.paddles[2].command, CMD_TO_B);
    EXPECT_EQ(state.paddles[0].y, FRAME_STEP_DOWN) << "paddle 0 now follows its command";

    SetUp();
    state.local_slot = 9;
    state.paddles[0].command = CMD_TO_B;
    frame(1000, 0, 0);
    EXPECT_EQ(state.paddles[0].y, 300) << "slot 9 is no paddle: paddle 0 stays the local one";
    EXPECT_EQ(state.paddles[0].command, CMD_IDLE);
}

TEST_F(SimFrame, LocalCommandReflectsThisFramesInputAndBothHeldMeansTowardB) {
    state.paddles[0].command = CMD_TO_A;  // as a snapshot left it
    frame(1000, 0, 0);
    EXPECT_EQ(state.paddles[0].command, CMD_IDLE);
    EXPECT_EQ(state.paddles[0].y, 300);
    EXPECT_EQ(state.anim_state[0], ANIM_IDLE);

    frame(1017, 1, 1);
    EXPECT_EQ(state.paddles[0].command, CMD_TO_B);
    EXPECT_EQ(state.paddles[0].y, FRAME_STEP_DOWN);
    EXPECT_EQ(state.anim_state[0], ANIM_B_START);
}

TEST_F(SimFrame, AnimationStatesFollowTheRequestAndTheTicks) {
    struct Step {
        u32 now;
        u8 to_b, to_a;
        i32 want_state;
        u32 want_since;
    } steps[] = {
        {1000, 1, 0, ANIM_B_START, 1000},  // first frame of a request
        {1100, 1, 0, ANIM_B_START, 1000},
        {1200, 1, 0, ANIM_B_START, 1000},  // exactly 200 ms: not more than 200 yet
        {1201, 1, 0, ANIM_B_HOLD, 1000},
        {1300, 1, 0, ANIM_B_HOLD, 1000},
        {1317, 0, 0, ANIM_IDLE, 1000},  // release; since unchanged
        {1330, 1, 0, ANIM_B_START, 1330},
        {1340, 0, 0, ANIM_IDLE, 1330},
        {1350, 1, 0, ANIM_B_START, 1350},  // pressed again within 200 ms: a new start period
        {1551, 1, 0, ANIM_B_HOLD, 1350},
        {1568, 0, 1, ANIM_A_START, 1568},  // change of direction: the other start at once
        {1768, 0, 1, ANIM_A_START, 1568},
        {1769, 0, 1, ANIM_A_HOLD, 1568},
        {1786, 1, 1, ANIM_B_START, 1786},  // both held: the toward-B rule
        {4294967290u, 1, 0, ANIM_B_HOLD, 1786},
        {4294967291u, 0, 1, ANIM_A_START, 4294967291u},
        {4294967295u, 0, 1, ANIM_A_HOLD, 4294967291u},  // since + 200 wraps to 195: already below now
        {100, 0, 1, ANIM_A_HOLD, 4294967291u},
    };
    for (const Step& s : steps) {
        frame(s.now, s.to_b, s.to_a);
        EXPECT_EQ(state.anim_state[0], s.want_state) << "at " << s.now;
        EXPECT_EQ(state.anim_since[0], s.want_since) << "at " << s.now;
    }

    // A start period across the wrap of the tick count: 4294967200 + 200 wraps to 104.
    SetUp();
    frame(4294967200u, 1, 0);
    EXPECT_EQ(state.anim_state[0], ANIM_B_START);
    frame(104, 1, 0);
    EXPECT_EQ(state.anim_state[0], ANIM_B_START);
    frame(105, 1, 0);
    EXPECT_EQ(state.anim_state[0], ANIM_B_HOLD);
}

TEST_F(SimFrame, EachBallStateMovesItsOwnWay) {
    Ball free_ball = make_ball(BALL_FREE, 371, 91, 62.5f, -125);  // inside bumper 0: passes through
    free_ball.z = 1;
    free_ball.vz = 10;
    const Ball outside = make_ball(BALL_FREE, 1100, -50, 100, -100);
    const Ball held = make_ball(BALL_HELD, 500, 500, 62.5f, 62.5f);
    const Ball out = make_ball(BALL_OUT, 640, 500, 62.5f, 0);
    const Ball unknown = make_ball(-3, 700, 500, 62.5f, 0);
    const Ball live = make_ball(BALL_LIVE, 640, 360, 62.5f, 0);
    state.balls[0] = free_ball;
    state.balls[1] = outside;
    state.balls[2] = held;
    state.balls[3] = out;
    state.balls[4] = unknown;
    state.balls[5] = live;
    state.ball_count = 6;
    frame(1000, 0, 0);

    EXPECT_EQ(state.balls[0].x, 372);
    EXPECT_EQ(state.balls[0].y, 89);
    EXPECT_EQ(state.balls[0].z, 0x1.28f5c2p+0f);
    EXPECT_EQ(state.balls[1].x, 0x1.136666p+10f);
    EXPECT_EQ(state.balls[1].y, -0x1.9cccccp+5f);
    EXPECT_TRUE(same_bits(state.balls[2], held));
    EXPECT_TRUE(same_bits(state.balls[3], out));
    EXPECT_TRUE(same_bits(state.balls[4], unknown));
    EXPECT_EQ(state.balls[5].x, 641);
    EXPECT_EQ(state.balls[5].state, BALL_LIVE);
}

TEST_F(SimFrame, BallContactsAreResolvedAfterEveryBallHasStepped) {
    // The second ball steps from 621 to 620, touching the first at exactly 20 px: one push each way.
    state.balls[0] = make_ball(BALL_LIVE, 600, 360, 0, 0);
    state.balls[1] = make_ball(BALL_LIVE, 621, 360, -62.5f, 0);
    state.ball_count = 2;
    frame(1000, 0, 0);
    EXPECT_EQ(state.balls[0].x, 598);
    EXPECT_EQ(state.balls[0].vx, 0) << "a ball without speed keeps its zero velocity";
    EXPECT_EQ(state.balls[1].x, 622);
    EXPECT_EQ(state.balls[1].vx, 62.5f);
}

TEST_F(SimFrame, LiveBallAtTheCourtEdgeStaysPutWhileEveryStepWouldLeaveIt) {
    // Between the left paddle and bumper 0: 290 -> 282, then 274 would be outside the court.
    state.balls[0] = make_ball(BALL_LIVE, 290, 250, -500, 0);
    state.ball_count = 1;
    for (u32 k = 0; k < 5; k++) frame(1000 + 17 * k, 0, 0);
    EXPECT_EQ(state.balls[0].x, 282);
    EXPECT_EQ(state.balls[0].y, 250);
    EXPECT_EQ(state.balls[0].vx, -500);
    EXPECT_EQ(state.balls[0].state, BALL_LIVE);
}

// ---- Bad input through whole frame steps ----

u32 fixed_ticks() {
    return 5000;
}

// The world in the middle of guard bytes, so that any write past it shows.
struct GuardedWorld {
    u8 before[256];
    GameState state;
    u8 after[256];
};
GuardedWorld guarded;
GuardedWorld saved;

// A fresh world with two remote paddles and our own moving, so that paddle pushes take part.
void reset_world(GameState* state) {
    init_world(state);
    state->paddles[1].command = CMD_TO_A;
    state->paddles[3].command = CMD_TO_B;
    state->move_to_b = 1;
}

// Runs `frames` frame steps on the guarded world and checks that nothing but the fields a frame step owns
// changed: balls below MAX_BALLS, paddles, animation states and the input history.
void run_guarded_frames(u32 frames) {
    memset(guarded.before, 0xa5, sizeof(guarded.before));
    memset(guarded.after, 0xa5, sizeof(guarded.after));
    saved = guarded;
    world = &guarded.state;
    tick_source = fixed_ticks;
    for (u32 f = 0; f < frames; f++) simulate_frame();
    tick_source = SDL_GetTicks;
    world = nullptr;

    GameState& s = saved.state;
    const GameState& g = guarded.state;
    u32 stepped = g.ball_count < (u32)MAX_BALLS ? g.ball_count : (u32)MAX_BALLS;
    memcpy(s.balls, g.balls, sizeof(Ball) * stepped);
    memcpy(s.paddles, g.paddles, sizeof(s.paddles));
    memcpy(s.anim_state, g.anim_state, sizeof(s.anim_state));
    memcpy(s.anim_since, g.anim_since, sizeof(s.anim_since));
    s.history_count = g.history_count;
    memcpy(s.history_sequence, g.history_sequence, sizeof(s.history_sequence));
    memcpy(s.history_dt, g.history_dt, sizeof(s.history_dt));
    memcpy(s.history_input, g.history_input, sizeof(s.history_input));
    EXPECT_EQ(memcmp(&saved, &guarded, sizeof(GuardedWorld)), 0) << "a frame step wrote outside its fields";
}

// No live ball touches a live or held ball: what a completed ball-ball pass leaves.
void expect_no_contacts(const GameState& s) {
    for (u32 i = 0; i < s.ball_count; i++) {
        if (s.balls[i].state != BALL_LIVE) continue;
        for (u32 j = 0; j < s.ball_count; j++) {
            if (j == i || (s.balls[j].state != BALL_LIVE && s.balls[j].state != BALL_HELD)) continue;
            f32 dx = s.balls[j].x - s.balls[i].x;
            f32 dy = s.balls[j].y - s.balls[i].y;
            ASSERT_LT(s.balls[i].radius + s.balls[j].radius, sqrtf(dx * dx + dy * dy)) << i << " touches " << j;
        }
    }
}

TEST(SimBadInput, TwoHundredBallsAtOnePointAreSpreadUntilNoneTouches) {
    reset_world(&guarded.state);
    for (u32 i = 0; i < MAX_BALLS; i++) guarded.state.balls[i] = make_ball(BALL_LIVE, 640, 360, 0, 0);
    guarded.state.ball_count = MAX_BALLS;
    run_guarded_frames(1);
    expect_no_contacts(guarded.state);
}

struct BadScene {
    const char* name;
    Ball ball;  // every one of the 200 balls
    bool spread;
};

TEST(SimBadInput, EveryFrameStepEndsAndStaysInsideTheBallArray) {
    const f32 nan = NAN;
    const f32 inf = INFINITY;
    const BadScene scenes[] = {
        {"NaN everything", make_ball(BALL_LIVE, nan, nan, nan, nan, nan), false},
        {"NaN velocity", make_ball(BALL_LIVE, 640, 360, nan, nan), true},
        {"infinite centres", make_ball(BALL_LIVE, inf, -inf, 5, 5), false},
        {"infinite velocity", make_ball(BALL_LIVE, 640, 360, inf, -inf), true},
        {"huge velocity", make_ball(BALL_LIVE, 640, 360, 1e30f, 1e30f), true},
        {"infinite radius", make_ball(BALL_LIVE, 640, 360, 50, 0, inf), true},
        {"huge radius", make_ball(BALL_LIVE, 640, 360, 50, 0, 1e30f), true},
        {"huge negative radius", make_ball(BALL_LIVE, 640, 360, 50, 0, -1e30f), false},
        {"negative radius", make_ball(BALL_LIVE, 640, 360, 50, 0, -4), true},
        {"all at one far point", make_ball(BALL_LIVE, 1e9f, 1e9f, 50, 0), false},
        {"all at one far point, held and live", make_ball(BALL_HELD, -3e38f, 3e38f, 50, 0), false},
        {"state above 3", make_ball(17, 640, 360, 50, 0), false},
        {"negative state", make_ball(-2, 640, 360, 50, 0), false},
        {"free and far", make_ball(BALL_FREE, 3e38f, 3e38f, 1e38f, 1e38f), false},
    };
    Rng rng{99};
    for (const BadScene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        reset_world(&guarded.state);
        for (u32 i = 0; i < MAX_BALLS; i++) {
            Ball b = scene.ball;
            if (scene.spread) {
                b.x = rng.range(400, 880);
                b.y = rng.range(150, 570);
            }
            if (i % 2 && scene.ball.state == BALL_HELD) b.state = BALL_LIVE;
            guarded.state.balls[i] = b;
        }
        guarded.state.ball_count = MAX_BALLS;
        run_guarded_frames(3);
        if (scene.ball.radius == 10 && scene.spread) expect_no_contacts(guarded.state);
    }

    SCOPED_TRACE("a count beyond the array");
    reset_world(&guarded.state);
    for (u32 i = 0; i < MAX_BALLS; i++) guarded.state.balls[i] = make_ball(BALL_LIVE, 640, 360, 10, 0);
    guarded.state.ball_count = 1000;
    run_guarded_frames(2);
    EXPECT_EQ(guarded.state.ball_count, 1000u);
}

// Malformed balls that cannot reach any other ball (NaN or unbounded centres, NaN radii, unknown states)
// mixed into a random court change nothing for the others: every well-formed ball ends bit for bit as in
// the same court without them, frame after frame, paddle pushes and contacts included.
TEST(SimBadInput, MalformedBallsLeaveTheWellFormedOnesExactlyAsWithoutThem) {
    const f32 nan = NAN;
    const f32 inf = INFINITY;
    const Ball inert[] = {
        make_ball(BALL_LIVE, nan, 360, 10, 10),       make_ball(BALL_LIVE, 640, nan, 10, 10),
        make_ball(BALL_LIVE, inf, 360, -10, 0),       make_ball(BALL_HELD, -inf, inf, 0, 0),
        make_ball(BALL_LIVE, 1e30f, -1e30f, 5, 5),    make_ball(BALL_LIVE, 640, 360, 10, 10, nan),
        make_ball(BALL_HELD, 600, 300, nan, nan, nan), make_ball(9, 640, 360, 10, 10),
        make_ball(-1, 500, 500, 10, 10),              make_ball(BALL_LIVE, nan, nan, nan, nan, nan),
    };
    const u32 inert_kinds = sizeof(inert) / sizeof(inert[0]);
    static GameState clean;
    static GameState mixed;
    Rng rng{4242};
    for (u32 round = 0; round < 40; round++) {
        reset_world(&clean);
        u32 count = 20 + rng.below(120);
        for (u32 i = 0; i < count; i++) {
            u32 st = rng.below(10);
            i32 state = st < 7 ? BALL_LIVE : st < 9 ? BALL_HELD : BALL_FREE;
            clean.balls[i] = make_ball(state, rng.range(300, 980), rng.range(20, 700), rng.range(-400, 400),
                                       rng.range(-400, 400), rng.range(5, 15));
        }
        clean.ball_count = count;
        mixed = clean;
        u32 extra = MAX_BALLS - count < 40 ? MAX_BALLS - count : 40;
        mixed.ball_count = count + extra;
        i32 origin[MAX_BALLS];  // index in `clean`, or -1 for a malformed ball
        u32 next_clean = 0;
        u32 bad_left = extra;
        for (u32 k = 0; k < mixed.ball_count; k++) {
            u32 slots_left = mixed.ball_count - k;
            bool bad = bad_left > 0 && (bad_left == slots_left || rng.below(slots_left) < bad_left);
            if (bad) {
                mixed.balls[k] = inert[rng.below(inert_kinds)];
                origin[k] = -1;
                bad_left--;
            } else {
                mixed.balls[k] = clean.balls[next_clean];
                origin[k] = (i32)next_clean++;
            }
        }
        ASSERT_EQ(next_clean, count);

        for (u32 f = 0; f < 4; f++) {
            simulate_state(&clean, 5000 + 17 * f);
            simulate_state(&mixed, 5000 + 17 * f);
        }
        for (u32 k = 0; k < mixed.ball_count; k++) {
            if (origin[k] < 0) continue;
            ASSERT_TRUE(same_bits(mixed.balls[k], clean.balls[origin[k]])) << "round " << round << ", ball " << k;
        }
        for (u32 i = 0; i < PADDLE_COUNT; i++) {
            EXPECT_EQ(memcmp(&mixed.paddles[i], &clean.paddles[i], sizeof(Paddle)), 0);
        }
    }
}

}  // namespace
