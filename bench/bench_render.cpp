// The cost of composing one frame (background, 200 balls of radius 10 over the court, the bumper ring, four
// sprites) into a 1280 x 720 RGB888 surface, next to its largest part, the background blit alone, and a
// plain memcpy of one frame's bytes; the margin text drawn over a frame (painted afresh, copied from its kept
// strips, and with its text changing every frame); the frame composed with its margin; and a whole drawn
// frame, composed and presented in a real window, when a display is there (run it under Xvfb: that is the
// drawn frames' share of the client's processor time). Uses the committed textures when they load, else
// equivalent surfaces.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "hud.h"
#include "render.h"
#include "wire.h"

namespace {

const int W = 1280, H = 720;

const char* const TEXTURE_FILES[TEXTURE_COUNT] = {"Tarnwick.png",   "GreenBoat.png",  "PuffinRed.png",
                                                  "YellowBoat.png", "PuffinBlue.png", "FontSmall.png",
                                                  "FontLarge.png"};

// A fully opaque 1280 x 720 background, or a 256 x 384 sheet whose cells hold an opaque oval on a
// transparent ground, like the real artwork.
SDL_Surface* synthesize(int index) {
    int w = index == 0 ? W : 256, h = index == 0 ? H : 384;
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ABGR8888);
    for (int y = 0; y < h; ++y) {
        u8* row = (u8*)s->pixels + y * s->pitch;
        for (int x = 0; x < w; ++x) {
            int cx = x % 128 - 64, cy = y % 128 - 64;
            bool opaque = index == 0 || cx * cx * 4 + cy * cy < 60 * 60;
            row[4 * x + 0] = (u8)(x * 7 + index * 40);
            row[4 * x + 1] = (u8)(y * 3);
            row[4 * x + 2] = (u8)(x + y);
            row[4 * x + 3] = opaque ? 255 : 0;
        }
    }
    return s;
}

struct Scene {
    GameState* state;
    SDL_Surface* frame_copy;
    bool real_assets;
};

Scene make_scene() {
    Scene scene = {};
    GameState* state = (GameState*)calloc(1, sizeof(GameState));
    init_world(state);
    state->anim_state[1] = ANIM_A_START;
    state->anim_state[3] = ANIM_B_HOLD;
    state->screen = SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, SDL_PIXELFORMAT_RGB888);
    scene.frame_copy = SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, SDL_PIXELFORMAT_RGB888);

    scene.real_assets = true;
    static std::string paths[TEXTURE_COUNT];
    for (int i = 0; i < TEXTURE_COUNT; ++i) {
        paths[i] = std::string(WENDLE_SOURCE_DIR "/assets/textures/") + TEXTURE_FILES[i];
        if (access(paths[i].c_str(), R_OK) != 0 || !load_texture(&state->textures[i], string_ref(paths[i].c_str()))) {
            scene.real_assets = false;
            if (i >= TEXTURE_FONT_SMALL) continue;  // no glyphs: the margin gets its panels only
            SDL_Surface* s = synthesize(i);
            state->textures[i] = Texture{s->w, s->h, s, (u8)(i == 0)};
        }
    }

    // 200 balls of radius 10 on a 20 x 10 grid over the court, each with its own colour.
    for (int i = 0; i < MAX_BALLS; ++i) {
        Ball& b = state->balls[i];
        b.state = BALL_LIVE;
        b.x = 280.0f + 18.0f + (f32)(i % 20) * 36.0f;
        b.y = 36.0f + (f32)(i / 20) * 72.0f;
        b.radius = 10.0f;
        b.color[0] = (f32)(i % 7) / 6.0f;
        b.color[1] = (f32)(i % 5) / 4.0f;
        b.color[2] = (f32)(i % 3) / 2.0f;
        b.color[3] = 1.0f;
    }
    state->ball_count = MAX_BALLS;

    // The fullest margin of a match: every paddle's row and bar, a round just won, the next one counting down.
    state->local_slot = 2;
    state->score_known = 1;
    state->round_number = 12;
    state->round_phase = ROUND_OVER;
    state->round_winners = 0x5;
    state->computer_paddles = 0xB;
    state->round_misses = 10;
    for (int p = 0; p < PADDLE_COUNT; ++p) state->misses[p] = (u16)(p * 3 + 1);
    state->net_phase = NET_PLAYING;
    state->next_round_ticks = 9000;  // read at 1000 or 2000
    snprintf(state->server.text, sizeof(state->server.text), "game.example.org:4000");
    scene.state = state;
    return scene;
}

Scene& scene() {
    static Scene s = make_scene();
    return s;
}

void BM_ComposeFrame200Balls(benchmark::State& bench) {
    Scene& s = scene();
    bench.SetLabel(s.real_assets ? "committed textures" : "synthesized textures");
    for (auto _ : bench) {
        compose_frame(s.state);
        benchmark::ClobberMemory();
    }
}

// How the margin is drawn: painted afresh every frame, copied from its kept strips with the same text as
// the frame before, or with the text of both strips changed from the frame before (our paddle, the
// countdown), so both are painted and kept anew.
enum HudCase { HUD_PAINTED, HUD_SAME_TEXT, HUD_CHANGED_TEXT };

// The margin drawn as `c` says on iteration `i`; returns the strips copied from the cache.
u32 draw_margin(GameState* state, HudCase c, u64 i) {
    if (c == HUD_PAINTED) {
        paint_hud(state, 1000);
        return 0;
    }
    bool odd = c == HUD_CHANGED_TEXT && (i & 1);
    state->local_slot = odd ? 0 : 2;
    return compose_hud(state, odd ? 2000 : 1000);
}

// The margin over a composed frame: four translucent cards blended pixel by pixel and the glyphs, or their
// kept pixels copied. The frame is composed outside the timing.
void BM_ComposeHud(benchmark::State& bench, HudCase c) {
    Scene& s = scene();
    u64 i = 0, copied = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        compose_frame(s.state);
        bench.ResumeTiming();
        copied += draw_margin(s.state, c, i++);
        benchmark::ClobberMemory();
    }
    bench.SetLabel(std::string(s.real_assets ? "committed textures" : "synthesized textures") + ", strips copied " +
                   std::to_string(i ? (double)copied / (double)i : 0.0));
}

// What draw_frame draws before presenting: compose_frame with 200 balls and the margin.
void BM_ComposeFrameAndHud(benchmark::State& bench, HudCase c) {
    Scene& s = scene();
    u64 i = 0;
    for (auto _ : bench) {
        compose_frame(s.state);
        draw_margin(s.state, c, i++);
        benchmark::ClobberMemory();
    }
}

void BM_BackgroundBlitAlone(benchmark::State& bench) {
    Scene& s = scene();
    for (auto _ : bench) {
        SDL_UpperBlit(s.state->textures[0].surface, nullptr, s.state->screen, nullptr);
        benchmark::ClobberMemory();
    }
}

void BM_FrameMemcpy(benchmark::State& bench) {
    Scene& s = scene();
    size_t bytes = (size_t)s.state->screen->pitch * H;
    for (auto _ : bench) {
        memcpy(s.frame_copy->pixels, s.state->screen->pixels, bytes);
        benchmark::ClobberMemory();
    }
    bench.SetBytesProcessed((int64_t)bench.iterations() * (int64_t)bytes);
}

// compose_frame into a real window's surface and SDL_UpdateWindowSurface: draw_frame, as the client runs it.
void BM_DrawFrameInAWindow(benchmark::State& bench) {
    // Without a display SDL would fall back to a driver that presents nothing: no figure is better.
    if ((!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) || SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        bench.SkipWithError("no display for a window (run under Xvfb)");
        return;
    }
    SDL_Window* window = SDL_CreateWindow("Wendle", 0, 0, W, H, 0);
    if (!window) {
        bench.SkipWithError("no window");
        return;
    }
    Scene& s = scene();
    SDL_Surface* offscreen = s.state->screen;
    s.state->screen = SDL_GetWindowSurface(window);
    GameState* previous = world;
    world = s.state;
    for (auto _ : bench) draw_frame(window);
    world = previous;
    s.state->screen = offscreen;
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Repeated so that one run reports a median for each.
BENCHMARK(BM_ComposeFrame200Balls)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_ComposeHud, painted, HUD_PAINTED)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_ComposeHud, same_text, HUD_SAME_TEXT)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_ComposeHud, changed_text, HUD_CHANGED_TEXT)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_ComposeFrameAndHud, painted, HUD_PAINTED)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_ComposeFrameAndHud, same_text, HUD_SAME_TEXT)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_ComposeFrameAndHud, changed_text, HUD_CHANGED_TEXT)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_BackgroundBlitAlone)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
// Process CPU time: SDL may present through a GL driver whose own threads do part of the work.
BENCHMARK(BM_DrawFrameInAWindow)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace
