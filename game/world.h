// The records of the match world that the client and the match server both keep: the court, the bumpers,
// the paddles with their tracks, and the balls, with the enumerations stored in their i32 fields.
// Plain records only; court.h lays them out and sim.h moves them.
#pragma once
#include "protocol.h"
#include "types.h"

enum { BUMPER_COUNT = 4 };

enum Side : i32 { SIDE_BOTTOM = 0, SIDE_LEFT = 1, SIDE_TOP = 2, SIDE_RIGHT = 3 };
// 1 moves toward end B, 2 toward end A, on the wire and in every record; anything else stands still.
enum PaddleCommand : i32 { CMD_IDLE = 0, CMD_TO_B = 1, CMD_TO_A = 2 };
enum BallState : i32 { BALL_FREE = 0, BALL_HELD = 1, BALL_LIVE = 2, BALL_OUT = 3 };

struct RectF {
    f32 x, y, w, h;  // top-left corner and size, window pixels
};

struct Bumper {
    f32 x, y, radius;  // a circle that balls rebound from
};

struct Paddle {
    i32 side;              // Side: which court edge it guards
    i32 command;           // PaddleCommand: current movement
    f32 x, y;              // top-left corner
    f32 w, h;              // 40 x 120 at the sides, 120 x 40 at top and bottom
    f32 end_a_x, end_a_y;  // track end A, a position of the centre (smaller coordinate)
    f32 end_b_x, end_b_y;  // track end B
};

struct Ball {
    i32 state;         // BallState
    f32 vx, vy, vz;    // pixels per second; vz moves z
    f32 x, y;          // centre
    f32 z;             // height above the court: drawn larger, never collides
    f32 radius;        // collision radius on the court
    f32 color[4];      // red, green, blue, alpha in 0..1
};
