// Ball-ball contacts. collide_balls finds its contacts through a uniform grid and a per-ball "may touch"
// flag instead of rescanning all pairs, with the same results as the plain rescan; like the rest of the
// simulation it runs on both ends, so its f32 operations keep one fixed order.
#include "sim.h"

#include <float.h>
#include <math.h>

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
