// The court every match is played on. Neither side sends it: the client and the match server each build
// it from the same few constants with the same f32 arithmetic, so both hold it to the bit.
#pragma once
#include "world.h"

// Writes the court (280, 0, 720, 720), the four corner bumpers and the four paddles (side, corner, size,
// track ends; command 0) derived from it; touches nothing else.
void build_court(RectF& court, Bumper bumpers[BUMPER_COUNT], Paddle paddles[PADDLE_COUNT]);
