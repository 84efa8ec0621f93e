// The simulation the client predicts with and the match server decides with: paddles slide along their
// tracks, live balls step and rebound from bumpers and paddle faces, touching balls are pushed apart.
// Both ends run these same functions, so every result is f32 arithmetic in the order written here and
// agrees to the bit on both (the tree is built without contraction or fast-math for that reason).
#pragma once
#include <math.h>

#include "types.h"
#include "world.h"

// Speed of a paddle's centre along its track, pixels per second.
const f32 PADDLE_SPEED = 166.0f;
// A ball step whose back-off out of a bumper or paddle needs this many steps of 3 * dt pixels is abandoned.
const u32 BACKOFF_LIMIT = 5000;
// Two-pixel pushes one ball contact may take. A pair still touching after that (radii or coordinates far
// beyond the court) is left as it was, and its wider ball (both if equal) takes no further part in that call.
const u32 PUSH_LIMIT = 5000;
// Contacts one collide_balls call handles at most. Two hundred balls of radius 10 in a row within one
// pixel need about 3.3 million (most of a second); the cap ends calls that would stall even longer.
const u32 CONTACT_LIMIT = 1u << 22;

// One step toward end A: moves the centre dt * PADDLE_SPEED along the track, stops it exactly on A (true
// then), sets command to CMD_TO_A and shifts every BALL_LIVE ball in the grown paddle box by the full step.
// A track whose ends coincide has no direction: the centre is put on the end and no ball moves.
bool move_paddle_to_a(Paddle& paddle, f32 dt, Ball* balls, u32 count);

// The same toward end B, with command CMD_TO_B.
bool move_paddle_to_b(Paddle& paddle, f32 dt, Ball* balls, u32 count);

// Advances one live ball by dt with its bumper and paddle rebounds (or BALL_OUT past a paddle) and stores
// the whole ball to destination; false, destination untouched, when the moved centre is not inside the
// court (a NaN centre included), a back-off needs BACKOFF_LIMIT steps, or a ball without speed touches a
// bumper or paddle (it has no direction to back off along). A paddle side outside 0..3 never rebounds.
bool step_live_ball(RectF court, f32 dt, const Bumper* bumpers, const Paddle* paddles, Ball ball,
                    Ball& destination);

// Pushes apart every live ball that touches a live or held one, 2 px per push, and mirrors both
// velocities, always the pair with the lowest live i and for it the lowest j, until none touches (or
// CONTACT_LIMIT contacts); balls past the first MAX_BALLS are ignored. Coincident centres push j along +x
// for an even j and +y for an odd j; a ball without speed (or with an overflowing one) keeps its velocity.
// Writes only x, y, vx, vy.
void collide_balls(Ball* balls, u32 count);

// collide_balls with an explicit cap on the contacts handled; returns how many it handled.
u32 collide_balls_up_to(Ball* balls, u32 count, u32 contact_limit);

// The length of (x, y), as sqrtf(x * x + y * y): every step measures with this one formula.
inline f32 vector_length(f32 x, f32 y) { return sqrtf(x * x + y * y); }
