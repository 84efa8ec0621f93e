// Ball-ball contacts: hand-worked contact cases with their exact positions and velocities, and the
// grid-based collide_balls against a plain rescan-from-ball-0 oracle on thousands of seeded scenes.
// (Whole frame steps over malformed balls are the client's prediction, tested in test_predict.cpp.)
#include <float.h>
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "ball_fixture.h"
#include "sim.h"

namespace {

Ball moved(Ball b, f32 x, f32 y, f32 vx, f32 vy) {
    b.x = x;
    b.y = y;
    b.vx = vx;
    b.vy = vy;
    return b;
}

// ---- Hand-worked contacts ----

struct PairCase {
    const char* name;
    Ball first, second;
    f32 want_first[4];  // x, y, vx, vy
    f32 want_second[4];
};

TEST(SimContacts, PairsArePushedApartTwoPixelsAtATimeAndMirrored) {
    Ball high = make_ball(BALL_LIVE, 115, 100, -30, 0);
    high.z = 50;
    const PairCase cases[] = {
        {"two pushes: distance 15, 19, then 23", make_ball(BALL_LIVE, 100, 100, 50, 0),
         make_ball(BALL_LIVE, 115, 100, -30, 0), {96, 100, -50, 0}, {119, 100, 30, 0}},
        {"exactly touching: one push", make_ball(BALL_LIVE, 100, 100, 50, 0), make_ball(BALL_LIVE, 120, 100, -30, 0),
         {98, 100, -50, 0}, {122, 100, 30, 0}},
        {"moving apart already: mirrored toward the other", make_ball(BALL_LIVE, 100, 100, -50, 0),
         make_ball(BALL_LIVE, 115, 100, 0, 20), {96, 100, 50, 0}, {119, 100, 0, 20}},
        {"live into held", make_ball(BALL_LIVE, 100, 100, 50, 0), make_ball(BALL_HELD, 115, 100, -30, 0),
         {96, 100, -50, 0}, {119, 100, 30, 0}},
        {"held first, live second", make_ball(BALL_HELD, 100, 100, 50, 0), make_ball(BALL_LIVE, 115, 100, -30, 0),
         {96, 100, -50, 0}, {119, 100, 30, 0}},
        {"different heights still collide", make_ball(BALL_LIVE, 100, 100, 50, 0), high, {96, 100, -50, 0},
         {119, 100, 30, 0}},
        {"a ball without speed keeps it", make_ball(BALL_LIVE, 100, 100, 0, 0),
         make_ball(BALL_LIVE, 115, 100, -30, 0), {96, 100, 0, 0}, {119, 100, 30, 0}},
        {"slanting line of centres", make_ball(BALL_LIVE, 100, 100, 10, 0), make_ball(BALL_LIVE, 109, 112, 0, -5),
         {0x1.866668p+6f, 0x1.833334p+6f, 0x1.666664p+1f, -0x1.333334p+3f},
         {0x1.bd9998p+6f, 0x1.ccccccp+6f, 0x1.333334p+2f, 0x1.66666ep+0f}},
        {"held and held", make_ball(BALL_HELD, 100, 100, 50, 0), make_ball(BALL_HELD, 115, 100, -30, 0),
         {100, 100, 50, 0}, {115, 100, -30, 0}},
        {"live and free", make_ball(BALL_LIVE, 100, 100, 50, 0), make_ball(BALL_FREE, 115, 100, -30, 0),
         {100, 100, 50, 0}, {115, 100, -30, 0}},
        {"live and out", make_ball(BALL_LIVE, 100, 100, 50, 0), make_ball(BALL_OUT, 115, 100, -30, 0),
         {100, 100, 50, 0}, {115, 100, -30, 0}},
        {"live and unknown state", make_ball(BALL_LIVE, 100, 100, 50, 0), make_ball(6, 115, 100, -30, 0),
         {100, 100, 50, 0}, {115, 100, -30, 0}},
        {"a hair beyond touching", make_ball(BALL_LIVE, 100, 100, 50, 0),
         make_ball(BALL_LIVE, nextafterf(120, 200), 100, -30, 0), {100, 100, 50, 0},
         {nextafterf(120, 200), 100, -30, 0}},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        Ball balls[2] = {c.first, c.second};
        collide_balls(balls, 2);
        const Ball want[2] = {
            moved(c.first, c.want_first[0], c.want_first[1], c.want_first[2], c.want_first[3]),
            moved(c.second, c.want_second[0], c.want_second[1], c.want_second[2], c.want_second[3]),
        };
        for (u32 k = 0; k < 2; k++) {
            EXPECT_EQ(balls[k].x, want[k].x) << "ball " << k;
            EXPECT_EQ(balls[k].y, want[k].y) << "ball " << k;
            EXPECT_EQ(balls[k].vx, want[k].vx) << "ball " << k;
            EXPECT_EQ(balls[k].vy, want[k].vy) << "ball " << k;
            EXPECT_TRUE(same_bits(balls[k], want[k])) << "ball " << k << ": only x, y, vx, vy change";
        }
    }
}

// A at 100, B at 110, C at 120, all live with radius 10, one contact per pass:
// A-B to 94/116, then B-C to 106/130, then A-B to 88/112, then B-C to 110/132; every contact flips both vx.
TEST(SimContacts, ThreeInARowAreResolvedOnePairPerPass) {
    struct After {
        u32 limit;
        f32 x[3];
        f32 vx[3];
    } steps[] = {
        {1, {94, 116, 120}, {-5, 7, 3}},
        {2, {94, 106, 130}, {-5, -7, -3}},
        {3, {88, 112, 130}, {5, 7, -3}},
        {4, {88, 110, 132}, {5, -7, 3}},
        {CONTACT_LIMIT, {88, 110, 132}, {5, -7, 3}},
    };
    for (const After& s : steps) {
        Ball balls[3] = {make_ball(BALL_LIVE, 100, 100, 5, 0), make_ball(BALL_LIVE, 110, 100, -7, 0),
                         make_ball(BALL_LIVE, 120, 100, 3, 0)};
        u32 contacts = collide_balls_up_to(balls, 3, s.limit);
        EXPECT_EQ(contacts, s.limit < 4 ? s.limit : 4u);
        for (u32 k = 0; k < 3; k++) {
            EXPECT_EQ(balls[k].x, s.x[k]) << "limit " << s.limit << ", ball " << k;
            EXPECT_EQ(balls[k].vx, s.vx[k]) << "limit " << s.limit << ", ball " << k;
            EXPECT_EQ(balls[k].y, 100);
        }
    }
}

TEST(SimContacts, CoincidentCentresSeparateAlongXForAnEvenJAndYForAnOddJ) {
    // Six pushes take the distance 4, 8, ..., 24 past the 20 of the two radii.
    Ball odd[2] = {make_ball(BALL_LIVE, 100, 100, 0, 10), make_ball(BALL_LIVE, 100, 100, 5, 0)};
    collide_balls(odd, 2);
    EXPECT_TRUE(same_bits(odd[0], moved(odd[0], 100, 88, 0, -10)));
    EXPECT_TRUE(same_bits(odd[1], moved(odd[1], 100, 112, 5, 0)));

    Ball even[3] = {make_ball(BALL_LIVE, 100, 100, 10, 0), make_ball(BALL_FREE, 100, 100, 0, 0),
                    make_ball(BALL_HELD, 100, 100, 0, 5)};
    collide_balls(even, 3);
    EXPECT_TRUE(same_bits(even[0], moved(even[0], 88, 100, -10, 0)));
    EXPECT_TRUE(same_bits(even[1], make_ball(BALL_FREE, 100, 100, 0, 0)));
    EXPECT_TRUE(same_bits(even[2], moved(even[2], 112, 100, 0, 5)));
}

TEST(SimContacts, NoBallsNothingRead) {
    collide_balls(nullptr, 0);
    EXPECT_EQ(collide_balls_up_to(nullptr, 0, CONTACT_LIMIT), 0u);
}

// Radius 1e6 would need 250,000 pushes: after PUSH_LIMIT the pair is left as it was, the wide ball drops
// out, and the two ordinary balls that overlap each other are still separated.
TEST(SimContacts, PairThatCannotBeSeparatedDropsItsWiderBall) {
    Ball balls[3] = {make_ball(BALL_LIVE, 0, 0, 1, 0, 1e6f), make_ball(BALL_LIVE, 500, 500, 2, 0),
                     make_ball(BALL_LIVE, 510, 500, -2, 0)};
    const Ball wide = balls[0];
    EXPECT_EQ(collide_balls_up_to(balls, 3, CONTACT_LIMIT), 2u);
    EXPECT_TRUE(same_bits(balls[0], wide));
    EXPECT_TRUE(same_bits(balls[1], moved(balls[1], 494, 500, -2, 0)));
    EXPECT_TRUE(same_bits(balls[2], moved(balls[2], 516, 500, 2, 0)));
}

// ---- The grid search against the plain scan ----

void oracle_mirror(Ball& ball, f32 nx, f32 ny) {
    f32 s = sqrtf(ball.vx * ball.vx + ball.vy * ball.vy);
    if (!(s > 0 && s <= FLT_MAX)) return;
    f32 ux = ball.vx / s;
    f32 uy = ball.vy / s;
    f32 dot = ux * nx + uy * ny;
    ball.vx = (ux - (dot + dot) * nx) * s;
    ball.vy = (uy - (dot + dot) * ny) * s;
}

// The contact pass as plainly stated: from ball 0, the first live i with a touching live or held j (the
// lowest such j), separate, mirror, start over from ball 0. It shares with collide_balls only the choices
// for what the rules leave open: the axis for coincident centres, a ball without speed, the pair that
// cannot be separated (its wider ball drops out) and the cap on contacts.
u32 oracle_collide(Ball* balls, u32 count, u32 limit) {
    bool gone[MAX_BALLS] = {};
    u32 contacts = 0;
    u32 i = 0;
    while (i < count && contacts < limit) {
        if (balls[i].state != BALL_LIVE || gone[i]) {
            i++;
            continue;
        }
        u32 j = 0;
        for (; j < count; j++) {
            if (j == i || gone[j] || (balls[j].state != BALL_HELD && balls[j].state != BALL_LIVE)) continue;
            f32 dx = balls[j].x - balls[i].x;
            f32 dy = balls[j].y - balls[i].y;
            if (balls[i].radius + balls[j].radius >= sqrtf(dx * dx + dy * dy)) break;
        }
        if (j == count) {
            i++;
            continue;
        }
        contacts++;
        Ball a = balls[i];
        Ball b = balls[j];
        f32 dx = b.x - a.x;
        f32 dy = b.y - a.y;
        f32 d = sqrtf(dx * dx + dy * dy);
        f32 reach = a.radius + b.radius;
        f32 nx = j % 2 ? 0.0f : 1.0f;
        f32 ny = j % 2 ? 1.0f : 0.0f;
        if (d != 0) {
            nx = dx / d;
            ny = dy / d;
        }
        u32 pushes = 0;
        do {
            a.x += nx * -2.0f;
            a.y += ny * -2.0f;
            b.x += nx + nx;
            b.y += ny + ny;
            d = sqrtf((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y));
            pushes++;
        } while (reach >= d && pushes < PUSH_LIMIT);
        if (d > reach) {
            oracle_mirror(a, nx, ny);
            oracle_mirror(b, nx * -1.0f, ny * -1.0f);
            balls[i] = a;
            balls[j] = b;
        } else {
            if (!(a.radius < b.radius)) gone[i] = true;
            if (!(b.radius < a.radius)) gone[j] = true;
        }
        i = 0;
    }
    return contacts;
}

// A seeded scene: a few to 200 balls in a box from 8 px (a pile) to the whole court, often on whole
// pixels (ties, coincident centres), with mixed states and radii and, in some scenes, malformed values.
u32 random_scene(Rng& rng, Ball* balls, u32* limit) {
    u32 kind = rng.below(100);
    u32 count = kind < 50 ? 2 + rng.below(39) : kind < 85 ? 41 + rng.below(80) : 121 + rng.below(80);
    const f32 boxes[] = {8, 30, 100, 250, 720};
    f32 box = boxes[rng.below(5)];
    bool whole_pixels = rng.below(4) == 0;
    u32 radius_mode = rng.below(3);
    bool malformed = rng.below(10) == 0;
    for (u32 i = 0; i < count; i++) {
        Ball& b = balls[i];
        u32 st = rng.below(100);
        i32 state = st < 60 ? BALL_LIVE : st < 80 ? BALL_HELD : st < 90 ? BALL_FREE : st < 95 ? BALL_OUT : 4;
        f32 x = 640 + rng.range(-box, box) * 0.5f;
        f32 y = 360 + rng.range(-box, box) * 0.5f;
        if (whole_pixels) {
            x = floorf(x);
            y = floorf(y);
        }
        if (i > 0 && rng.below(10) == 0) {
            x = balls[rng.below(i)].x;
            y = balls[rng.below(i)].y;
        }
        f32 radius = 10;
        if (radius_mode == 1) radius = rng.range(0, 25);
        if (radius_mode == 2) {
            const f32 radii[] = {0, -5, 3, 10, 17, 70, 150};
            radius = radii[rng.below(7)];
        }
        b = make_ball(state, x, y, rng.range(-300, 300), rng.range(-300, 300), radius);
        if (rng.below(10) == 0) b.vx = b.vy = 0;
        if (malformed && rng.below(4) == 0) {
            switch (rng.below(9)) {
            case 0: b.x = NAN; break;
            case 1: b.x = INFINITY; break;
            case 2: b.y = -INFINITY; break;
            case 3: b.x = b.y = 1e9f; break;
            case 4: b.radius = INFINITY; break;
            case 5: b.radius = NAN; break;
            case 6: b.radius = 1e6f; break;
            case 7: b.vx = NAN; break;
            default: b.vx = 1e30f; break;
            }
        }
    }
    *limit = CONTACT_LIMIT;
    if (count > 120) {
        *limit = 1 + rng.below(40);
    } else if (count > 40 || rng.below(5) == 0) {
        *limit = 1 + rng.below(150);
    }
    return count;
}

void expect_same_as_oracle(const Ball* scene, u32 count, u32 limit, u32 seed) {
    Ball fast[MAX_BALLS];
    Ball plain[MAX_BALLS];
    memcpy(fast, scene, sizeof(Ball) * count);
    memcpy(plain, scene, sizeof(Ball) * count);
    u32 fast_contacts = collide_balls_up_to(fast, count, limit);
    u32 plain_contacts = oracle_collide(plain, count, limit);
    ASSERT_EQ(fast_contacts, plain_contacts) << "scene " << seed;
    for (u32 k = 0; k < count; k++) {
        ASSERT_TRUE(same_bits(fast[k], plain[k]))
            << "scene " << seed << ", ball " << k << ": " << fast[k].x << "," << fast[k].y << " vs " << plain[k].x
            << "," << plain[k].y;
    }
}

TEST(SimContactsOracle, GridSearchGivesTheSameBallsAsThePlainScanOnRandomScenes) {
    Rng rng{0x5eed1234u};
    for (u32 seed = 0; seed < 3000; seed++) {
        Ball scene[MAX_BALLS];
        u32 limit = 0;
        u32 count = random_scene(rng, scene, &limit);
        expect_same_as_oracle(scene, count, limit, seed);
        if (HasFatalFailure()) return;
    }
}

TEST(SimContactsOracle, FullResolutionOfCrowdedCourtsMatchesThePlainScan) {
    Rng rng{77};
    Ball scene[MAX_BALLS];
    for (u32 i = 0; i < MAX_BALLS; i++) {  // hexagonal rows, every neighbour exactly touching
        u32 row = i / 14;
        u32 col = i % 14;
        scene[i] = make_ball(BALL_LIVE, 510 + 20.0f * (f32)col + ((row & 1) ? 10.0f : 0.0f),
                             240 + 17.320508f * (f32)row, rng.range(-300, 300), rng.range(-300, 300));
    }
    expect_same_as_oracle(scene, MAX_BALLS, CONTACT_LIMIT, 0);
    for (u32 i = 0; i < MAX_BALLS; i++) {  // a dense heap, a third of it held
        scene[i] = make_ball(i % 3 ? BALL_LIVE : BALL_HELD, rng.range(500, 780), rng.range(220, 500),
                             rng.range(-300, 300), rng.range(-300, 300), rng.range(5, 15));
    }
    expect_same_as_oracle(scene, MAX_BALLS, CONTACT_LIMIT, 1);
}

}  // namespace
