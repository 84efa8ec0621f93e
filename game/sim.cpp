// Paddle motion and the live-ball step with its bumper and paddle rebounds. The client predicts with these
// functions and the match server decides with them, so every formula is written in one fixed order of f32
// operations: both ends then get bit-identical results and a reconciled paddle lands exactly where the
// server has it.
#include "sim.h"

#include <math.h>

// The paddle box grown by r on every side, bounds inclusive, tested on a centre.
static bool inside_grown_paddle(f32 x, f32 y, const Paddle& paddle, f32 r) {
    return x >= paddle.x - r && x <= (paddle.x - r) + (paddle.w + 2.0f * r) && y >= paddle.y - r &&
           y <= (paddle.y - r) + (paddle.h + 2.0f * r);
}

// Moves the paddle's centre toward (end_x, end_y), coming from the track's other end.
static bool move_paddle_toward(Paddle& paddle, f32 dt, Ball* balls, u32 count, f32 end_x, f32 end_y,
                               f32 other_x, f32 other_y, i32 command) {
    f32 track_x = end_x - other_x;
    f32 track_y = end_y - other_y;
    f32 len = vector_length(track_x, track_y);
    f32 ux = 0.0f;
    f32 uy = 0.0f;
    if (len > 0.0f) {
        ux = track_x / len;
        uy = track_y / len;
    }
    f32 step = dt * PADDLE_SPEED;
    f32 dx = ux * step;
    f32 dy = uy * step;
    f32 cx = paddle.x + paddle.w * 0.5f + dx;
    f32 cy = paddle.y + paddle.h * 0.5f + dy;

    // Short of the end, the centre-to-end direction opposes the track direction (a component differs by
    // at least 1.41); past it, the two agree. A centre landing exactly on the end stays there.
    f32 ex = cx - end_x;
    f32 ey = cy - end_y;
    f32 dist = vector_length(ex, ey);
    bool at_end = false;
    if (dist != 0.0f && fabsf(ex / dist - ux) <= 1.0f && fabsf(ey / dist - uy) <= 1.0f) {
        cx = end_x;
        cy = end_y;
        at_end = true;
    }

    paddle.x = cx - paddle.w * 0.5f;
    paddle.y = cy - paddle.h * 0.5f;
    paddle.command = command;

    // Touching live balls move by the full step, even when the end cut the paddle's own move short.
    for (u32 i = 0; i < count; i++) {
        Ball& ball = balls[i];
        if (ball.state == BALL_LIVE && inside_grown_paddle(ball.x, ball.y, paddle, ball.radius)) {
            ball.x += dx;
            ball.y += dy;
        }
    }
    return at_end;
}

bool move_paddle_to_a(Paddle& paddle, f32 dt, Ball* balls, u32 count) {
    return move_paddle_toward(paddle, dt, balls, count, paddle.end_a_x, paddle.end_a_y, paddle.end_b_x,
                              paddle.end_b_y, CMD_TO_A);
}

bool move_paddle_to_b(Paddle& paddle, f32 dt, Ball* balls, u32 count) {
    return move_paddle_toward(paddle, dt, balls, count, paddle.end_b_x, paddle.end_b_y, paddle.end_a_x,
                              paddle.end_a_y, CMD_TO_B);
}

bool step_live_ball(RectF court, f32 dt, const Bumper* bumpers, const Paddle* paddles, Ball ball,
                    Ball& destination) {
    f32 moved_x = ball.vx * dt + ball.x;
    f32 moved_y = ball.vy * dt + ball.y;
    f32 moved_z = ball.vz * dt + ball.z;
    // Written as "inside" so that a NaN centre, which is inside nothing, abandons the step as well.
    if (!(moved_x >= court.x && moved_x <= court.w + court.x && moved_y >= court.y &&
          moved_y <= court.h + court.y)) {
        return false;
    }

    f32 r = ball.radius;
    f32 s = 3.0f * dt;
    f32 speed = vector_length(ball.vx, ball.vy);
    f32 ux = 0.0f;
    f32 uy = 0.0f;
    if (speed > 0.0f) {
        ux = ball.vx / speed;
        uy = ball.vy / speed;
    }
    f32 vx = ball.vx;
    f32 vy = ball.vy;
    f32 nx = moved_x;
    f32 ny = moved_y;
    bool hit = false;

    for (u32 b = 0; b < BUMPER_COUNT; b++) {
        const Bumper& bumper = bumpers[b];
        f32 reach = bumper.radius + r;
        if (!(reach >= vector_length(nx - bumper.x, ny - bumper.y))) continue;
        if (!(speed > 0.0f)) return false;  // no direction to back off along

        // Back out along the direction of motion until clear; 4,999 steps at most.
        f32 sum = 0.0f;
        u32 k = 0;
        f32 d;
        do {
            nx += ux * -s;
            ny += uy * -s;
            sum += s;
            k += 1;
            if (k == BACKOFF_LIMIT) return false;
            d = vector_length(nx - bumper.x, ny - bumper.y);
        } while (reach >= d);

        f32 mx = (nx - bumper.x) / d;
        f32 my = (ny - bumper.y) / d;
        f32 dot = mx * ux + my * uy;
        f32 qx = ux - (dot + dot) * mx;
        f32 qy = uy - (dot + dot) * my;
        vx = qx * speed;
        vy = qy * speed;
        // Carry the backed-off centre forward along the new direction by the distance backed off.
        nx = qx * sum + nx;
        ny = qy * sum + ny;
        hit = true;
        break;
    }

    f32 speed2 = vector_length(vx, vy);
    f32 u2x = 0.0f;
    f32 u2y = 0.0f;
    if (speed2 > 0.0f) {
        u2x = vx / speed2;
        u2y = vy / speed2;
    }
    for (u32 p = 0; p < PADDLE_COUNT; p++) {
        const Paddle& paddle = paddles[p];
        if (!inside_grown_paddle(nx, ny, paddle, r)) continue;
        if (!(speed2 > 0.0f)) return false;

        u32 k = 0;
        while (inside_grown_paddle(nx, ny, paddle, r)) {
            k += 1;
            if (k == BACKOFF_LIMIT) return false;
            nx += u2x * -s;
            ny += u2y * -s;
        }

        // The ball rebounds only from the court-facing edge, on the court side of it and moving toward it.
        f32 lead_x = nx + u2x * r;
        f32 lead_y = ny + u2y * r;
        bool rebound = false;
        f32 mx = 0.0f;
        f32 my = 0.0f;
        switch (paddle.side) {
        case SIDE_BOTTOM:
            rebound = lead_y <= paddle.y && u2y > 0.0f;
            my = -1.0f;
            break;
        case SIDE_LEFT:
            rebound = lead_x >= paddle.x + paddle.w && u2x < 0.0f;
            mx = 1.0f;
            break;
        case SIDE_TOP:
            rebound = lead_y >= paddle.y + paddle.h && u2y < 0.0f;
            my = 1.0f;
            break;
        case SIDE_RIGHT:
            rebound = lead_x <= paddle.x && u2x > 0.0f;
            mx = -1.0f;
            break;
        default:  // no court-facing edge: every contact goes out
            break;
        }
        if (rebound) {
            f32 dot = mx * u2x + my * u2y;
            vx = (u2x - (dot + dot) * mx) * speed2;
            vy = (u2y - (dot + dot) * my) * speed2;
        } else {
            ball.state = BALL_OUT;
        }
        hit = true;
        break;
    }

    ball.vx = vx;
    ball.vy = vy;
    if (!hit) {
        ball.x = moved_x;
        ball.y = moved_y;
        ball.z = moved_z;
    }
    destination = ball;
    return true;
}
