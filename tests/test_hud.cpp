// The margin text composed onto a plain 1280 x 720 RGB888 surface over a real frame (the committed court,
// sprite sheets and glyph atlases): whatever the state, every pixel of the court stays as the frame left it,
// and what is drawn in the strips follows the state; the strips copied from their cache are exactly the
// strips painted afresh. Each state's picture is saved under tests/out/hud-*.png for a person to look at.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "harness.h"
#include "hud.h"
#include "render.h"
#include "wire.h"

namespace {

const int W = 1280, H = 720;
const char* const TEXTURE_FILES[TEXTURE_COUNT] = {"Tarnwick.png",   "GreenBoat.png",  "PuffinRed.png",
                                                  "YellowBoat.png", "PuffinBlue.png", "FontSmall.png",
                                                  "FontLarge.png"};

struct HudTest : ::testing::Test {
    GameState* state = nullptr;
    std::vector<u32> court;  // the frame as compose_frame left it

    void SetUp() override {
        state = (GameState*)calloc(1, sizeof(GameState));
        init_world(state);
        state->screen = SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, SDL_PIXELFORMAT_RGB888);
        ASSERT_NE(state->screen, nullptr) << SDL_GetError();
        static std::string paths[TEXTURE_COUNT];
        for (int i = 0; i < TEXTURE_COUNT; ++i) {
            paths[i] = std::string(WENDLE_SOURCE_DIR) + "/assets/textures/" + TEXTURE_FILES[i];
            ASSERT_TRUE(load_texture(&state->textures[i], string_ref(paths[i].c_str()))) << paths[i];
        }
        snprintf(state->server.text, sizeof(state->server.text), "127.0.0.1:40123");
    }
    void TearDown() override {
        for (Texture& t : state->textures) {
            if (!t.surface) continue;
            void* pixels = t.surface->pixels;
            SDL_FreeSurface(t.surface);
            free(pixels);
        }
        SDL_FreeSurface(state->background_copy);
        SDL_FreeSurface(state->screen);
        free(state);
    }

    u32 pixel(int x, int y) const {
        const SDL_Surface* s = state->screen;
        return ((const u32*)((const u8*)s->pixels + y * s->pitch))[x] & 0x00FFFFFFu;
    }
    // Composes the frame, then the margin at `now`; keeps the frame's pixels for comparison.
    void compose(u32 now) {
        compose_frame(state);
        court.assign(W * H, 0);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) court[y * W + x] = pixel(x, y);
        compose_hud(state, now);
    }
    // Pixels the margin changed inside the court (must be none) and in the strips.
    void count_changes(int* in_court, int* in_strips) const {
        *in_court = *in_strips = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                if (pixel(x, y) == court[y * W + x]) continue;
                if (x >= HUD_LEFT_STRIP_END && x < HUD_RIGHT_STRIP_START) ++*in_court;
                else ++*in_strips;
            }
    }
    std::vector<u32> shot() const {
        std::vector<u32> out(W * H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) out[y * W + x] = pixel(x, y);
        return out;
    }
    // Pixels of exactly `c` within [x0, x1) x [y0, y1): glyph fill is white, so tinted it is the tint itself.
    int count_color(HudColor c, int x0, int y0, int x1, int y1) const {
        u32 want = SDL_MapRGB(state->screen->format, c.r, c.g, c.b) & 0x00FFFFFFu;
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += pixel(x, y) == want;
        return n;
    }
    void save(const std::string& name) const {
        std::vector<u8> rgb(W * H * 3);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                u8 r, g, b;
                SDL_GetRGB(pixel(x, y), state->screen->format, &r, &g, &b);
                u8* p = &rgb[(y * W + x) * 3];
                p[0] = r, p[1] = g, p[2] = b;
            }
        std::string path = std::string(WENDLE_BINARY_DIR) + "/tests/out/hud-" + name + ".png";
        stbi_write_png(path.c_str(), W, H, 3, rgb.data(), W * 3);
    }
    void score(u32 round, RoundPhase phase, u8 winners, u8 computers, u8 round_misses, std::vector<u16> misses) {
        state->score_known = 1;
        state->round_number = round;
        state->round_phase = (u8)phase;
        state->round_winners = winners;
        state->computer_paddles = computers;
        state->round_misses = round_misses;
        for (int p = 0; p < PADDLE_COUNT; ++p) state->misses[p] = misses[p];
    }
};

// Every state the margin can tell, and some it should never be given: the court is left alone each time
// and the strips always carry the panels.
TEST_F(HudTest, TheCourtStaysAsTheFrameLeftItWhateverTheMarginSays) {
    struct Case {
        const char* name;
        i32 net_phase;
        i32 slot;
        bool with_score;
        RoundPhase phase;
        u8 winners;
    } cases[] = {
        {"connecting", NET_CONNECTING, -1, false, ROUND_PLAYING, 0},
        {"playing", NET_PLAYING, 0, true, ROUND_PLAYING, 0},
        {"rejoining", NET_REJOINING, 1, true, ROUND_PLAYING, 0},
        {"full", NET_FULL, -1, false, ROUND_PLAYING, 0},
        {"won", NET_PLAYING, 2, true, ROUND_OVER, 1 << 2},
        {"shared-win", NET_PLAYING, 0, true, ROUND_OVER, 0x05},
        {"hostile", 99, 7, true, (RoundPhase)9, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->net_phase = c.net_phase;
        state->local_slot = c.slot;
        state->rejoin_at_ticks = 4000;
        state->next_round_ticks = 5000;
        state->score_known = 0;
        // Green's misses match Yellow's 2 where they share the win.
        u16 green = c.winners == 0x05 ? 2 : 3;
        if (c.with_score) score(4, c.phase, c.winners, (u8)(0x0F & ~(1 << (c.slot & 3))), 10, {green, 10, 2, 7});
        if (c.net_phase == 99) {
            memset(state->server.text, 'W', sizeof(state->server.text));  // no terminator at all
            state->round_misses = 255;
            state->misses[2] = 65535;
            state->round_number = 4000000000u;
        }
        compose(1000);
        int in_court, in_strips;
        count_changes(&in_court, &in_strips);
        EXPECT_EQ(in_court, 0);
        EXPECT_GT(in_strips, 20000);
        save(c.name);
    }
}

// Our paddle's name is written in its own colour on the left, and not at all without a paddle.
TEST_F(HudTest, OurPaddleIsNamedInItsColour) {
    state->net_phase = NET_PLAYING;
    for (i32 slot = -1; slot < PADDLE_COUNT; ++slot) {
        SCOPED_TRACE(slot);
        state->local_slot = slot;
        compose(1000);
        // The name line of the first card, right of its accent bar.
        for (i32 p = 0; p < PADDLE_COUNT; ++p) {
            int n = count_color(PADDLE_COLORS[p], 30, 40, HUD_LEFT_STRIP_END, 100);
            if (p == slot)
                EXPECT_GT(n, 100) << "paddle " << p;
            else
                EXPECT_EQ(n, 0) << "paddle " << p;
        }
    }
}

// The connection's state shows as a dot of its own colour (and text) on the left, one state at a time.
TEST_F(HudTest, EachConnectionStateHasItsOwnDot) {
    for (i32 phase = 0; phase < NET_PHASE_COUNT; ++phase) {
        SCOPED_TRACE(phase);
        state->net_phase = phase;
        compose(1000);
        for (i32 other = 0; other < NET_PHASE_COUNT; ++other) {
            int n = count_color(NET_PHASE_COLORS[other], 0, 0, HUD_LEFT_STRIP_END, H);
            if (other == phase)
                EXPECT_GT(n, 60) << other;
            else
                EXPECT_EQ(n, 0) << other;
        }
    }
}

// The winner's name is written in its colour in the right strip once the round is over, and nowhere in the
// right strip's text while it is on (the score's swatches and bars are excluded by the region); out of a
// match no score is shown at all.
TEST_F(HudTest, TheWinnerIsNamedInItsColourWhenTheRoundIsOverAndTheScoreOnlyWhilePlaying) {
    state->net_phase = NET_PLAYING;
    state->local_slot = 0;
    score(2, ROUND_PLAYING, 0, 0x0E, 10, {1, 4, 2, 7});
    compose(1000);
    int playing = count_color(PADDLE_COLORS[3], HUD_RIGHT_STRIP_START, 330, W, 420);
    score(2, ROUND_OVER, 1 << 3, 0x0E, 10, {10, 4, 2, 1});
    compose(1000);
    int over = count_color(PADDLE_COLORS[3], HUD_RIGHT_STRIP_START, 330, W, 420);
    EXPECT_EQ(playing, 0);
    EXPECT_GT(over, 100);
    // The connection lost, the last score is no longer shown: no paddle's swatch anywhere on the right.
    state->net_phase = NET_REJOINING;
    compose(1000);
    for (i32 p = 0; p < PADDLE_COUNT; ++p)
        EXPECT_EQ(count_color(PADDLE_COLORS[p], HUD_RIGHT_STRIP_START, 0, W, H), 0) << p;
}

// Countdowns count whole seconds, rounded up: 4 s at 4000 ms to go and still at 3001, 3 s at 3000.
TEST_F(HudTest, CountdownsFollowTheClockInWholeSeconds) {
    state->net_phase = NET_REJOINING;
    state->rejoin_at_ticks = 5000;
    score(2, ROUND_OVER, 1, 0x0E, 10, {1, 4, 2, 10});
    state->next_round_ticks = 5000;
    compose(1000);
    std::vector<u32> at_4000 = shot();
    compose(1999);
    EXPECT_EQ(shot(), at_4000);
    compose(2000);
    EXPECT_NE(shot(), at_4000);
    // Long past: "0 s", never a huge count from wrapped arithmetic.
    compose(5000);
    std::vector<u32> at_0 = shot();
    compose(5000 + 0x7FFFFFF0u);
    EXPECT_EQ(shot(), at_0);
}

// Without the glyph atlases (as in a test world without them) the panels are still drawn, the court kept.
TEST_F(HudTest, WithoutGlyphsThePanelsStillDrawAndTheCourtIsKept) {
    for (int i : {TEXTURE_FONT_SMALL, TEXTURE_FONT_LARGE}) {
        void* pixels = state->textures[i].surface->pixels;
        SDL_FreeSurface(state->textures[i].surface);
        free(pixels);
        state->textures[i] = Texture{};
    }
    score(1, ROUND_PLAYING, 0, 0x0F, 10, {0, 0, 0, 0});
    compose(1000);
    int in_court, in_strips;
    count_changes(&in_court, &in_strips);
    EXPECT_EQ(in_court, 0);
    EXPECT_GT(in_strips, 20000);
}

// Every byte of every pixel of the screen, row by row (without the rows' padding).
std::vector<u8> screen_bytes(const SDL_Surface* s) {
    size_t row = (size_t)s->w * s->format->BytesPerPixel;
    std::vector<u8> out(row * s->h);
    for (int y = 0; y < s->h; ++y) memcpy(&out[row * y], (const u8*)s->pixels + (size_t)y * s->pitch, row);
    return out;
}

// A new screen surface, as after the window surface is fetched again, filled with a pattern the background
// may not cover (a screen larger than it).
void replace_screen(GameState* state, u32 format, int w, int h) {
    SDL_FreeSurface(state->screen);
    state->screen = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, format);
    ASSERT_NE(state->screen, nullptr) << SDL_GetError();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < state->screen->pitch; ++x) ((u8*)state->screen->pixels)[y * state->screen->pitch + x] = (u8)(x * 7 + y);
}

// The margin copied from the kept strips against the margin painted afresh over the same frame, compared
// byte for byte: in each state, after each change of what it says, with the frame drawing into a strip
// (under the text, where a strip must be painted, and clear of it, where the copy still serves), on a
// replaced screen, and when the screen's format or size changes. Each step composes twice: the first may
// paint a strip whose text changed (and keep it), the second copies every strip that can be copied.
TEST_F(HudTest, KeptStripsGiveExactlyThePaintedMarginInEveryStateAndScreen) {
    struct Step {
        const char* name;
        void (*change)(GameState* state);
        u32 copied;  // strips copied from the cache once they are kept
    } steps[] = {
        {"connecting", [](GameState*) {}, 2},
        {"rejoining, 4 s", [](GameState* s) { s->net_phase = NET_REJOINING, s->rejoin_at_ticks = 5000; }, 2},
        {"rejoining, 3 s", [](GameState* s) { s->rejoin_at_ticks = 4000; }, 2},
        {"playing with a slot",
         [](GameState* s) {
             s->net_phase = NET_PLAYING, s->local_slot = 1, s->score_known = 1, s->round_number = 3;
             s->round_misses = 10, s->computer_paddles = 0x0D;
         },
         2},
        {"a miss", [](GameState* s) { s->misses[2] = 4; }, 2},
        {"won", [](GameState* s) { s->round_phase = ROUND_OVER, s->round_winners = 0x2, s->next_round_ticks = 6000; }, 2},
        {"full", [](GameState* s) { s->net_phase = NET_FULL, s->local_slot = -1; }, 2},
        {"hostile",
         [](GameState* s) {
             s->net_phase = 99, s->local_slot = 7, s->round_phase = 9, s->round_winners = 0xFF, s->round_misses = 255;
             s->misses[1] = 65535, s->round_number = 4000000000u, s->score_known = 1;
             memset(s->server.text, 'W', sizeof(s->server.text));
         },
         2},
        {"playing again",
         [](GameState* s) {
             s->net_phase = NET_PLAYING, s->local_slot = 0, s->round_phase = ROUND_PLAYING, s->round_winners = 0;
             s->round_misses = 10, s->misses[1] = 3, s->round_number = 4;
             snprintf(s->server.text, sizeof(s->server.text), "127.0.0.1:40123");
         },
         2},
        // A ball under the left strip's text (no match sends one there; a hostile snapshot might).
        {"ball under the text",
         [](GameState* s) {
             s->ball_count = 1, s->balls[0] = Ball{}, s->balls[0].x = 120.0f, s->balls[0].y = 60.0f;
             s->balls[0].radius = 30.0f, s->balls[0].color[0] = s->balls[0].color[3] = 1.0f;
         },
         1},
        // A ball at the court's edge reaches into the strip below the cards: the copy still serves.
        {"ball at the edge", [](GameState* s) { s->balls[0].x = 281.0f, s->balls[0].y = 700.0f; }, 2},
        {"paddle sprite over the score", [](GameState* s) { s->paddles[2].x = 1050.0f, s->paddles[2].y = 120.0f; }, 1},
        {"frame clear again", [](GameState* s) { s->ball_count = 0, s->paddles[2].x = 890.0f; }, 2},
        {"screen fetched again", [](GameState* s) { replace_screen(s, SDL_PIXELFORMAT_RGB888, W, H); }, 2},
        {"BGR888 screen", [](GameState* s) { replace_screen(s, SDL_PIXELFORMAT_BGR888, W, H); }, 2},
        {"ARGB8888 screen", [](GameState* s) { replace_screen(s, SDL_PIXELFORMAT_ARGB8888, W, H); }, 2},
        // Narrower channels: the background is blended, so there is nothing plain to copy over.
        {"RGB565 screen", [](GameState* s) { replace_screen(s, SDL_PIXELFORMAT_RGB565, W, H); }, 0},
        {"smaller screen", [](GameState* s) { replace_screen(s, SDL_PIXELFORMAT_RGB888, 1200, 600); }, 2},
        {"larger screen", [](GameState* s) { replace_screen(s, SDL_PIXELFORMAT_RGB888, 1400, 800); }, 2},
        {"no right strip", [](GameState* s) { replace_screen(s, SDL_PIXELFORMAT_RGB888, 990, H); }, 1},
        {"back to the window's", [](GameState* s) { replace_screen(s, SDL_PIXELFORMAT_RGB888, W, H); }, 2},
        {"no glyphs",
         [](GameState* s) {
             for (int i : {TEXTURE_FONT_SMALL, TEXTURE_FONT_LARGE}) {
                 void* pixels = s->textures[i].surface->pixels;
                 SDL_FreeSurface(s->textures[i].surface);
                 free(pixels);
                 s->textures[i] = Texture{};
             }
         },
         2},
    };
    state->rejoin_at_ticks = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change(state);
        ASSERT_NE(state->screen, nullptr);
        compose_frame(state);
        paint_hud(state, 1000);
        std::vector<u8> painted = screen_bytes(state->screen);
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass);
            compose_frame(state);
            u32 copied = compose_hud(state, 1000);
            if (pass == 0) EXPECT_LE(copied, step.copied);
            else EXPECT_EQ(copied, step.copied);
            EXPECT_TRUE(screen_bytes(state->screen) == painted);
        }
    }
    // The margin drawn again over the margin, with no frame in between, blends afresh as it always did.
    compose_frame(state);
    paint_hud(state, 1000);
    paint_hud(state, 1000);
    std::vector<u8> twice = screen_bytes(state->screen);
    compose_frame(state);
    compose_hud(state, 1000);
    EXPECT_EQ(compose_hud(state, 1000), 0u);
    EXPECT_TRUE(screen_bytes(state->screen) == twice);
}

// Text advances one cell less its outline room per character, and anything outside printable ASCII is drawn
// as '?'.
TEST_F(HudTest, TextAdvancesByTheGlyphWidthAndShowsStrangeBytesAsQuestionMarks) {
    const Texture& font = state->textures[TEXTURE_FONT_SMALL];
    ASSERT_GT(text_advance(font), 0);
    EXPECT_EQ(text_advance(font), font.width / 16 - 8);
    EXPECT_EQ(text_line_height(font), font.height / 6 - 8);
    SDL_Rect strip = {0, 0, HUD_LEFT_STRIP_END, H};
    SDL_FillRect(state->screen, nullptr, 0);
    SDL_SetClipRect(state->screen, &strip);
    EXPECT_EQ(draw_text(state->screen, font, 20, 20, "a?b", {255, 255, 255}), 3 * text_advance(font));
    std::vector<u32> question = shot();
    SDL_FillRect(state->screen, nullptr, 0);
    draw_text(state->screen, font, 20, 20, "a\x01" "b", {255, 255, 255});
    EXPECT_EQ(shot(), question);
    SDL_FillRect(state->screen, nullptr, 0);
    draw_text(state->screen, font, 20, 20, "a\xC3" "b", {255, 255, 255});
    EXPECT_EQ(shot(), question);
    SDL_SetClipRect(state->screen, nullptr);
}

// A panel's corners are rounded and anti-aliased; its inside is blended at the given alpha.
TEST_F(HudTest, PanelsBlendTheirColourWithRoundedCorners) {
    SDL_Surface* s = state->screen;
    SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 200, 100, 0));
    SDL_Rect clip = {0, 0, W, H};
    shade_rect(s, clip, 10, 10, 100, 50, 10, {0, 100, 200}, 0.5f);
    u8 r, g, b;
    SDL_GetRGB(pixel(60, 35), s->format, &r, &g, &b);
    EXPECT_EQ(r, 100);
    EXPECT_EQ(g, 100);
    EXPECT_EQ(b, 100);
    EXPECT_EQ(pixel(10, 10), SDL_MapRGB(s->format, 200, 100, 0) & 0x00FFFFFFu) << "the corner stays clear";
    EXPECT_EQ(pixel(9, 35), SDL_MapRGB(s->format, 200, 100, 0) & 0x00FFFFFFu);
    EXPECT_EQ(pixel(110, 35), SDL_MapRGB(s->format, 200, 100, 0) & 0x00FFFFFFu);
    // The clip rectangle bounds it: nothing right of x 50.
    SDL_FillRect(s, nullptr, 0);
    SDL_Rect left = {0, 0, 50, H};
    shade_rect(s, left, 10, 10, 100, 50, 10, {255, 255, 255}, 1.0f);
    EXPECT_NE(pixel(49, 35), 0u);
    EXPECT_EQ(pixel(50, 35), 0u);
}

}  // namespace
