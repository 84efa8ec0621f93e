// Startup, the first-frame setup and the frame loop. Nothing is torn down on the way out: window, SDL, the
// networking library and the arena all live until the process ends. Pacing is an unsigned 32-bit compare
// of the stamp taken after the last present with the current tick count; between iterations the loop
// sleeps in short slices while nothing is due, so an idle client costs next to nothing and events are
// still read only in drawn frames.
#include "main.h"

#include <stdio.h>
#include <time.h>

#include "endpoint.h"
#include "fake_network_env.h"
#include "game_state.h"
#include "input.h"
#include "log.h"
#include "net.h"
#include "predict.h"
#include "render.h"

enum : u32 { MAIN_ARENA_CAPACITY = 5 * 1024 * 1024 };

static const char* const TEXTURE_PATHS[TEXTURE_COUNT] = {
    "assets/textures/Tarnwick.png",   "assets/textures/GreenBoat.png", "assets/textures/PuffinRed.png",
    "assets/textures/YellowBoat.png", "assets/textures/PuffinBlue.png", "assets/textures/FontSmall.png",
    "assets/textures/FontLarge.png",
};

bool setup_world(SDL_Window* window, MemoryArena* arena) {
    GameState* state = (GameState*)arena_push(arena, sizeof(GameState));
    if (!state) return false;  // the arena has logged why; nothing can run without a world
    world = state;
    init_world(state);

    for (int i = 0; i < TEXTURE_COUNT; ++i) {
        if (!load_texture(&state->textures[i], string_ref(TEXTURE_PATHS[i]))) return false;
    }

    int joysticks = SDL_NumJoysticks();
    for (int i = 0; i < joysticks; ++i) {
        if (SDL_IsGameController(i)) {
            state->controller = SDL_GameControllerOpen(i);
            break;
        }
    }

    state->screen = SDL_GetWindowSurface(window);
    if (!connect_to_server()) return false;

    state->initialized = 1;
    return true;
}

// The pacing rule: a frame is drawn once more than FRAME_PACING_MS passed since the last present.
static bool frame_due(const GameState* state, u32 now) { return !(state->last_frame_ticks + FRAME_PACING_MS >= now); }

bool game_frame(SDL_Window* window, MemoryArena* arena) {
    world = (GameState*)arena->base;
    if (!world->initialized && !setup_world(window, arena)) return false;

    send_input();
    receive_messages();

    if (!frame_due(world, now_ticks())) return true;

    if (!drain_events(window)) return false;
    simulate_frame();
    draw_frame(window);
    world->last_frame_ticks = now_ticks();
    return true;
}

bool work_due(const GameState* state, u32 now) {
    return frame_due(state, now) || input_due(state, now) || rejoin_due(state, now);
}

static void rest(void) {
    timespec pause = {0, (long)IDLE_SLICE_US * 1000};
    nanosleep(&pause, nullptr);
}

extern "C" int SDL_main(int argc, char* argv[]) {
    char error[256];
    switch (parse_client_args(argc, argv, &server_endpoint, error, sizeof error)) {
    case ARGS_HELP:
        fputs(client_usage(), stdout);
        return 0;
    case ARGS_INVALID:
        log_message(ERROR, "%s\n", error);
        return 2;
    case ARGS_RUN:
        break;
    }
    log_message(INFO, "Stating client\n");
    apply_fake_network_from_environment();
    if (SDL_Init(SDL_INIT_EVERYTHING) != 0) {
        log_message(ERROR, "Unable to initialize SDL\n");
        return 1;
    }
    SDL_JoystickEventState(SDL_ENABLE);
    // Optional: a missing or unreadable mapping file simply adds no mappings.
    SDL_GameControllerAddMappingsFromRW(SDL_RWFromFile("gamecontrollerdb.txt", "rb"), 1);

    SDL_Window* window = SDL_CreateWindow("Wendle", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          WINDOW_WIDTH, WINDOW_HEIGHT, 0);
    if (!window) {
        log_message(ERROR, "Unable to create SDL window\n");
        return 1;
    }

    MemoryArena arena = {};
    if (!arena_init(&arena, string_ref("main_memory"), MAIN_ARENA_CAPACITY, true)) return 1;

    while (game_frame(window, &arena)) {
        if (!work_due(world, now_ticks())) rest();
    }
    // The loop ends on a quit request or a failed first frame; a script must be able to tell them apart.
    return world && world->initialized ? 0 : 1;
}
