// The raster primitives against their exact pixel sets: the documented examples and counts, truncation of
// the f32 centre sums toward zero, clipping at every edge (checked against the plain every-offset walk),
// hostile radii and centres, the line's end-point rule, and the colour mapping by truncation.
#include <SDL.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "render.h"

namespace {

typedef std::pair<int, int> Px;  // column, row
typedef std::set<Px> PxSet;

const f32 WHITE[4] = {1.0f, 1.0f, 1.0f, 1.0f};

struct SurfaceDeleter {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
typedef std::unique_ptr<SDL_Surface, SurfaceDeleter> SurfacePtr;

SurfacePtr make_surface(int w, int h, Uint32 format = SDL_PIXELFORMAT_RGB888) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, format);
    EXPECT_NE(s, nullptr) << SDL_GetError();
    return SurfacePtr(s);
}

u32 pixel_at(const SDL_Surface* s, int x, int y) {
    return ((const u32*)((const u8*)s->pixels + y * s->pitch))[x];
}

// Every pixel that no longer holds zero; each must hold exactly `value`.
PxSet written(const SDL_Surface* s, u32 value) {
    PxSet set;
    for (int y = 0; y < s->h; ++y) {
        for (int x = 0; x < s->w; ++x) {
            u32 p = pixel_at(s, x, y);
            if (p == 0) continue;
            EXPECT_EQ(p, value) << "pixel " << x << "," << y;
            set.insert(Px(x, y));
        }
    }
    return set;
}

PxSet draw_and_collect(int w, int h, bool ring, f32 cx, f32 cy, i32 r) {
    SurfacePtr s = make_surface(w, h);
    if (ring) draw_ring(s.get(), cx, cy, r, WHITE);
    else draw_disc(s.get(), cx, cy, r, WHITE);
    EXPECT_EQ(s->locked, 0);
    return written(s.get(), map_color(s->format, WHITE));
}

// The plain walk over all (2r + 1)^2 offsets (rows that cannot land on the surface are passed over whole).
PxSet reference_band(int w, int h, bool ring, f32 cx, f32 cy, i64 r) {
    PxSet set;
    i64 inner = (r - 2) * (r - 2);
    for (i64 dy = -r; dy <= r; ++dy) {
        f32 fy = cy + (f32)dy;
        if (!(fy > -1.0f && fy < (f32)h)) continue;
        for (i64 dx = -r; dx <= r; ++dx) {
            i64 d2 = dx * dx + dy * dy;
            if (d2 > r * r || (ring && d2 < inner)) continue;
            f32 fx = cx + (f32)dx;
            if (!(fx > -1.0f && fx < (f32)w)) continue;
            set.insert(Px((int)fx, (int)fy));
        }
    }
    return set;
}

TEST(RasterShapes, PixelCountsByRadius) {
    struct Case {
        i32 radius;
        size_t disc, ring;
    } cases[] = {{0, 1, 0}, {1, 5, 4}, {2, 13, 13}, {3, 29, 28}, {4, 49, 40}};
    for (const Case& c : cases) {
        EXPECT_EQ(draw_and_collect(32, 32, false, 16.0f, 16.0f, c.radius).size(), c.disc) << "disc r=" << c.radius;
        EXPECT_EQ(draw_and_collect(32, 32, true, 16.0f, 16.0f, c.radius).size(), c.ring) << "ring r=" << c.radius;
    }
    EXPECT_EQ(draw_and_collect(200, 200, true, 100.0f, 100.0f, 90).size(), 1136u);
}

TEST(RasterShapes, ExactPixelSets) {
    struct Case {
        const char* what;
        bool ring;
        f32 cx, cy;
        i32 r;
        PxSet expected;
    } cases[] = {
        {"disc r1", false, 10.0f, 10.0f, 1, {{10, 9}, {9, 10}, {10, 10}, {11, 10}, {10, 11}}},
        {"ring r1", true, 10.0f, 10.0f, 1, {{10, 9}, {9, 10}, {11, 10}, {10, 11}}},
        // -0.5 truncates to 0: offsets -1 and 0 share column 0 and row 0.
        {"centre 0.5", false, 0.5f, 0.5f, 1, {{0, 0}, {1, 0}, {0, 1}}},
        // Truncation toward zero, not floor and not rounding.
        {"negative fraction", false, -0.5f, 10.0f, 0, {{0, 10}}},
        {"no rounding", false, 2.7f, 3.9f, 0, {{2, 3}}},
        {"just below -1", false, -1.0f, 4.0f, 0, {}},
        // 1.99999988 + 1 rounds to 3.0 in f32: column 2 is skipped, not filled in.
        {"sum rounds past a column", false, 1.99999988f, 5.0f, 1, {{1, 4}, {0, 5}, {1, 5}, {3, 5}, {1, 6}}},
        // Only the right edge of a disc centred left of the surface: dx 3, 4, 5 land in columns 0, 1, 2.
        {"left of surface",
         false,
         -3.0f,
         5.0f,
         5,
         {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}, {0, 8}, {0, 9},
          {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}, {1, 8}, {2, 5}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(draw_and_collect(32, 32, c.ring, c.cx, c.cy, c.r), c.expected) << c.what;
    }
}

// Centres inside, on and beyond each of the four edges, whole and fractional, against the plain walk.
TEST(RasterShapes, ClippingAtEveryEdgeMatchesPlainWalk) {
    const int w = 16, h = 12;
    const f32 xs[] = {-25.5f, -6.0f, -0.75f, -0.5f, 0.0f,       0.5f,  0.99999994f, 1.99999988f,
                      7.3f,   15.0f, 15.5f,  15.999f, 15.999999f, 16.0f, 22.25f};
    const f32 ys[] = {-18.0f, -1.25f, -0.5f, 0.0f, 0.4f, 6.6f, 11.0f, 11.5f, 12.0f, 13.75f};
    for (bool ring : {false, true}) {
        for (f32 cx : xs) {
            for (f32 cy : ys) {
                for (i32 r = 0; r <= 20; ++r) {
                    ASSERT_EQ(draw_and_collect(w, h, ring, cx, cy, r), reference_band(w, h, ring, cx, cy, r))
                        << (ring ? "ring" : "disc") << " at " << cx << "," << cy << " r=" << r;
                }
            }
        }
    }
}

// Snapshot values are not validated, so radii and centres can be anything: the result must be the plain
// walk's where that is defined, nothing for NaN, and always finish without writing outside the surface.
TEST(RasterShapes, HostileRadiiAndCentres) {
    for (i32 r : {-1, -2, -90, INT32_MIN}) {
        EXPECT_TRUE(draw_and_collect(16, 12, false, 8.0f, 6.0f, r).empty()) << r;
        EXPECT_TRUE(draw_and_collect(16, 12, true, 8.0f, 6.0f, r).empty()) << r;
    }
    for (f32 bad : {NAN, INFINITY, -INFINITY, 3.0e38f, -3.0e38f}) {
        EXPECT_TRUE(draw_and_collect(16, 12, false, bad, 6.0f, 5).empty()) << bad;
        EXPECT_TRUE(draw_and_collect(16, 12, false, 8.0f, bad, INT32_MAX).empty()) << bad;
    }
    EXPECT_EQ(draw_and_collect(16, 12, false, 8.0f, 6.0f, INT32_MAX).size(), 16u * 12u);
    EXPECT_TRUE(draw_and_collect(16, 12, true, 8.0f, 6.0f, INT32_MAX).empty());

    // A centre two million pixels left, where f32 keeps quarter pixels, reached by a radius just long enough.
    const f32 far_x = -2097152.25f, far_y = 5.5f;
    const i32 far_r = 2097160;
    EXPECT_EQ(draw_and_collect(16, 12, false, far_x, far_y, far_r), reference_band(16, 12, false, far_x, far_y, far_r));
    EXPECT_EQ(draw_and_collect(16, 12, true, far_x, far_y, far_r), reference_band(16, 12, true, far_x, far_y, far_r));
}

PxSet line_pixels(int w, int h, i32 x0, i32 y0, i32 x1, i32 y1) {
    SurfacePtr s = make_surface(w, h);
    draw_line(s.get(), x0, y0, x1, y1, WHITE);
    EXPECT_EQ(s->locked, 0);
    return written(s.get(), map_color(s->format, WHITE));
}

TEST(RasterLine, WalkAndEndPointRule) {
    struct Case {
        i32 x0, y0, x1, y1;
        PxSet expected;
    } cases[] = {
        {0, 0, 3, 0, {{0, 0}, {1, 0}, {2, 0}}},
        {3, 0, 0, 0, {{3, 0}, {2, 0}, {1, 0}}},
        {0, 0, 2, 2, {{0, 0}, {1, 1}}},
        {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}}},
        {0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}}},
        {5, 5, 5, 5, {}},
        {4, 4, 5, 5, {{4, 4}}},
        // Clipped at each edge; the walk goes on through the points it skips.
        {-2, -2, 3, 3, {{0, 0}, {1, 1}, {2, 2}}},
        {13, 5, 20, 5, {{13, 5}, {14, 5}, {15, 5}}},
        {5, -3, 5, 2, {{5, 0}, {5, 1}}},
        {2, 10, 2, 15, {{2, 10}, {2, 11}}},
        {-5, -5, -1, 20, {}},
        // Endpoints at the ends of the i32 range: no overflow, and the walk ends once it has left the surface.
        {0, 5, INT32_MAX, 5, {{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 5}, {7, 5},
                              {8, 5}, {9, 5}, {10, 5}, {11, 5}, {12, 5}, {13, 5}, {14, 5}, {15, 5}}},
        {3, 0, 3, INT32_MIN, {{3, 0}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(line_pixels(16, 12, c.x0, c.y0, c.x1, c.y1), c.expected)
            << "(" << c.x0 << "," << c.y0 << ")->(" << c.x1 << "," << c.y1 << ")";
    }
}

// Lines crossing the surface in all directions, against the unclipped walk filtered to the surface.
TEST(RasterLine, CrossingLinesMatchUnclippedWalk) {
    const int w = 16, h = 12;
    const int ends[][2] = {{-9, -4}, {30, 20}, {20, -5}, {-7, 15}, {8, -30}, {8, 40}, {-40, 6}, {50, 3}, {5, 5}};
    for (const auto& a : ends) {
        for (const auto& b : ends) {
            PxSet expected;
            int dx = abs(b[0] - a[0]), dy = abs(b[1] - a[1]);
            int sx = a[0] < b[0] ? 1 : -1, sy = a[1] < b[1] ? 1 : -1;
            int err = dx - dy, x = a[0], y = a[1];
            while (x != b[0] || y != b[1]) {
                if (x >= 0 && x < w && y >= 0 && y < h) expected.insert(Px(x, y));
                int e2 = 2 * err;
                if (e2 > -dy) err -= dy, x += sx;
                if (e2 < dx) err += dx, y += sy;
            }
            EXPECT_EQ(line_pixels(w, h, a[0], a[1], b[0], b[1]), expected)
                << "(" << a[0] << "," << a[1] << ")->(" << b[0] << "," << b[1] << ")";
        }
    }
}

TEST(RasterColour, ChannelsTruncatedThenMappedThroughTheFormat) {
    struct Case {
        f32 color[4];
        u8 r, g, b, a;
    } cases[] = {
        {{1.0f, 0.5f, 0.0f, 1.0f}, 255, 127, 0, 255},
        {{0.999f, 0.004f, 0.0039f, 0.5f}, 254, 1, 0, 127},
        {{0.0f, 1.0f, 0.2f, 0.0f}, 0, 255, 51, 0},
        // Out of range and NaN (snapshot colours are not validated) saturate; NaN is 0.
        {{2.0f, -1.0f, NAN, 1.5f}, 255, 0, 0, 255},
    };
    for (Uint32 format : {SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_ABGR8888, SDL_PIXELFORMAT_ARGB8888}) {
        SDL_PixelFormat* f = SDL_AllocFormat(format);
        ASSERT_NE(f, nullptr);
        for (const Case& c : cases) {
            EXPECT_EQ(map_color(f, c.color), SDL_MapRGBA(f, c.r, c.g, c.b, c.a))
                << SDL_GetPixelFormatName(format) << " " << c.color[0] << "," << c.color[1] << "," << c.color[2]
                << "," << c.color[3];
        }
        SDL_FreeFormat(f);
    }
}

// The mapped value overwrites the pixel: no blending with what was there, and the alpha byte lands only
// where the format has an alpha channel.
TEST(RasterColour, PixelsAreOverwrittenNotBlended) {
    const f32 half_orange[4] = {1.0f, 0.5f, 0.0f, 0.5f};
    SurfacePtr rgba = make_surface(8, 8, SDL_PIXELFORMAT_ABGR8888);
    SurfacePtr rgb = make_surface(8, 8, SDL_PIXELFORMAT_RGB888);
    for (SDL_Surface* s : {rgba.get(), rgb.get()}) {
        SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, 10, 200, 30, 255));
        draw_disc(s, 4.0f, 4.0f, 1, half_orange);
        draw_ring(s, 4.0f, 4.0f, 3, half_orange);
        draw_line(s, 0, 7, 7, 7, half_orange);
    }
    const u8* p = (const u8*)rgba->pixels + 4 * rgba->pitch + 4 * 4;
    EXPECT_EQ(p[0], 255);  // memory order R, G, B, A
    EXPECT_EQ(p[1], 127);
    EXPECT_EQ(p[2], 0);
    EXPECT_EQ(p[3], 127);
    const Px drawn[] = {{4, 4}, {4, 1}, {1, 4}, {0, 7}, {6, 7}};
    for (const Px& at : drawn) {
        EXPECT_EQ(pixel_at(rgb.get(), at.first, at.second), 0xFF7F00u);  // XRGB with nothing of the old colour
    }
    EXPECT_EQ(pixel_at(rgb.get(), 7, 7), SDL_MapRGBA(rgb->format, 10, 200, 30, 255));  // the line's end
}

// Each primitive unlocks what it locked: the surface can be blitted right after, and a lock the caller
// holds is still held, once, afterwards.
TEST(RasterShapes, SurfaceLockIsBalanced) {
    SurfacePtr s = make_surface(16, 12);
    SurfacePtr other = make_surface(16, 12);
    for (i32 r : {-1, 0, 3, 200}) {
        draw_disc(s.get(), 5.0f, 5.0f, r, WHITE);
        draw_ring(s.get(), 5.0f, 5.0f, r, WHITE);
        draw_line(s.get(), 0, 0, r, r, WHITE);
        ASSERT_EQ(s->locked, 0);
        EXPECT_EQ(SDL_UpperBlit(s.get(), nullptr, other.get(), nullptr), 0) << SDL_GetError();
    }
    ASSERT_EQ(SDL_LockSurface(s.get()), 0);
    draw_disc(s.get(), 5.0f, 5.0f, 2, WHITE);
    draw_ring(s.get(), 5.0f, 5.0f, 2, WHITE);
    draw_line(s.get(), 0, 0, 4, 4, WHITE);
    EXPECT_EQ(s->locked, 1);
    SDL_UnlockSurface(s.get());
}

}  // namespace
