// The one record that holds everything the client knows, and the fresh world it starts from.
// GameState lives at the start of the memory arena and is reached through the global `world` pointer;
// every other area reads and writes its fields directly. The match records inside it (court, bumpers,
// paddles, balls) are the shared records of world.h; build_court lays them out here and in the server alike.
#pragma once
#include <SDL.h>

#include "arena.h"
#include "endpoint.h"
#include "gns.h"
#include "types.h"
#include "world.h"

// Textures: 0 background, 1..4 the sheets of paddles 0..3, then the two glyph atlases of the margin text.
enum { MAX_HISTORY = 1024, TEXTURE_COUNT = 7, TEXTURE_FONT_SMALL = 5, TEXTURE_FONT_LARGE = 6 };

// What the player is told about the connection (net_phase).
enum NetPhase : i32 { NET_CONNECTING = 0, NET_PLAYING = 1, NET_REJOINING = 2, NET_FULL = 3 };

enum AnimState : i32 { ANIM_A_HOLD = 0, ANIM_A_START = 1, ANIM_IDLE = 2, ANIM_B_START = 3, ANIM_B_HOLD = 4 };

// The two input bytes read together: low byte move_to_b, high byte move_to_a (257 with both held).
typedef u16 InputBits;

struct Texture {
    i32 width, height;
    SDL_Surface* surface;  // wraps the decoder's pixels; never freed
    u8 opaque;             // 1 when every pixel's alpha is 255, so drawing it may copy instead of blend
};

// The margin (hud.h) as a list of drawing steps, and each strip's finished pixels kept for reuse.
enum {
    MARGIN_STRIP_COUNT = 2,        // 0 the left strip, 1 the right one
    MARGIN_MAX_STEPS = 64,         // a strip takes at most 42 (the score card with every row and bar)
    MARGIN_TEXT_SIZE = 128,
    MARGIN_CACHE_PIXELS = 280 * 720,  // a whole strip of the window; a larger area is never kept
};
enum MarginStepKind : u8 { MARGIN_PANEL = 1, MARGIN_TEXT = 2 };

// One step, in screen coordinates: a rounded panel (x, y, w, h, radius, colour, alpha) blended over what is
// there, or `text` from glyph atlas `font` with its top-left at (x, y), tinted.
struct MarginStep {
    u8 kind;                      // MarginStepKind
    u8 font;                      // MARGIN_TEXT: TEXTURE_FONT_SMALL or TEXTURE_FONT_LARGE
    u8 r, g, b;
    f32 alpha;
    i32 x, y, w, h, radius;
    char text[MARGIN_TEXT_SIZE];  // zero-filled past the terminator, so equal steps compare equal bytewise
};

// Everything a strip's pixels depend on besides the background: the steps in drawing order and what they
// are drawn with. Two equal plans paint equal pixels over equal backgrounds.
struct MarginPlan {
    u32 format;                   // the screen's SDL pixel format
    i32 screen_w, screen_h;
    const SDL_Surface* background;  // the opaque background copy the strip is drawn over
    const SDL_Surface* fonts[2];    // the small and the large glyph atlas
    SDL_Rect box;                 // the pixels the steps can change: their union, clipped to strip and screen
    u32 step_count;
    MarginStep steps[MARGIN_MAX_STEPS];
};

// A strip's finished pixels: plan.box of the screen as painted over the plain background, rows of box.w
// pixels in the screen's format.
struct MarginCache {
    u8 valid;
    MarginPlan plan;
    u32 pixels[MARGIN_CACHE_PIXELS];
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
    Texture textures[TEXTURE_COUNT];  // 0 background, 1..4 the sheets of paddles 0..3, 5..6 the glyphs
    SDL_Surface* background_copy;     // an opaque textures[0] in the screen's pixel format, or null
    // Left by compose_frame for the margin drawn next: 1 when the background was drawn as a plain copy of
    // background_copy (from the top-left, as far as it reaches); and per strip the box of pixels drawn over
    // it there (w 0: none).
    u8 frame_on_plain_background;
    SDL_Rect frame_overdraw[MARGIN_STRIP_COUNT];
    MarginCache margin_cache[MARGIN_STRIP_COUNT];  // compose_hud's finished strips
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
    HSteamNetConnection connection;   // the current attempt or match; 0 between attempts
    ServerEndpoint server;            // the match server, as the player named it
    u32 rejoin_pause_ms;              // pause before the attempt after the next failure: 1 s doubling to 10 s
    // The score, from the last valid ScoreMessage (wire.h).
    u8 score_known;                   // 1 once a ScoreMessage was taken
    u8 round_phase;                   // RoundPhase
    u8 round_winners;                 // bit p: paddle p won the round that is over
    u8 computer_paddles;              // bit p: the server's computer player steers paddle p
    u8 round_misses;                  // misses that end a round; 0: rounds never end
    u32 round_number;                 // from 1
    u16 misses[PADDLE_COUNT];         // this round's misses per paddle's side
    u32 next_round_ticks;             // with ROUND_OVER: ticks when the next round starts
    i32 net_phase;              // NetPhase: what the player is told about the connection
    u32 rejoin_at_ticks;        // with NET_REJOINING or NET_FULL: ticks when the next attempt starts
};

// The world: set to the arena's base at the start of every frame.
extern GameState* world;

// Where every interval measurement gets its milliseconds; SDL_GetTicks unless a test installs its own.
typedef u32 (*TickSource)(void);
extern TickSource tick_source;
u32 now_ticks(void);

// The frame's InputBits from the two flags.
InputBits input_bits(const GameState* state);

// Puts `state` into the state a fresh world starts from: every field zero, then the frame step 0.016 s,
// the court, bumpers and paddles of build_court, every paddle ANIM_IDLE and local_slot -1. Opens nothing:
// textures, controller, screen and connection stay null (the first-frame setup in main.cpp adds them).
void init_world(GameState* state);
