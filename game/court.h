// The court every match is played on. Neither side sends it: the client and the match server each build
// it from the same few constants with the same f32 arithmetic, so both hold it to the bit.
#pragma once
#include "world.h"

// Writes the court (280, 0, 720, 720), the four corner bumpers and the four paddles (side, corner, size,
// track ends; command 0) derived from it; touches nothing else.
void build_court(RectF& court, Bumper bumpers[BUMPER_COUNT], Paddle paddles[PADDLE_COUNT]);

// A paddle record from its side, top-left corner, size and track ends (centre positions); command 0.
Paddle make_paddle(i32 side, f32 x, f32 y, f32 w, f32 h, f32 ax, f32 ay, f32 bx, f32 by);
