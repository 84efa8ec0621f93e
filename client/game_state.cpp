// The world record's global pointer, the tick source, and the fresh world every client (and every test of
// one) starts from.
#include "game_state.h"

#include <string.h>

#include "court.h"

GameState* world = nullptr;
TickSource tick_source = SDL_GetTicks;

u32 now_ticks(void) { return tick_source(); }

InputBits input_bits(const GameState* state) {
    return (InputBits)(state->move_to_b | (state->move_to_a << 8));
}

void init_world(GameState* state) {
    memset(state, 0, sizeof(*state));
    state->frame_dt = 0.016f;
    build_court(state->court, state->bumpers, state->paddles);
    for (int i = 0; i < PADDLE_COUNT; ++i) state->anim_state[i] = ANIM_IDLE;
    state->local_slot = -1;
}
