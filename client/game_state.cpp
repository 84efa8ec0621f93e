// The world record's global pointer, the tick source, and the first-frame setup that builds the world in
// place. The court layout is derived from the court rectangle and a few constants, in f32 exactly as the
// server derives it, so both sides agree on every bumper and paddle track to the bit.
#include "game_state.h"

#include "log.h"
#include "net.h"
#include "render.h"

GameState* world = nullptr;
TickSource tick_source = SDL_GetTicks;

u32 now_ticks(void) { return tick_source(); }

InputBits input_bits(const GameState* state) {
    return (InputBits)(state->move_to_b | (state->move_to_a << 8));
}

static const char* const TEXTURE_PATHS[TEXTURE_COUNT] = {
    "assets/textures/Tarnwick.png",   "assets/textures/GreenBoat.png", "assets/textures/PuffinRed.png",
    "assets/textures/YellowBoat.png", "assets/textures/PuffinBlue.png",
};

static Paddle make_paddle(i32 side, f32 x, f32 y, f32 w, f32 h, f32 ax, f32 ay, f32 bx, f32 by) {
    Paddle p = {};
    p.side = side;
    p.x = x;
    p.y = y;
    p.w = w;
    p.h = h;
    p.end_a_x = ax;
    p.end_a_y = ay;
    p.end_b_x = bx;
    p.end_b_y = by;
    return p;
}

void build_court(GameState* state) {
    const f32 inset = 90.0f;      // bumper radius, and the paddle lines' distance from the court edges
    const f32 corner = 180.0f;    // where a track's reach ends, measured from the corner
    const f32 half_long = 60.0f;  // half a paddle's length
    const f32 half_short = 20.0f; // half a paddle's thickness
    RectF c = {280.0f, 0.0f, 720.0f, 720.0f};
    state->court = c;

    state->bumpers[0] = {c.x + inset, c.y + inset, inset};
    state->bumpers[1] = {c.x + c.w - inset, c.y + inset, inset};
    state->bumpers[2] = {c.x + c.w - inset, c.y + c.h - inset, inset};
    state->bumpers[3] = {c.x + inset, c.y + c.h - inset, inset};

    const f32 long_side = half_long + half_long, short_side = half_short + half_short;
    state->paddles[0] = make_paddle(SIDE_LEFT, c.x + inset - half_short, c.h * 0.5f + c.y - half_long,
                                    short_side, long_side, c.x + inset, c.y + corner + half_long, c.x + inset,
                                    c.y + c.h - corner - half_long);
    state->paddles[1] = make_paddle(SIDE_TOP, c.w * 0.5f + c.x - half_long, c.y + inset - half_short, long_side,
                                    short_side, c.x + corner + half_long, c.y + inset,
                                    c.x + c.w - corner - half_long, c.y + inset);
    state->paddles[2] = make_paddle(SIDE_RIGHT, c.x + c.w - inset - half_short, c.h * 0.5f + c.y - half_long,
                                    short_side, long_side, c.x + c.w - inset, c.y + corner + half_long,
                                    c.x + c.w - inset, c.y + c.h - corner - half_long);
    state->paddles[3] = make_paddle(SIDE_BOTTOM, c.w * 0.5f + c.x - half_long, c.y + c.h - inset - half_short,
                                    long_side, short_side, c.x + corner + half_long, c.y + c.h - inset,
                                    c.x + c.w - corner - half_long, c.y + c.h - inset);
}

bool setup_world(SDL_Window* window, MemoryArena* arena) {
    GameState* state = (GameState*)arena_push(arena, sizeof(GameState));
    if (!state) return false;  // the arena has logged why; nothing can run without a world
    world = state;

    state->frame_dt = 0.016f;
    state->last_frame_ticks = 0;
    build_court(state);

    for (int i = 0; i < TEXTURE_COUNT; ++i) {
        if (!load_texture(&state->textures[i], string_ref(TEXTURE_PATHS[i]))) return false;
    }
    for (int i = 0; i < PADDLE_COUNT; ++i) state->anim_state[i] = ANIM_IDLE;

    int joysticks = SDL_NumJoysticks();
    for (int i = 0; i < joysticks; ++i) {
        if (SDL_IsGameController(i)) {
            state->controller = SDL_GameControllerOpen(i);
            break;
        }
    }

    state->screen = SDL_GetWindowSurface(window);
    if (!connect_to_server()) return false;

    state->input_sequence = 0;
    state->local_slot = -1;
    state->last_send_ticks = 0;
    state->initialized = 1;
    return true;
}
