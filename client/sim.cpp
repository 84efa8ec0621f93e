// Client-side prediction: paddle moves, the live-ball step, ball-ball contacts and the per-frame step.
// Every formula keeps the server's order of f32 operations. collide_balls finds its contacts through a
// uniform grid and a per-ball "may touch" flag instead of rescanning all pairs, with the same results.
#include "sim.h"

#include <float.h>
#include <math.h>

static f32 vector_length(f32 x, f32 y) {
    return sqrtf(x * x + y * y);
}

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

// ---- Ball-ball contacts ----

// Contact test of starting ball a against ball b: reach >= distance. The distance is symmetric to the
// bit, so the tests of (a, b) and of (b, a) always agree. A squared distance clearly above reach squared
// (compared in double, where the square is exact) cannot round to a distance within reach, so those pairs
// skip the square root; a negative reach never touches, and NaN or infinite values take the full test.
static bool balls_touch(const Ball& a, const Ball& b) {
    f32 dx = b.x - a.x;
    f32 dy = b.y - a.y;
    f32 reach = a.radius + b.radius;
    f32 square = dx * dx + dy * dy;
    if ((double)square > (double)reach * (double)reach * 1.000001) return false;
    return reach >= sqrtf(square);
}

// Mirrors the velocity about the line through the centres with unit normal (nx, ny), keeping the speed.
// A ball without speed (or whose speed overflows) keeps its velocity: there is no direction to mirror.
static void mirror_velocity(Ball& ball, f32 nx, f32 ny) {
    f32 s = vector_length(ball.vx, ball.vy);
    if (!(s > 0.0f && s <= FLT_MAX)) return;
    f32 ux = ball.vx / s;
    f32 uy = ball.vy / s;
    f32 dot = ux * nx + uy * ny;
    f32 wx = ux - (dot + dot) * nx;
    f32 wy = uy - (dot + dot) * ny;
    ball.vx = wx * s;
    ball.vy = wy * s;
}

// Separates touching balls i and j 2 px per push and mirrors both velocities. False, with both balls left
// as they were, when they still touch after PUSH_LIMIT pushes or their distance stops being a number.
static bool separate_balls(Ball* balls, u32 i, u32 j) {
    Ball a = balls[i];
    Ball b = balls[j];
    f32 dx = b.x - a.x;
    f32 dy = b.y - a.y;
    f32 d = vector_length(dx, dy);
    f32 reach = a.radius + b.radius;
    f32 nx;
    f32 ny;
    if (d == 0.0f) {  // coincident centres: a fixed axis, alternating with j so a heap of balls spreads out
        nx = (j & 1) ? 0.0f : 1.0f;
        ny = (j & 1) ? 1.0f : 0.0f;
    } else {
        nx = dx / d;
        ny = dy / d;
    }
    u32 pushes = 0;
    do {
        a.x += nx * -2.0f;
        a.y += ny * -2.0f;
        b.x += nx + nx;
        b.y += ny + ny;
        d = vector_length(a.x - b.x, a.y - b.y);
        pushes += 1;
    } while (reach >= d && pushes < PUSH_LIMIT);
    if (!(d > reach)) return false;

    mirror_velocity(a, nx, ny);
    mirror_velocity(b, nx * -1.0f, ny * -1.0f);
    balls[i] = a;
    balls[j] = b;
    return true;
}

enum { GRID_MAX_SIDE = 64 };
// Balls with a larger radius (or an infinite one) are kept out of the grid and tested against every ball.
const f32 GRID_RADIUS_LIMIT = 64.0f;
// The grid spans the centres within this distance of the origin; centres farther out (or infinite) still
// go into the grid, in its border cells, so one stray ball cannot stretch the cells over everything.
const f32 GRID_SPAN_LIMIT = 1048576.0f;

enum ContactRole : u8 {
    ROLE_NONE = 0,  // cannot touch anything: not live or held, a NaN centre or radius, or given up
    ROLE_GRID = 1,  // filed in the grid cell of its centre
    ROLE_WIDE = 2,  // too wide for the grid: tested against every ball
};

// Cells at least 2 * (largest grid radius) + 2 px wide, so two touching grid balls always lie in the
// same or neighbouring cells. Centres outside the grid's span clamp to its border cells, which keeps
// that true wherever pushes take them. Lists are doubly linked through next/prev, -1 ends them.
struct ContactGrid {
    f32 x0, y0;
    f32 inv_w, inv_h;
    i32 cols, rows;
    i16 head[GRID_MAX_SIDE * GRID_MAX_SIDE];
    i16 next[MAX_BALLS];
    i16 prev[MAX_BALLS];
    i16 cell[MAX_BALLS];
};

// State of one collide_balls call; every array has one entry per ball.
struct ContactSearch {
    Ball* balls;
    u32 count;
    u8 role[MAX_BALLS];
    u8 dirty[MAX_BALLS];  // 1: a live ball that may touch something; 0: known to touch nothing
    u32 scan;             // no ball below this index is dirty
    u32 wide_count;
    i16 wide[MAX_BALLS];  // ROLE_WIDE balls in index order
    ContactGrid grid;
};

static i32 grid_axis(f32 v, f32 origin, f32 inv, i32 cells) {
    f32 f = (v - origin) * inv;
    if (!(f >= 1.0f)) return 0;
    if (f < (f32)cells) return (i32)f;
    return cells - 1;
}

static i32 grid_cell_of(const ContactGrid& grid, const Ball& ball) {
    return grid_axis(ball.y, grid.y0, grid.inv_h, grid.rows) * grid.cols +
           grid_axis(ball.x, grid.x0, grid.inv_w, grid.cols);
}

static void grid_insert(ContactGrid& grid, i32 ball, i32 cell) {
    grid.cell[ball] = (i16)cell;
    grid.prev[ball] = -1;
    grid.next[ball] = grid.head[cell];
    if (grid.head[cell] >= 0) grid.prev[grid.head[cell]] = (i16)ball;
    grid.head[cell] = (i16)ball;
}

static void grid_remove(ContactGrid& grid, i32 ball) {
    i32 cell = grid.cell[ball];
    if (grid.prev[ball] >= 0) {
        grid.next[grid.prev[ball]] = grid.next[ball];
    } else {
        grid.head[cell] = grid.next[ball];
    }
    if (grid.next[ball] >= 0) grid.prev[grid.next[ball]] = grid.prev[ball];
}

// One axis of the grid for centres spanning lo..hi (at most 2 * GRID_SPAN_LIMIT): GRID_MAX_SIDE cells of
// at least min_size, centred on the span so that balls pushed outward still find cells of their own;
// wider cells when the span needs them.
static void grid_axis_setup(f32 lo, f32 hi, f32 min_size, f32* origin, f32* inv, i32* cells) {
    f32 span = hi - lo;
    f32 size = min_size;
    if (!(span / size < (f32)(GRID_MAX_SIDE - 1))) size = span / (f32)(GRID_MAX_SIDE - 1);
    *origin = lo - ((f32)GRID_MAX_SIDE * size - span) * 0.5f;
    *inv = 1.0f / size;
    *cells = GRID_MAX_SIDE;
}

static void contact_search_init(ContactSearch& search, Ball* balls, u32 count) {
    search.balls = balls;
    search.count = count;
    search.scan = 0;
    search.wide_count = 0;
    f32 max_radius = 0.0f;
    f32 min_x = INFINITY, max_x = -INFINITY, min_y = INFINITY, max_y = -INFINITY;
    for (u32 i = 0; i < count; i++) {
        const Ball& ball = balls[i];
        u8 role = ROLE_NONE;
        if ((ball.state == BALL_LIVE || ball.state == BALL_HELD) && ball.x == ball.x && ball.y == ball.y &&
            ball.radius == ball.radius) {
            role = ball.radius <= GRID_RADIUS_LIMIT ? ROLE_GRID : ROLE_WIDE;
        }
        search.role[i] = role;
        search.dirty[i] = role != ROLE_NONE && ball.state == BALL_LIVE;
        if (role == ROLE_WIDE) search.wide[search.wide_count++] = (i16)i;
        if (role != ROLE_GRID) continue;
        if (ball.radius > max_radius) max_radius = ball.radius;
        if (ball.x >= -GRID_SPAN_LIMIT && ball.x <= GRID_SPAN_LIMIT) {
            if (ball.x < min_x) min_x = ball.x;
            if (ball.x > max_x) max_x = ball.x;
        }
        if (ball.y >= -GRID_SPAN_LIMIT && ball.y <= GRID_SPAN_LIMIT) {
            if (ball.y < min_y) min_y = ball.y;
            if (ball.y > max_y) max_y = ball.y;
        }
    }
    if (min_x > max_x) min_x = max_x = 0.0f;
    if (min_y > max_y) min_y = max_y = 0.0f;

    ContactGrid& grid = search.grid;
    f32 cell_size = 2.0f * max_radius + 2.0f;
    grid_axis_setup(min_x, max_x, cell_size, &grid.x0, &grid.inv_w, &grid.cols);
    grid_axis_setup(min_y, max_y, cell_size, &grid.y0, &grid.inv_h, &grid.rows);
    for (i32 c = 0; c < grid.cols * grid.rows; c++) grid.head[c] = -1;
    for (u32 i = count; i-- > 0;) {
        if (search.role[i] == ROLE_GRID) grid_insert(grid, (i32)i, grid_cell_of(grid, balls[i]));
    }
}

static void mark_dirty(ContactSearch& search, u32 k) {
    if (search.balls[k].state != BALL_LIVE) return;
    search.dirty[k] = 1;
    if (k < search.scan) search.scan = k;
}

// Tests ball i against every ball that can touch it: the grid cells around it and the wide balls, or
// every ball when i itself is wide. Returns the lowest-indexed ball that touches i, or -1. With `moved`
// (i has just changed place) it also marks every clean live ball that now touches i as dirty.
static i32 scan_neighbours(ContactSearch& search, u32 i, bool moved) {
    const Ball* balls = search.balls;
    const Ball& ball = balls[i];
    i32 lowest = (i32)search.count;
    if (search.role[i] == ROLE_WIDE) {
        for (u32 k = 0; k < search.count; k++) {
            if (k == i || search.role[k] == ROLE_NONE) continue;
            bool wanted = (i32)k < lowest || (moved && !search.dirty[k] && balls[k].state == BALL_LIVE);
            if (!wanted || !balls_touch(ball, balls[k])) continue;
            if ((i32)k < lowest) lowest = (i32)k;
            if (moved) mark_dirty(search, k);
        }
        return lowest < (i32)search.count ? lowest : -1;
    }
    const ContactGrid& grid = search.grid;
    i32 cx = grid.cell[i] % grid.cols;
    i32 cy = grid.cell[i] / grid.cols;
    for (i32 y = cy - 1; y <= cy + 1; y++) {
        if (y < 0 || y >= grid.rows) continue;
        for (i32 x = cx - 1; x <= cx + 1; x++) {
            if (x < 0 || x >= grid.cols) continue;
            for (i32 k = grid.head[y * grid.cols + x]; k >= 0; k = grid.next[k]) {
                if (k == (i32)i) continue;
                bool wanted = k < lowest || (moved && !search.dirty[k] && balls[k].state == BALL_LIVE);
                if (!wanted || !balls_touch(ball, balls[k])) continue;
                if (k < lowest) lowest = k;
                if (moved) mark_dirty(search, (u32)k);
            }
        }
    }
    for (u32 w = 0; w < search.wide_count; w++) {
        i32 k = search.wide[w];
        if (search.role[k] == ROLE_NONE) continue;
        bool wanted = k < lowest || (moved && !search.dirty[k] && balls[k].state == BALL_LIVE);
        if (!wanted || !balls_touch(ball, balls[k])) continue;
        if (k < lowest) lowest = k;
        if (moved) mark_dirty(search, (u32)k);
    }
    return lowest < (i32)search.count ? lowest : -1;
}

static void refile_ball(ContactSearch& search, u32 k) {
    if (search.role[k] != ROLE_GRID) return;
    ContactGrid& grid = search.grid;
    i32 cell = grid_cell_of(grid, search.balls[k]);
    if (cell == grid.cell[k]) return;
    grid_remove(grid, (i32)k);
    grid_insert(grid, (i32)k, cell);
}

static void give_up_ball(ContactSearch& search, u32 k) {
    if (search.role[k] == ROLE_GRID) grid_remove(search.grid, (i32)k);
    search.role[k] = ROLE_NONE;
    search.dirty[k] = 0;
}

u32 collide_balls_up_to(Ball* balls, u32 count, u32 contact_limit) {
    if (count == 0) return 0;
    if (count > MAX_BALLS) count = MAX_BALLS;
    ContactSearch search;
    contact_search_init(search, balls, count);

    // Every live ball below `scan` is known to touch nothing, so the lowest dirty ball with a contact is
    // the lowest live i that a full rescan from ball 0 would find, and scan_neighbours gives its lowest j.
    // The two balls of the last contact had their lowest touching ball found when they moved; nothing
    // has moved since, so those answers stand in for a new search.
    i32 known[2] = {-1, -1};
    i32 known_first[2] = {-1, -1};
    u32 contacts = 0;
    while (contacts < contact_limit) {
        while (search.scan < count && !search.dirty[search.scan]) search.scan++;
        if (search.scan == count) break;
        u32 i = search.scan;
        i32 j = (i32)i == known[0] ? known_first[0]
                : (i32)i == known[1] ? known_first[1]
                                     : scan_neighbours(search, i, false);
        if (j < 0) {
            search.dirty[i] = 0;
            continue;
        }
        contacts += 1;
        if (!separate_balls(balls, i, (u32)j)) {
            // Drop the wider ball of the pair (both when equally wide): it is the one that cannot be
            // pushed clear, and every call ends after at most `count` such pairs.
            f32 ri = balls[i].radius;
            f32 rj = balls[j].radius;
            if (!(ri < rj)) give_up_ball(search, i);
            if (!(rj < ri)) give_up_ball(search, (u32)j);
            known[0] = known[1] = -1;
            continue;
        }
        refile_ball(search, i);
        refile_ball(search, (u32)j);
        mark_dirty(search, i);
        mark_dirty(search, (u32)j);
        known[0] = (i32)i;
        known_first[0] = scan_neighbours(search, i, true);
        known[1] = j;
        known_first[1] = scan_neighbours(search, (u32)j, true);
    }
    return contacts;
}

void collide_balls(Ball* balls, u32 count) {
    collide_balls_up_to(balls, count, CONTACT_LIMIT);
}

// ---- Frame step ----

// Start state on the first frame of a request, hold state once more than ANIM_HOLD_MS have passed.
static void animate_move(GameState* state, u32 index, i32 start, i32 hold, u32 now) {
    i32& anim = state->anim_state[index];
    if (anim == start) {
        if (state->anim_since[index] + ANIM_HOLD_MS < now) anim = hold;
    } else if (anim != hold) {
        state->anim_since[index] = now;
        anim = start;
    }
}

// One frame of paddle i moving by `command` (anything but CMD_TO_B or CMD_TO_A stands still), with its
// animation rule; the paddle is worked on as a copy and written back whole.
static void step_paddle(GameState* state, u32 i, i32 command, f32 dt, Ball* balls, u32 count, u32 now) {
    Paddle paddle = state->paddles[i];
    if (command == CMD_TO_B) {
        move_paddle_to_b(paddle, dt, balls, count);
        animate_move(state, i, ANIM_B_START, ANIM_B_HOLD, now);
    } else if (command == CMD_TO_A) {
        move_paddle_to_a(paddle, dt, balls, count);
        animate_move(state, i, ANIM_A_START, ANIM_A_HOLD, now);
    } else {
        state->anim_state[i] = ANIM_IDLE;
    }
    state->paddles[i] = paddle;
}

void simulate_state(GameState* state, u32 now) {
    u32 local = 0;
    if (state->local_slot >= 0 && state->local_slot < PADDLE_COUNT) local = (u32)state->local_slot;
    f32 dt = state->frame_dt;
    u32 count = state->ball_count < (u32)MAX_BALLS ? state->ball_count : (u32)MAX_BALLS;
    Ball* balls = state->balls;

    if (state->history_count < MAX_HISTORY) {
        u32 h = state->history_count;
        state->history_dt[h] = dt;
        state->history_sequence[h] = state->input_sequence;
        state->history_input[h] = input_bits(state);
        state->history_count = h + 1;
    }

    // The local paddle follows this frame's input (B wins when both are held); the others keep moving by
    // the last command the server reported, which is never reset here.
    state->paddles[local].command = CMD_IDLE;
    i32 input = state->move_to_b ? CMD_TO_B : state->move_to_a ? CMD_TO_A : CMD_IDLE;
    step_paddle(state, local, input, dt, balls, count, now);
    for (u32 i = 0; i < PADDLE_COUNT; i++) {
        if (i != local) step_paddle(state, i, state->paddles[i].command, dt, balls, count, now);
    }

    for (u32 i = 0; i < count; i++) {
        Ball& ball = balls[i];
        if (ball.state == BALL_FREE) {
            ball.x = ball.vx * dt + ball.x;
            ball.y = ball.vy * dt + ball.y;
            ball.z = ball.vz * dt + ball.z;
        } else if (ball.state == BALL_LIVE) {
            step_live_ball(state->court, dt, state->bumpers, state->paddles, ball, ball);
        }
    }

    collide_balls(balls, count);
}

void simulate_frame(void) {
    simulate_state(world, now_ticks());
}
