// The court layout: the court rectangle and four constants give every bumper and paddle track. The order
// of the f32 operations is part of the layout, since a paddle corner that differed in its last bit between
// the two ends would make every reconciliation of that paddle slightly off.
#include "court.h"

Paddle make_paddle(i32 side, f32 x, f32 y, f32 w, f32 h, f32 ax, f32 ay, f32 bx, f32 by) {
    Paddle p = {};
    p.side = side;
    p.x = x;
    p.y = y;
    p.w = w;
    p.h = h;
    p.end_a_x = ax;
    p.end_a_y = ay;
    p.end_b_x = bx;
    p.end_b_y = by;
    return p;
}

void build_court(RectF& court, Bumper bumpers[BUMPER_COUNT], Paddle paddles[PADDLE_COUNT]) {
    const f32 inset = 90.0f;      // bumper radius, and the paddle lines' distance from the court edges
    const f32 corner = 180.0f;    // where a track's reach ends, measured from the corner
    const f32 half_long = 60.0f;  // half a paddle's length
    const f32 half_short = 20.0f; // half a paddle's thickness
    RectF c = {280.0f, 0.0f, 720.0f, 720.0f};
    court = c;

    bumpers[0] = {c.x + inset, c.y + inset, inset};
    bumpers[1] = {c.x + c.w - inset, c.y + inset, inset};
    bumpers[2] = {c.x + c.w - inset, c.y + c.h - inset, inset};
    bumpers[3] = {c.x + inset, c.y + c.h - inset, inset};

    const f32 long_side = half_long + half_long, short_side = half_short + half_short;
    paddles[0] = make_paddle(SIDE_LEFT, c.x + inset - half_short, c.h * 0.5f + c.y - half_long, short_side,
                             long_side, c.x + inset, c.y + corner + half_long, c.x + inset,
                             c.y + c.h - corner - half_long);
    paddles[1] = make_paddle(SIDE_TOP, c.w * 0.5f + c.x - half_long, c.y + inset - half_short, long_side,
                             short_side, c.x + corner + half_long, c.y + inset, c.x + c.w - corner - half_long,
                             c.y + inset);
    paddles[2] = make_paddle(SIDE_RIGHT, c.x + c.w - inset - half_short, c.h * 0.5f + c.y - half_long,
                             short_side, long_side, c.x + c.w - inset, c.y + corner + half_long, c.x + c.w - inset,
                             c.y + c.h - corner - half_long);
    paddles[3] = make_paddle(SIDE_BOTTOM, c.w * 0.5f + c.x - half_long, c.y + c.h - inset - half_short,
                             long_side, short_side, c.x + corner + half_long, c.y + c.h - inset,
                             c.x + c.w - corner - half_long, c.y + c.h - inset);
}
