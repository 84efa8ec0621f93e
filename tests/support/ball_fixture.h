// Balls for simulation tests: every field set to a distinct value, so a step that touches a field it
// should leave alone shows up in a bitwise comparison.
#pragma once
#include <string.h>

#include "game_state.h"

inline Ball make_ball(i32 state, f32 x, f32 y, f32 vx, f32 vy, f32 radius = 10) {
    Ball b = {};
    b.state = state;
    b.x = x;
    b.y = y;
    b.z = 5;
    b.vx = vx;
    b.vy = vy;
    b.vz = 32;
    b.radius = radius;
    b.color[0] = 0.25f;
    b.color[1] = 0.5f;
    b.color[2] = 0.75f;
    b.color[3] = 1;
    return b;
}

inline bool same_bits(const Ball& a, const Ball& b) { return memcmp(&a, &b, sizeof(Ball)) == 0; }
