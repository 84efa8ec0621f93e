// The application shell: the program's main function brings SDL up, opens the window, creates the arena
// and spins game_frame with no sleep; the first frame runs setup_world. game_frame fixes the order of one
// loop iteration and its pacing: network work on every spin, a drawn frame (events, simulation, drawing)
// only 17 ms after the last one.
#pragma once
#include <SDL.h>

#include "arena.h"

enum { WINDOW_WIDTH = 1280, WINDOW_HEIGHT = 720, FRAME_PACING_MS = 16 };

// First-frame setup into a fresh arena: pushes the GameState, makes it a fresh world (init_world), loads
// the seven textures (court, four sprite sheets, two glyph atlases), opens the first game controller,
// fetches the window surface, brings the network up and marks the world initialized. False (with the failing step's ERROR line already logged) when a step fails.
bool setup_world(SDL_Window* window, MemoryArena* arena);

// One loop iteration. True: call again. False: end the program (quit, or a failed first-frame setup).
bool game_frame(SDL_Window* window, MemoryArena* arena);

// The program's main function, called by SDL's main wrapper; the exit code: 0, or 1 when SDL, the window
// or the arena cannot be set up. Takes no command-line options.
extern "C" int SDL_main(int argc, char* argv[]);
