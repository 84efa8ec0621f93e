// Feeds arbitrary server messages to the client's receive handling, then runs a frame's simulation and
// drawing (the court and the margin text) over whatever they left in the world. Snapshots, slot and score
// messages are the sizes that reach deeper, so the first byte of an input can stretch the rest to exactly
// 9,656, 4 or 20 bytes.
#include <SDL.h>
#include <stdint.h>
#include <string.h>

#include "game_state.h"
#include "net.h"
#include "predict.h"
#include "render.h"

static GameState state;
static SDL_Surface* screen;

static void reset_world(u8 setup) {
    init_world(&state);
    state.initialized = 1;
    state.local_slot = (i32)(setup % 5) - 1;  // -1..3
    // Some unacknowledged input for the replay to chew on.
    state.history_count = (setup & 0x80) ? MAX_HISTORY : (u32)(setup & 0x7F);
    for (u32 i = 0; i < state.history_count; ++i) {
        state.history_sequence[i] = i / 3;
        state.history_dt[i] = 0.016f;
        state.history_input[i] = (u16)((i % 4 == 0) ? 257 : (i % 4 == 1) ? 256 : (i % 4 == 2) ? 1 : 0);
    }
    state.screen = screen;
    world = &state;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!screen) screen = SDL_CreateRGBSurfaceWithFormat(0, 1280, 720, 32, SDL_PIXELFORMAT_RGB888);
    if (size < 2) return 0;
    reset_world(data[1]);
    u8 mode = data[0] % 4;
    const u8* payload = data + 2;
    size_t length = size - 2;

    static u8 message[SNAPSHOT_MESSAGE_SIZE + 1];
    const u32 sizes[4] = {(u32)length, SNAPSHOT_MESSAGE_SIZE, SLOT_MESSAGE_SIZE, SCORE_MESSAGE_SIZE};
    u32 message_size = sizes[mode];
    if (mode == 0 && length > sizeof message - 1) message_size = sizeof message - 1;
    memset(message, 0, sizeof message);
    memcpy(message + 1, payload, length < message_size ? length : message_size);
    handle_message(message + 1, message_size);  // one byte off alignment, as a library buffer may be

    simulate_state(&state, 1000);
    simulate_state(&state, 1017);
    compose_frame(&state);
    return 0;
}
