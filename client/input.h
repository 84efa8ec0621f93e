// Input mapping: drains SDL's event queue in each drawn frame, turning the arrow keys and the first game
// controller's D-pad into the two level flags move_to_a / move_to_b, following window resizes and
// passing the quit request on. A controller button event ends the drain, so each press counts for a frame.
#pragma once
#include <SDL.h>

// Handles waiting events as far as the rules allow. False when the window was closed (after send_leave).
bool drain_events(SDL_Window* window);
