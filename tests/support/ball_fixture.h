// Fixtures of the simulation and prediction tests: balls with every field set to a distinct value, so a
// step that touches a field it should leave alone shows up in a bitwise comparison; the exact results of
// one 0.016 s paddle step; and a small seeded generator for random scenes.
#pragma once
#include <string.h>

#include "world.h"

// With the frame step 0.016 (0x1.0624dep-6) the paddle step is 0x1.53f7dp+1 (2.656000137): a side paddle
// from y 300 ends one step toward B at 0x1.2ea7fp+8, a top or bottom one from x 580 one step toward A at
// 0x1.20ac08p+9.
const f32 FRAME_STEP_DOWN = 0x1.2ea7fp+8f;
const f32 FRAME_STEP_LEFT = 0x1.20ac08p+9f;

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

// xorshift32: seeded, the same scenes on every run.
struct Rng {
    u32 s;
    u32 next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    u32 below(u32 n) { return next() % n; }
    f32 unit() { return (f32)(next() >> 8) / 16777216.0f; }  // 0..1
    f32 range(f32 lo, f32 hi) { return lo + (hi - lo) * unit(); }
};
