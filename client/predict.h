// Client-side prediction, all of it: the frame step that moves our paddle from this frame's input, the
// others by their last command, runs the paddle animations and steps the balls; the input history it
// records; and the reconciliation that trims that history by a snapshot's acknowledgement and replays the
// rest. The moves themselves are the shared simulation (sim.h), the very code the server decides with.
#pragma once
#include "game_state.h"
#include "types.h"

// Milliseconds a paddle shows a start animation before it turns into the matching hold animation.
const u32 ANIM_HOLD_MS = 200;

// The move an input asks for: CMD_TO_B when the low byte (move_to_b) is set, else CMD_TO_A when the high
// byte (move_to_a) is, else CMD_IDLE. B wins when both are held, live and in replay alike.
i32 input_command(InputBits input);

// Appends {input_sequence, frame_dt, input_bits} to the input history; nothing when it holds MAX_HISTORY.
void record_input(GameState* state);

// Drops history entries up to `acked_sequence` (unsigned compare) from `world`'s history, in place, and
// replays the rest on `paddle` among the world's balls, oldest first.
void reconcile_local_paddle(Paddle& paddle, u32 acked_sequence);

// One drawn frame on `state` at tick `now`: records the input, moves the local paddle (slot 0 while
// local_slot is not 0..3) and the others by their command, runs the animation states, steps the balls
// and resolves ball contacts. Only the first MAX_BALLS balls are looked at.
void simulate_state(GameState* state, u32 now);

// simulate_state on `world` at now_ticks().
void simulate_frame(void);
