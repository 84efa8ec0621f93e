// Frame composition into a 1280 x 720 RGB888 surface (the window's usual format) with the real court
// geometry, a background and sprite sheets built in memory whose cells each have their own solid colour,
// so every pixel of a composed frame tells which layer, which ball or which sheet cell put it there.
#include <SDL.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "court.h"
#include "render.h"

namespace {

const int W = 1280, H = 720, CELL = 128;

struct Rgb {
    u8 r, g, b;
};

// Cell (column, row) of the sheet of paddle `paddle`: distinct from every other cell, the background, the
// ring's green and the balls' colours (which all have a channel at 255).
Rgb cell_rgb(int paddle, int column, int row) {
    return {(u8)(80 + 40 * paddle), (u8)(10 + 100 * column), (u8)(20 + 80 * row)};
}
const Rgb BACKGROUND = {5, 6, 7};
const Rgb PREVIOUS = {200, 201, 202};  // what the screen held before the frame
const f32 MAGENTA[4] = {1.0f, 0.0f, 1.0f, 1.0f};
const f32 YELLOW[4] = {1.0f, 1.0f, 0.0f, 1.0f};
const f32 CYAN[4] = {0.0f, 1.0f, 1.0f, 0.5f};  // alpha does not blend into an RGB888 screen

struct Cell {
    int column, row;
};

u32 colour_bits(const SDL_Surface* s, int x, int y) {
    u32 p = ((const u32*)((const u8*)s->pixels + y * s->pitch))[x];
    return p & (s->format->Rmask | s->format->Gmask | s->format->Bmask);
}
// The sheet cell of each AnimState, indexed by its value.
const Cell ANIM_CELL[5] = {{0, 1}, {1, 0}, {0, 0}, {1, 1}, {0, 2}};

// Top-left corners of the four sprites with the paddles where the first frame puts them.
const SDL_Point START_CORNER[4] = {{306, 296}, {576, 26}, {846, 296}, {576, 566}};

struct ComposeTest : ::testing::Test {
    GameState* state = nullptr;
    SDL_Surface* screen = nullptr;

    void SetUp() override {
        state = (GameState*)calloc(1, sizeof(GameState));
        init_world(state);
        screen = SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, SDL_PIXELFORMAT_RGB888);
        ASSERT_NE(screen, nullptr) << SDL_GetError();
        fill(screen, nullptr, PREVIOUS, 255);
        state->screen = screen;

        SDL_Surface* background = SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, SDL_PIXELFORMAT_ABGR8888);
        fill(background, nullptr, BACKGROUND, 255);
        set_texture(0, background);
        for (int p = 0; p < PADDLE_COUNT; ++p) {
            SDL_Surface* sheet = SDL_CreateRGBSurfaceWithFormat(0, 2 * CELL, 3 * CELL, 32, SDL_PIXELFORMAT_ABGR8888);
            for (int row = 0; row < 3; ++row) {
                for (int column = 0; column < 2; ++column) {
                    SDL_Rect r = {column * CELL, row * CELL, CELL, CELL};
                    fill(sheet, &r, cell_rgb(p, column, row), 255);
                }
            }
            set_texture(p + 1, sheet);
        }
    }

    void TearDown() override {
        for (Texture& t : state->textures) SDL_FreeSurface(t.surface);
        SDL_FreeSurface(state->background_copy);
        SDL_FreeSurface(screen);
        free(state);
    }

    static void fill(SDL_Surface* s, const SDL_Rect* r, Rgb c, u8 alpha) {
        SDL_FillRect(s, r, SDL_MapRGBA(s->format, c.r, c.g, c.b, alpha));
    }
    void set_texture(int index, SDL_Surface* s) {
        ASSERT_NE(s, nullptr) << SDL_GetError();
        state->textures[index].width = s->w;
        state->textures[index].height = s->h;
        state->textures[index].surface = s;
    }
    void add_ball(f32 x, f32 y, f32 radius, f32 z, const f32 color[4], i32 ball_state = BALL_LIVE) {
        Ball& b = state->balls[state->ball_count++];
        b.state = ball_state;
        b.x = x;
        b.y = y;
        b.z = z;
        b.radius = radius;
        for (int i = 0; i < 4; ++i) b.color[i] = color[i];
    }

    // The colour bits of a screen pixel: SDL's blits set the unused byte of RGB888, the shapes do not.
    u32 at(int x, int y) const { return colour_bits(screen, x, y); }
    u32 rgb(Rgb c) const { return SDL_MapRGB(screen->format, c.r, c.g, c.b); }
    u32 rgb(const f32 c[4]) const {
        return SDL_MapRGB(screen->format, (u8)(c[0] * 255.0f), (u8)(c[1] * 255.0f), (u8)(c[2] * 255.0f));
    }

    // Compares the whole screen with `expected`, reporting the first few differences.
    void expect_screen(const std::function<u32(int, int)>& expected) const {
        int mismatches = 0;
        for (int y = 0; y < H && mismatches < 5; ++y) {
            for (int x = 0; x < W && mismatches < 5; ++x) {
                u32 want = expected(x, y);
                if (at(x, y) != want) {
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << at(x, y) << " want " << want;
                    ++mismatches;
                }
            }
        }
    }

    // The bounding box and count of the pixels holding `value`; {0,0,0,0} and 0 when there are none.
    SDL_Rect extent_of(u32 value, int* count) const {
        int x0 = W, y0 = H, x1 = -1, y1 = -1;
        *count = 0;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                if (at(x, y) != value) continue;
                ++*count;
                if (x < x0) x0 = x;
                if (y < y0) y0 = y;
                if (x > x1) x1 = x;
                if (y > y1) y1 = y;
            }
        }
        return *count ? SDL_Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1} : SDL_Rect{0, 0, 0, 0};
    }

    // The paddle's sheet cell covers exactly the 128 x 128 square at `corner`, clipped to the screen.
    void expect_sprite(int paddle, Cell cell, SDL_Point corner) const {
        SDL_Rect want = {corner.x, corner.y, CELL, CELL}, screen_rect = {0, 0, W, H}, clipped;
        ASSERT_TRUE(SDL_IntersectRect(&want, &screen_rect, &clipped));
        int count = 0;
        SDL_Rect got = extent_of(rgb(cell_rgb(paddle, cell.column, cell.row)), &count);
        EXPECT_TRUE(SDL_RectEquals(&got, &clipped))
            << "paddle " << paddle << " at " << got.x << "," << got.y << " " << got.w << "x" << got.h << ", want "
            << clipped.x << "," << clipped.y << " " << clipped.w << "x" << clipped.h;
        EXPECT_EQ(count, clipped.w * clipped.h) << "paddle " << paddle;
    }
};

bool in_ring(int x, int y) {  // the band 88..90 around bumper 3, an integer centre
    int d2 = (x - 370) * (x - 370) + (y - 630) * (y - 630);
    return d2 >= 88 * 88 && d2 <= 90 * 90;
}
bool in_square(int x, int y, SDL_Point corner) {
    return x >= corner.x && x < corner.x + CELL && y >= corner.y && y < corner.y + CELL;
}

TEST_F(ComposeTest, EmptyWorldShowsBackgroundRingAndSprites) {
    compose_frame(state);
    expect_screen([&](int x, int y) {
        for (int p = 0; p < PADDLE_COUNT; ++p) {
            if (in_square(x, y, START_CORNER[p])) return rgb(cell_rgb(p, 0, 0));
        }
        return in_ring(x, y) ? rgb(Rgb{0, 255, 0}) : rgb(BACKGROUND);
    });
    EXPECT_EQ(screen->locked, 0);
}

// Later layers cover earlier ones: background, balls in index order, the ring, paddles 0 to 3.
TEST_F(ComposeTest, LayersBackToFront) {
    add_ball(640.0f, 360.0f, 30.0f, 0.0f, MAGENTA);
    add_ball(660.0f, 370.0f, 25.0f, 0.0f, YELLOW);   // over the first
    add_ball(455.0f, 630.0f, 12.0f, 0.0f, CYAN);     // under the ring
    add_ball(300.0f, 360.0f, 20.0f, 0.0f, YELLOW);   // under paddle 0's sprite
    add_ball(640.0f, 95.0f, 80.0f, 0.0f, MAGENTA);   // under the sprites of paddles 1 and 2
    state->paddles[2].x = 580.0f;                    // paddle 2's sprite moved onto paddle 1's: drawn later
    state->paddles[2].y = 40.0f;                     // corner ((20 + 580) - 64, (60 + 40) - 64) = (536, 36)
    const SDL_Point corners[4] = {START_CORNER[0], START_CORNER[1], {536, 36}, START_CORNER[3]};
    struct Disc {
        int x, y, r;
        const f32* color;
    } discs[] = {{640, 360, 30, MAGENTA}, {660, 370, 25, YELLOW}, {455, 630, 12, CYAN},
                 {300, 360, 20, YELLOW},  {640, 95, 80, MAGENTA}};

    compose_frame(state);
    expect_screen([&](int x, int y) {
        for (int p = PADDLE_COUNT - 1; p >= 0; --p) {
            if (in_square(x, y, corners[p])) return rgb(cell_rgb(p, 0, 0));
        }
        if (in_ring(x, y)) return rgb(Rgb{0, 255, 0});
        for (int i = 4; i >= 0; --i) {
            const Disc& d = discs[i];
            if ((x - d.x) * (x - d.x) + (y - d.y) * (y - d.y) <= d.r * d.r) return rgb(d.color);
        }
        return rgb(BACKGROUND);
    });
}

TEST_F(ComposeTest, SpriteCellsFollowAnimStateOfPaddles1And3Only) {
    for (i32 anim = ANIM_A_HOLD; anim <= ANIM_B_HOLD; ++anim) {
        state->anim_state[1] = anim;
        state->anim_state[3] = anim;
        state->anim_state[0] = (anim + 1) % 5;  // never looked at
        state->anim_state[2] = (anim + 3) % 5;
        compose_frame(state);
        const Cell c = ANIM_CELL[anim];
        for (int p : {1, 3}) {
            EXPECT_EQ(state->sprite_src[p].x, (f32)(c.column * CELL)) << anim;
            EXPECT_EQ(state->sprite_src[p].y, (f32)(c.row * CELL)) << anim;
            EXPECT_EQ(state->sprite_src[p].w, 128.0f);
            EXPECT_EQ(state->sprite_src[p].h, 128.0f);
            expect_sprite(p, c, START_CORNER[p]);
        }
        for (int p : {0, 2}) {
            EXPECT_EQ(state->sprite_src[p].x, 0.0f);
            EXPECT_EQ(state->sprite_src[p].y, 0.0f);
            expect_sprite(p, Cell{0, 0}, START_CORNER[p]);
        }
    }
    // A value outside the enumeration shows the idle cell.
    for (i32 anim : {5, -1, 1000}) {
        state->anim_state[1] = anim;
        compose_frame(state);
        expect_sprite(1, Cell{0, 0}, START_CORNER[1]);
    }
}

TEST_F(ComposeTest, SpriteCornersAreCentredAndTruncatedTowardZero) {
    struct Case {
        const char* what;
        int paddle;
        f32 x, y;
        i32 anim;
        SDL_Point corner;
    } cases[] = {
        {"paddle 0 at its start", 0, 350.0f, 300.0f, ANIM_IDLE, {306, 296}},
        {"paddle 2 at its start", 2, 890.0f, 300.0f, ANIM_IDLE, {846, 296}},
        {"paddle 1 starting toward A", 1, 580.0f, 70.0f, ANIM_A_START, {576, 26}},
        {"paddle 3 holding toward B", 3, 580.0f, 610.0f, ANIM_B_HOLD, {576, 566}},
        {"x 350.7 is not rounded", 0, 350.7f, 300.0f, ANIM_IDLE, {306, 296}},
        {"y 300.99 is not rounded", 2, 890.0f, 300.99f, ANIM_IDLE, {846, 296}},
        // (20 + 38.5) - 64 = -5.5 and (60 + 3.25) - 64 = -0.75: toward zero, not down.
        {"negative corner", 0, 38.5f, 3.25f, ANIM_IDLE, {-5, 0}},
        {"past the bottom right", 3, 1200.5f, 690.0f, ANIM_B_START, {1196, 646}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        build_court(state->court, state->bumpers, state->paddles);
        state->paddles[c.paddle].x = c.x;
        state->paddles[c.paddle].y = c.y;
        state->anim_state[c.paddle] = c.anim;
        compose_frame(state);
        Cell cell = (c.paddle == 1 || c.paddle == 3) ? ANIM_CELL[c.anim] : Cell{0, 0};
        expect_sprite(c.paddle, cell, c.corner);
        state->anim_state[c.paddle] = ANIM_IDLE;
    }
}

TEST_F(ComposeTest, BallRadiusIsTruncatedRadiusPlusZ) {
    struct Case {
        f32 radius, z;
        int drawn;  // -1: nothing
    } cases[] = {{10.0f, 2.5f, 12}, {10.0f, 0.0f, 10}, {3.9f, 0.0f, 3},   {10.0f, -9.99f, 0},
                 {10.0f, -10.5f, 0}, {10.0f, -11.0f, -1}, {10.0f, -30.0f, -1}};
    for (const Case& c : cases) {
        state->ball_count = 0;
        add_ball(640.0f, 360.0f, c.radius, c.z, MAGENTA);
        compose_frame(state);
        int count = 0;
        SDL_Rect box = extent_of(rgb(MAGENTA), &count);
        if (c.drawn < 0) {
            EXPECT_EQ(count, 0) << c.radius << " + " << c.z;
            continue;
        }
        SDL_Rect want = {640 - c.drawn, 360 - c.drawn, 2 * c.drawn + 1, 2 * c.drawn + 1};
        EXPECT_TRUE(SDL_RectEquals(&box, &want)) << c.radius << " + " << c.z << ": " << box.w;
        int disc = 0;
        for (int dy = -c.drawn; dy <= c.drawn; ++dy) {
            for (int dx = -c.drawn; dx <= c.drawn; ++dx) disc += dx * dx + dy * dy <= c.drawn * c.drawn;
        }
        EXPECT_EQ(count, disc) << c.radius << " + " << c.z;
    }
}

// Every state is drawn alike (a held ball has no mark), and only the first ball_count entries are drawn.
TEST_F(ComposeTest, BallStateDoesNotChangeTheDrawingAndCountLimitsIt) {
    std::vector<u32> reference;
    for (i32 s : {BALL_FREE, BALL_HELD, BALL_LIVE, BALL_OUT}) {
        state->ball_count = 0;
        add_ball(640.5f, 360.25f, 10.0f, 1.0f, CYAN, s);
        add_ball(500.0f, 200.0f, 10.0f, 0.0f, YELLOW, s);
        state->ball_count = 1;
        compose_frame(state);
        std::vector<u32> frame((const u32*)screen->pixels, (const u32*)screen->pixels + W * H);
        if (reference.empty()) reference = frame;
        EXPECT_TRUE(frame == reference) << "state " << s;
        int count = 0;
        extent_of(rgb(YELLOW), &count);
        EXPECT_EQ(count, 0) << "ball past ball_count drawn";
    }
}

// The screen is not cleared: where the background is transparent the previous frame stays, where it is
// opaque it replaces everything.
TEST_F(ComposeTest, BackgroundBlendsByItsAlphaOverThePreviousFrame) {
    SDL_Rect left = {0, 0, W / 2, H};
    fill(state->textures[0].surface, &left, Rgb{90, 90, 90}, 0);
    add_ball(100.0f, 100.0f, 5.0f, 0.0f, YELLOW);
    compose_frame(state);
    state->balls[0].x = 1100.0f;  // the next frame: the ball moved to the opaque half
    compose_frame(state);
    EXPECT_EQ(at(100, 100), rgb(YELLOW));     // last frame's ball, still there
    EXPECT_EQ(at(1100, 100), rgb(YELLOW));    // this frame's ball
    EXPECT_EQ(at(200, 100), rgb(PREVIOUS));   // never drawn over
    EXPECT_EQ(at(1000, 100), rgb(BACKGROUND));
}

// An opaque background is drawn from a copy in the screen's format: the frame must come out bit for bit as
// blending would make it, on every 32-bit screen format, and blending stays where a format narrows channels.
TEST_F(ComposeTest, AnOpaqueBackgroundIsCopiedToExactlyThePixelsBlendingGives) {
    SDL_Surface* background = state->textures[0].surface;
    for (int y = 0; y < H; ++y) {
        u8* row = (u8*)background->pixels + y * background->pitch;
        for (int x = 0; x < W; ++x) {
            row[4 * x + 0] = (u8)(x * 7 + y);
            row[4 * x + 1] = (u8)(y * 3 + x / 5);
            row[4 * x + 2] = (u8)(x ^ y);
            row[4 * x + 3] = 255;
        }
    }
    add_ball(640.0f, 360.0f, 10.0f, 0.0f, MAGENTA);
    SDL_FreeSurface(screen);
    screen = nullptr;
    for (Uint32 format : {SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_BGR888,
                          SDL_PIXELFORMAT_ABGR8888, SDL_PIXELFORMAT_RGB565}) {
        SDL_Surface* frames[2];
        for (int copied = 1; copied >= 0; --copied) {
            SDL_Surface* frame = SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, format);
            ASSERT_NE(frame, nullptr) << SDL_GetError();
            fill(frame, nullptr, PREVIOUS, 255);
            state->screen = frame;
            state->textures[0].opaque = (u8)copied;
            compose_frame(state);
            if (copied) {
                bool used = state->background_copy && state->background_copy->format->format == format;
                EXPECT_EQ(used, SDL_BYTESPERPIXEL(format) == 4) << SDL_GetPixelFormatName(format);
            }
            frames[copied] = frame;
        }
        // Colour bits only: the unused byte of an X888 format is not part of the picture.
        const SDL_PixelFormat* f = frames[0]->format;
        u32 colour = f->Rmask | f->Gmask | f->Bmask | f->Amask;
        int differing = 0;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                u32 a = 0, b = 0;
                memcpy(&a, (u8*)frames[0]->pixels + y * frames[0]->pitch + x * f->BytesPerPixel, f->BytesPerPixel);
                memcpy(&b, (u8*)frames[1]->pixels + y * frames[1]->pitch + x * f->BytesPerPixel, f->BytesPerPixel);
                differing += ((a ^ b) & colour) != 0;
            }
        }
        EXPECT_EQ(differing, 0) << SDL_GetPixelFormatName(format);
        SDL_FreeSurface(frames[0]);
        SDL_FreeSurface(frames[1]);
    }
    state->screen = nullptr;
}

// Snapshot values are not validated: not-a-number, infinite and enormous positions, radii and colours, and
// animation values outside the enumeration, must neither crash nor write outside the screen.
TEST_F(ComposeTest, HostileValuesStayWithinTheScreen) {
    const f32 nan_color[4] = {NAN, INFINITY, -5.0f, 2.0f};
    add_ball(NAN, 360.0f, 10.0f, 0.0f, YELLOW);
    add_ball(640.0f, INFINITY, 10.0f, 0.0f, YELLOW);
    add_ball(640.0f, 360.0f, NAN, 0.0f, YELLOW);
    add_ball(-3.0e38f, 3.0e38f, 3.0e38f, 3.0e38f, YELLOW);
    add_ball(640.0f, 360.0f, 10.0f, -INFINITY, YELLOW);
    add_ball(2.0e9f, -2.0e9f, 1.0e9f, 0.0f, YELLOW);
    add_ball(640.0f, 360.0f, 5.0f, 0.0f, nan_color);
    state->paddles[0].x = NAN;
    state->paddles[1].y = INFINITY;
    state->paddles[2].x = -1.0e30f;
    state->anim_state[3] = 123456;
    compose_frame(state);
    EXPECT_EQ(at(640, 360), SDL_MapRGB(screen->format, 0, 255, 0));  // NaN 0, inf 255, -5 0
    for (int p : {0, 1, 2}) {
        int count = 0;
        extent_of(rgb(cell_rgb(p, 0, 0)), &count);
        EXPECT_EQ(count, 0) << "paddle " << p;
    }
    expect_sprite(3, Cell{0, 0}, START_CORNER[3]);

    // A radius beyond any screen covers all of it, under the ring and the sprites.
    state->ball_count = 0;
    add_ball(640.0f, 360.0f, 1.0e30f, 0.0f, MAGENTA);
    build_court(state->court, state->bumpers, state->paddles);
    compose_frame(state);
    expect_screen([&](int x, int y) {
        for (int p = 0; p < PADDLE_COUNT; ++p) {
            if (in_square(x, y, START_CORNER[p])) return rgb(cell_rgb(p, 0, 0));
        }
        return in_ring(x, y) ? rgb(Rgb{0, 255, 0}) : rgb(MAGENTA);
    });
}

// draw_frame composes the world into its screen and presents it; SDL's dummy video driver stands in for a
// display, with a window surface in the usual RGB888 format.
TEST_F(ComposeTest, DrawFramePresentsTheWorldInAWindow) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("Wendle", 0, 0, W, H, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_Surface* window_surface = SDL_GetWindowSurface(window);
    ASSERT_NE(window_surface, nullptr) << SDL_GetError();
    ASSERT_EQ(window_surface->w, W);
    ASSERT_EQ(window_surface->h, H);
    EXPECT_EQ(window_surface->format->format, (Uint32)SDL_PIXELFORMAT_RGB888);

    state->screen = window_surface;
    state->anim_state[1] = ANIM_B_START;
    add_ball(640.0f, 360.0f, 10.0f, 0.0f, YELLOW);
    world = state;
    draw_frame(window);

    SDL_Surface* s = window_surface;
    auto pixel = [&](int x, int y) { return colour_bits(s, x, y); };
    EXPECT_EQ(pixel(640, 360), SDL_MapRGB(s->format, 255, 255, 0));
    EXPECT_EQ(pixel(460, 630), SDL_MapRGB(s->format, 0, 255, 0));
    EXPECT_EQ(pixel(10, 10), SDL_MapRGB(s->format, BACKGROUND.r, BACKGROUND.g, BACKGROUND.b));
    Rgb cell = cell_rgb(1, 1, 1);
    EXPECT_EQ(pixel(576, 26), SDL_MapRGB(s->format, cell.r, cell.g, cell.b));
    EXPECT_EQ(pixel(703, 153), SDL_MapRGB(s->format, cell.r, cell.g, cell.b));
    EXPECT_EQ(s->locked, 0);

    world = nullptr;
    state->screen = screen;
    SDL_DestroyWindow(window);
    SDL_Quit();
}

}  // namespace
