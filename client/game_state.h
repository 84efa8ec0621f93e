// The one record that holds everything the client knows, and its first-frame setup.
// GameState lives at the start of the memory arena and is reached through the global `world` pointer;
// every other area reads and writes its fields directly. Parts of the world that the server shares with
// us (court, bumpers, paddle tracks) are built here from a handful of constants, not received.
#pragma once
#include <SDL.h>

#include "arena.h"
#include "gns.h"
#include "types.h"

enum { MAX_BALLS = 200, MAX_HISTORY = 1024, PADDLE_COUNT = 4, BUMPER_COUNT = 4, TEXTURE_COUNT = 5 };

enum Side : i32 { SIDE_BOTTOM = 0, SIDE_LEFT = 1, SIDE_TOP = 2, SIDE_RIGHT = 3 };
enum PaddleCommand : i32 { CMD_IDLE = 0, CMD_TO_B = 1, CMD_TO_A = 2 };
enum BallState : i32 { BALL_FREE = 0, BALL_HELD = 1, BALL_LIVE = 2, BALL_OUT = 3 };
enum AnimState : i32 { ANIM_A_HOLD = 0, ANIM_A_START = 1, ANIM_IDLE = 2, ANIM_B_START = 3, ANIM_B_HOLD = 4 };

// The two input bytes read together: low byte move_to_b, high byte move_to_a (257 with both held).
typedef u16 InputBits;

struct RectF {
    f32 x, y, w, h;  // top-left corner and size, window pixels
};

struct Bumper {
    f32 x, y, radius;  // a circle that balls rebound from
};

struct Texture {
    i32 width, height;
    SDL_Surface* surface;  // wraps the decoder's pixels; never freed
};

struct Paddle {
    i32 side;              // Side: which court edge it guards
    i32 command;           // PaddleCommand: current movement
    f32 x, y;              // top-left corner
    f32 w, h;              // 40 x 120 at the sides, 120 x 40 at top and bottom
    f32 end_a_x, end_a_y;  // track end A, a position of the centre (smaller coordinate)
    f32 end_b_x, end_b_y;  // track end B
};

struct Ball {
    i32 state;         // BallState
    f32 vx, vy, vz;    // pixels per second; vz moves z
    f32 x, y;          // centre
    f32 z;             // height above the court: drawn larger, never collides
    f32 radius;        // collision radius on the court
    f32 color[4];      // red, green, blue, alpha in 0..1
};

struct GameState {
    u8 initialized;               // 1 once the first-frame setup has completed
    f32 frame_dt;                 // fixed simulation step of one drawn frame, 0.016 s
    u32 last_frame_ticks;         // ticks when the last frame was presented
    SDL_Surface* screen;          // the window surface every frame is drawn into
    u32 ball_count;               // valid entries at the front of balls, 0..MAX_BALLS
    Ball balls[MAX_BALLS];
    RectF court;                  // the playing field, (280, 0, 720, 720)
    Bumper bumpers[BUMPER_COUNT];
    Texture textures[TEXTURE_COUNT];  // 0 background, 1..4 the sheets of paddles 0..3
    RectF sprite_src[PADDLE_COUNT];   // per paddle, the sheet cell drawn this frame
    i32 anim_state[PADDLE_COUNT];     // AnimState
    u32 anim_since[PADDLE_COUNT];     // ticks when the current start state began
    Paddle paddles[PADDLE_COUNT];     // index = player slot
    SDL_GameController* controller;   // first game controller at setup, or null
    u32 input_sequence;               // sequence of the next InputMessage
    i32 local_slot;                   // our paddle, -1 until the server assigns one
    u32 last_send_ticks;              // ticks when the last InputMessage went out
    u8 move_to_b;                     // 1 while a toward-B control is held
    u8 move_to_a;                     // 1 while a toward-A control is held; right after move_to_b
    u32 history_count;                // valid input-history entries, 0..MAX_HISTORY
    u32 history_sequence[MAX_HISTORY];
    f32 history_dt[MAX_HISTORY];
    u16 history_input[MAX_HISTORY];   // InputBits
    ISteamNetworkingSockets* sockets;
    HSteamNetConnection connection;
};

// The world: set to the arena's base at the start of every frame.
extern GameState* world;

// Where every interval measurement gets its milliseconds; SDL_GetTicks unless a test installs its own.
typedef u32 (*TickSource)(void);
extern TickSource tick_source;
u32 now_ticks(void);

// The frame's InputBits from the two flags.
InputBits input_bits(const GameState* state);

// Writes court, bumpers and paddles (side, corner, size, track ends) from the layout constants; nothing else.
void build_court(GameState* state);

// First-frame setup into a fresh arena: pushes the GameState, builds the court, loads the five textures,
// opens the first game controller, fetches the window surface, brings the network up and marks the world
// initialized. False (with the failing step's ERROR line already logged) when a step fails.
bool setup_world(SDL_Window* window, MemoryArena* arena);
