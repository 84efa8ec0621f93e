// The application shell: the program's main function reads the server from the command line, brings SDL
// up, opens the window, creates the arena and runs game_frame until it returns false, resting between
// iterations while nothing is due; the first frame runs setup_world. game_frame fixes the order of one loop
// iteration and its pacing: network work on every iteration, a drawn frame (events, simulation, drawing)
// only 17 ms after the last one.
#pragma once
#include <SDL.h>

#include "arena.h"
#include "game_state.h"

enum { WINDOW_WIDTH = 1280, WINDOW_HEIGHT = 720, FRAME_PACING_MS = 16 };
// The rest between loop iterations while nothing is due. Messages are only read by game_frame, so this
// bounds how late a waiting one is handled; 0.9 ms leaves room for the timer's usual overshoot within 1 ms.
enum : u32 { IDLE_SLICE_US = 900 };

// First-frame setup into a fresh arena: pushes the GameState, makes it a fresh world (init_world), loads
// the seven textures (court, four sprite sheets, two glyph atlases), opens the first game controller,
// fetches the window surface, brings the network up and marks the world initialized. False (with the failing step's ERROR line already logged) when a step fails.
bool setup_world(SDL_Window* window, MemoryArena* arena);

// One loop iteration. True: call again. False: end the program (quit, or a failed first-frame setup).
bool game_frame(SDL_Window* window, MemoryArena* arena);

// Whether the next game_frame call at `now` has timed work to do: a drawn frame (the pacing rule), an input
// report (input_due) or a connection attempt (rejoin_due), asked of the very rules game_frame acts on.
// Messages arriving are not foreseen: the loop rests at most IDLE_SLICE_US between calls for them.
bool work_due(const GameState* state, u32 now);

// The program's main function, called by SDL's main wrapper, with `wendle [HOST[:PORT]]` or `--help`.
// The exit code: 0 after the window was closed (or the usage was shown); 1 when SDL, the window, the arena
// or the first-frame setup fails; 2 for bad arguments (one ERROR line, before any window opens).
extern "C" int SDL_main(int argc, char* argv[]);
