// Prediction. The frame step and the replay move paddles only through the shared simulation, with the
// same step and the same input rule (input_command), so a replay over the server's position ends where
// live prediction would have put the paddle. The history is three parallel arrays, trimmed in place front
// to back.
#include "predict.h"

#include "sim.h"

i32 input_command(InputBits input) {
    if ((input & 0xFF) != 0) return CMD_TO_B;
    if (input > 255) return CMD_TO_A;
    return CMD_IDLE;
}

void record_input(GameState* state) {
    if (state->history_count >= MAX_HISTORY) return;
    u32 h = state->history_count;
    state->history_dt[h] = state->frame_dt;
    state->history_sequence[h] = state->input_sequence;
    state->history_input[h] = input_bits(state);
    state->history_count = h + 1;
}

void reconcile_local_paddle(Paddle& paddle, u32 acked_sequence) {
    GameState* state = world;
    u32 count = state->history_count;
    if (count == 0) return;
    u32 k = 0;
    while (k < count && state->history_sequence[k] <= acked_sequence) ++k;
    for (u32 j = k; j < count; ++j) {
        state->history_sequence[j - k] = state->history_sequence[j];
        state->history_dt[j - k] = state->history_dt[j];
        state->history_input[j - k] = state->history_input[j];
    }
    count -= k;
    state->history_count = count;
    for (u32 j = 0; j < count; ++j) {
        i32 command = input_command(state->history_input[j]);
        if (command == CMD_TO_B) {
            move_paddle_to_b(paddle, state->history_dt[j], state->balls, state->ball_count);
        } else if (command == CMD_TO_A) {
            move_paddle_to_a(paddle, state->history_dt[j], state->balls, state->ball_count);
        }
    }
}

// Start state on the first frame of a request, hold state once more than ANIM_HOLD_MS have passed.
static void animate_move(GameState* state, u32 index, i32 start, i32 hold, u32 now) {
    i32& anim = state->anim_state[index];
    if (anim == start) {
        if (state->anim_since[index] + ANIM_HOLD_MS < now) anim = hold;
    } else if (anim != hold) {
        state->anim_since[index] = now;
        anim = start;
    }
}

// One frame of paddle i moving by `command` (anything but CMD_TO_B or CMD_TO_A stands still), with its
// animation rule; the paddle is worked on as a copy and written back whole.
static void step_paddle(GameState* state, u32 i, i32 command, f32 dt, Ball* balls, u32 count, u32 now) {
    Paddle paddle = state->paddles[i];
    if (command == CMD_TO_B) {
        move_paddle_to_b(paddle, dt, balls, count);
        animate_move(state, i, ANIM_B_START, ANIM_B_HOLD, now);
    } else if (command == CMD_TO_A) {
        move_paddle_to_a(paddle, dt, balls, count);
        animate_move(state, i, ANIM_A_START, ANIM_A_HOLD, now);
    } else {
        state->anim_state[i] = ANIM_IDLE;
    }
    state->paddles[i] = paddle;
}

void simulate_state(GameState* state, u32 now) {
    u32 local = 0;
    if (state->local_slot >= 0 && state->local_slot < PADDLE_COUNT) local = (u32)state->local_slot;
    f32 dt = state->frame_dt;
    u32 count = state->ball_count < (u32)MAX_BALLS ? state->ball_count : (u32)MAX_BALLS;
    Ball* balls = state->balls;

    record_input(state);

    // The local paddle follows this frame's input (B wins when both are held); the others keep moving by
    // the last command the server reported, which is never reset here.
    state->paddles[local].command = CMD_IDLE;
    step_paddle(state, local, input_command(input_bits(state)), dt, balls, count, now);
    for (u32 i = 0; i < PADDLE_COUNT; i++) {
        if (i != local) step_paddle(state, i, state->paddles[i].command, dt, balls, count, now);
    }

    for (u32 i = 0; i < count; i++) {
        Ball& ball = balls[i];
        if (ball.state == BALL_FREE) {
            ball.x = ball.vx * dt + ball.x;
            ball.y = ball.vy * dt + ball.y;
            ball.z = ball.vz * dt + ball.z;
        } else if (ball.state == BALL_LIVE) {
            step_live_ball(state->court, dt, state->bumpers, state->paddles, ball, ball);
        }
    }

    collide_balls(balls, count);
}

void simulate_frame(void) {
    simulate_state(world, now_ticks());
}
