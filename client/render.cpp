// Presentation: PNG textures wrapped in SDL surfaces without copying, pixel-exact discs, rings and lines, and
// the back-to-front composition of a frame. A shape visits only the offsets that can land on the surface
// (trunc(centre + offset) never decreases as the offset grows, so they are found by bisection) and fills
// each row's run of columns directly: the same pixels as testing every offset, at a cost bounded by the
// surface even for the absurd positions and radii an unvalidated snapshot may carry.
#include "render.h"

#include <math.h>
#include <stdlib.h>
#include <stb_image.h>

#include "hud.h"
#include "log.h"

enum { SPRITE_CELL_SIZE = 128 };

// A sprite whose corner lies this far out cannot reach any surface; it is skipped before its corner is
// converted to int (which also keeps a NaN position from ever reaching SDL).
static const f32 SPRITE_REACH = 16777216.0f;

// Whether each of `count` RGBA pixels has alpha 255.
static u8 every_alpha_opaque(const u8* rgba, i64 count) {
    for (i64 i = 0; i < count; ++i)
        if (rgba[i * 4 + 3] != 255) return 0;
    return 1;
}

bool load_texture(Texture* texture, StringRef path) {
    int width = 0, height = 0, channels = 0;
    u8* pixels = stbi_load(path.text, &width, &height, &channels, 4);
    if (!pixels) {
        log_message(ERROR, "Unable to open surface '%s'\n", path.text);
        return false;
    }
    if (channels != 4) {
        // Only images that carry their own alpha are accepted; say so, or the player sees only a failed start.
        log_message(ERROR, "Unable to use surface '%s', it has %d channels, not 4\n", path.text, channels);
        stbi_image_free(pixels);
        return false;
    }
    SDL_Surface* surface = SDL_CreateRGBSurfaceFrom(pixels, width, height, 32, width * 4, 0x000000FF, 0x0000FF00,
                                                    0x00FF0000, 0xFF000000);
    if (!surface) {
        log_message(ERROR, "Unable to create surface '%s', '%s'\n", path.text, SDL_GetError());
        stbi_image_free(pixels);
        return false;
    }
    texture->width = width;
    texture->height = height;
    texture->surface = surface;
    texture->opaque = every_alpha_opaque(pixels, (i64)width * height);
    return true;
}

// One channel as a byte: c * 255 truncated toward zero. Values outside 0..1 (snapshot colours are not
// validated) saturate, and NaN gives 0, instead of an undefined conversion.
static u8 channel_byte(f32 c) {
    f32 v = c * 255.0f;
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return (u8)(i32)v;
}

u32 map_color(const SDL_PixelFormat* format, const f32 color[4]) {
    return SDL_MapRGBA(format, channel_byte(color[0]), channel_byte(color[1]), channel_byte(color[2]),
                       channel_byte(color[3]));
}

// Whether a locked surface's pixels may be written as 32-bit words; other pixel sizes get nothing drawn.
static bool writable(const SDL_Surface* surface) {
    return surface->pixels && surface->format->BytesPerPixel == 4;
}

static u32* pixel_row(SDL_Surface* surface, i32 row) {
    return (u32*)((u8*)surface->pixels + (i64)row * surface->pitch);
}

// The offsets d in [-r, r] whose index trunc(c + d) (f32 sum) lies in [0, limit), as [*first, *last]; false
// when there are none. The f32 sum never decreases as d grows, so the offsets form one interval, and each
// end is found by bisection with the exact f32 test. A NaN centre satisfies neither test and gives none.
static bool offsets_on_surface(f32 c, i32 r, i32 limit, i64* first, i64* last) {
    if (limit <= 0) return false;
    i64 lo = -(i64)r, hi = (i64)r + 1;  // first offset with index >= 0, r + 1 for none
    while (lo < hi) {
        i64 mid = lo + (hi - lo) / 2;
        if (c + (f32)mid > -1.0f) hi = mid;
        else lo = mid + 1;
    }
    *first = lo;
    lo = *first - 1;  // last offset with index < limit, first - 1 for none
    hi = r;
    while (lo < hi) {
        i64 mid = lo + (hi - lo + 1) / 2;
        if ((double)(c + (f32)mid) < (double)limit) lo = mid;
        else hi = mid - 1;
    }
    *last = lo;
    return *first <= *last;
}

// The largest x with x * x <= n, for 0 <= n < 2^63.
static i64 floor_sqrt(i64 n) {
    i64 x = (i64)sqrt((double)n);
    while (x * x > n) --x;
    while ((x + 1) * (x + 1) <= n) ++x;
    return x;
}

// Writes `pixel` at column trunc(cx + dx) of `row` for dx in [from, to], limited to the offsets that land on
// the surface. When consecutive offsets never skip a column (`gap_free`), those columns are exactly the
// run from the first one to the last, filled directly; otherwise each offset is converted on its own.
static void write_span(u32* row, f32 cx, i64 from, i64 to, i64 first, i64 last, bool gap_free, u32 pixel) {
    if (from < first) from = first;
    if (to > last) to = last;
    if (from > to) return;
    if (gap_free) {
        for (i32 column = (i32)(cx + (f32)from), end = (i32)(cx + (f32)to); column <= end; ++column) {
            row[column] = pixel;
        }
    } else {
        for (i64 dx = from; dx <= to; ++dx) row[(i32)(cx + (f32)dx)] = pixel;
    }
}

// Whether trunc(cx + dx) rises by at most one column per offset over [first, last]. It rises by exactly
// one almost everywhere; it can stay (two offsets on column 0 when cx has a fraction) or, where the f32 sum
// rounds up to the next whole number, jump over a column.
static bool columns_gap_free(f32 cx, i64 first, i64 last) {
    i32 previous = (i32)(cx + (f32)first);
    for (i64 dx = first + 1; dx <= last; ++dx) {
        i32 column = (i32)(cx + (f32)dx);
        if (column - previous > 1) return false;
        previous = column;
    }
    return true;
}

// The disc and ring walk: every offset (dx, dy) in [-r, r]^2 with inner <= dx^2 + dy^2 <= r^2 is written at
// (trunc(cx + dx), trunc(cy + dy)) when that lies on the surface. Per row the selected dx form one run
// [-w, w], or two runs [-w, -u] and [u, w] when the inner bound cuts the middle out.
static void draw_band(SDL_Surface* surface, f32 cx, f32 cy, i32 r, i64 inner, const f32 color[4]) {
    u32 pixel = map_color(surface->format, color);
    i64 row_first, row_last, col_first, col_last;
    if (SDL_LockSurface(surface) != 0) return;
    if (writable(surface) && r >= 0 && offsets_on_surface(cy, r, surface->h, &row_first, &row_last) &&
        offsets_on_surface(cx, r, surface->w, &col_first, &col_last)) {
        i64 outer = (i64)r * r;
        bool gap_free = columns_gap_free(cx, col_first, col_last);
        for (i64 dy = row_first; dy <= row_last; ++dy) {
            u32* row = pixel_row(surface, (i32)(cy + (f32)dy));
            i64 w = floor_sqrt(outer - dy * dy);
            i64 gap = inner - dy * dy;  // dx^2 must reach this
            i64 u = 0;
            if (gap > 0) {
                u = floor_sqrt(gap);
                if (u * u < gap) ++u;
            }
            if (u == 0) {
                write_span(row, cx, -w, w, col_first, col_last, gap_free, pixel);
            } else if (u <= w) {
                write_span(row, cx, -w, -u, col_first, col_last, gap_free, pixel);
                write_span(row, cx, u, w, col_first, col_last, gap_free, pixel);
            }
        }
    }
    SDL_UnlockSurface(surface);
}

void draw_disc(SDL_Surface* surface, f32 cx, f32 cy, i32 radius, const f32 color[4]) {
    draw_band(surface, cx, cy, radius, 0, color);
}

void draw_ring(SDL_Surface* surface, f32 cx, f32 cy, i32 radius, const f32 color[4]) {
    i64 inner = (i64)radius - 2;
    draw_band(surface, cx, cy, radius, inner * inner, color);
}

void draw_line(SDL_Surface* surface, i32 x0, i32 y0, i32 x1, i32 y1, const f32 color[4]) {
    u32 pixel = map_color(surface->format, color);
    if (SDL_LockSurface(surface) != 0) return;
    if (writable(surface)) {
        // 64-bit so that endpoints anywhere in the i32 range cannot overflow the error term.
        i64 dx = llabs((i64)x1 - x0), dy = llabs((i64)y1 - y0);
        i64 sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        i64 err = dx - dy;
        i64 x = x0, y = y0;
        bool been_inside = false;
        while (x != x1 || y != y1) {
            if (x >= 0 && x < surface->w && y >= 0 && y < surface->h) {
                pixel_row(surface, (i32)y)[x] = pixel;
                been_inside = true;
            } else if (been_inside) {
                break;  // x and y only ever move one way, so a walk that has left the surface never comes back
            }
            i64 e2 = 2 * err;
            if (e2 > -dy) {
                err -= dy;
                x += sx;
            }
            if (e2 < dx) {
                err += dx;
                y += sy;
            }
        }
    }
    SDL_UnlockSurface(surface);
}

// The sheet cell of each AnimState for paddles 1 and 3, indexed by the state's value.
static const RectF ANIM_CELLS[] = {
    {0.0f, 128.0f, 128.0f, 128.0f},    // ANIM_A_HOLD
    {128.0f, 0.0f, 128.0f, 128.0f},    // ANIM_A_START
    {0.0f, 0.0f, 128.0f, 128.0f},      // ANIM_IDLE
    {128.0f, 128.0f, 128.0f, 128.0f},  // ANIM_B_START
    {0.0f, 256.0f, 128.0f, 128.0f},    // ANIM_B_HOLD
};

static RectF anim_cell(i32 anim_state) {
    if (anim_state < ANIM_A_HOLD || anim_state > ANIM_B_HOLD) anim_state = ANIM_IDLE;
    return ANIM_CELLS[anim_state];
}

// trunc(extent) as a shape radius. NaN and anything at or below -1 become -1 (a negative radius draws
// nothing, as trunc would give); extents beyond the i32 range saturate instead of converting undefinedly.
static i32 shape_radius(f32 extent) {
    if (!(extent > -1.0f)) return -1;
    if (extent >= 2147483648.0f) return INT32_MAX;
    return (i32)extent;
}

// Whether pixels of this format keep every 8-bit colour channel exactly (32-bit, no channel narrowed).
static bool holds_8bit_channels(const SDL_PixelFormat* format) {
    return format->BytesPerPixel == 4 && format->Rloss == 0 && format->Gloss == 0 && format->Bloss == 0;
}

// The opaque background converted to the screen's format (made again only when that format changes), or
// null where blending must stay: a background with any transparency, or a screen whose pixels would
// narrow a channel (the blend and the conversion might then round differently).
static SDL_Surface* background_in_screen_format(GameState* state) {
    const Texture& texture = state->textures[0];
    const SDL_PixelFormat* format = state->screen->format;
    if (!texture.surface || !texture.opaque || !holds_8bit_channels(format)) return nullptr;
    SDL_Surface* copy = state->background_copy;
    if (copy && copy->format->format == format->format) return copy;
    SDL_FreeSurface(copy);
    copy = SDL_ConvertSurface(texture.surface, format, 0);
    if (copy) SDL_SetSurfaceBlendMode(copy, SDL_BLENDMODE_NONE);
    state->background_copy = copy;
    return copy;
}

// trunc(v) for a pixel coordinate, saturated far beyond any surface so that a rectangle's size stays in range.
static i32 pixel_of(f32 v) {
    const f32 far = 536870912.0f;
    return v < -far ? -(i32)far : v > far ? (i32)far : (i32)v;
}

// Adds the pixels in `drawn` (columns x.., rows y..) that fall in a margin strip to that strip's overdraw.
static void note_overdraw(GameState* state, const SDL_Rect& drawn) {
    for (u32 i = 0; i < MARGIN_STRIP_COUNT; ++i) {
        SDL_Rect strip = hud_strip(state->screen, i), part;
        if (!SDL_IntersectRect(&drawn, &strip, &part)) continue;
        SDL_Rect& box = state->frame_overdraw[i];
        SDL_Rect before = box;
        if (before.w <= 0 || before.h <= 0) box = part;
        else SDL_UnionRect(&before, &part, &box);
    }
}

// A disc or ring walk writes columns trunc(cx + dx) and rows trunc(cy + dy) for offsets in [-r, r]; trunc of
// the f32 sum never decreases, so the extreme offsets bound them. A NaN centre draws nothing.
static void note_shape(GameState* state, f32 cx, f32 cy, i32 r) {
    if (r < 0 || cx != cx || cy != cy) return;
    i32 x0 = pixel_of(cx + (f32)(-(i64)r)), x1 = pixel_of(cx + (f32)(i64)r);
    i32 y0 = pixel_of(cy + (f32)(-(i64)r)), y1 = pixel_of(cy + (f32)(i64)r);
    note_overdraw(state, SDL_Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1});
}

void compose_frame(GameState* state) {
    const RectF top_left = {0.0f, 0.0f, (f32)SPRITE_CELL_SIZE, (f32)SPRITE_CELL_SIZE};
    state->sprite_src[0] = top_left;
    state->sprite_src[1] = anim_cell(state->anim_state[1]);
    state->sprite_src[2] = top_left;
    state->sprite_src[3] = anim_cell(state->anim_state[3]);

    SDL_Surface* screen = state->screen;
    if (!screen) return;  // no window surface to draw into (SDL could not provide one)

    // The background blends by its own alpha; the screen is not cleared first. An opaque background blends
    // to exactly its own pixels, so it is drawn from a copy in the screen's format, a plain row copy.
    SDL_Surface* background = background_in_screen_format(state);
    SDL_UpperBlit(background ? background : state->textures[0].surface, nullptr, screen, nullptr);
    // For the margin drawn next (hud.h): whether the strips hold that plain copy, and where shapes and
    // sprites then drew over it there.
    SDL_Rect clip;
    SDL_GetClipRect(screen, &clip);
    state->frame_on_plain_background = background && clip.x == 0 && clip.y == 0 && clip.w == screen->w && clip.h == screen->h;
    state->frame_overdraw[0] = state->frame_overdraw[1] = SDL_Rect{0, 0, 0, 0};

    u32 count = state->ball_count <= (u32)MAX_BALLS ? state->ball_count : (u32)MAX_BALLS;
    for (u32 i = 0; i < count; ++i) {
        const Ball& b = state->balls[i];
        i32 radius = shape_radius(b.radius + b.z);
        draw_disc(screen, b.x, b.y, radius, b.color);
        note_shape(state, b.x, b.y, radius);
    }

    const f32 ring_color[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    const Bumper& bumper = state->bumpers[3];
    draw_ring(screen, bumper.x, bumper.y, shape_radius(bumper.radius), ring_color);
    note_shape(state, bumper.x, bumper.y, shape_radius(bumper.radius));

    for (int i = 0; i < PADDLE_COUNT; ++i) {
        const Paddle& p = state->paddles[i];
        const RectF& s = state->sprite_src[i];
        f32 left = (p.w * 0.5f + p.x) - s.w * 0.5f;
        f32 top = (p.h * 0.5f + p.y) - s.h * 0.5f;
        if (!(fabsf(left) < SPRITE_REACH && fabsf(top) < SPRITE_REACH)) continue;
        SDL_Rect src = {(int)s.x, (int)s.y, (int)s.w, (int)s.h};
        SDL_Rect dst = {(int)left, (int)top, (int)s.w, (int)s.h};
        note_overdraw(state, dst);
        SDL_UpperBlit(state->textures[i + 1].surface, &src, screen, &dst);
    }
}

void draw_frame(SDL_Window* window) {
    compose_frame(world);
    compose_hud(world, now_ticks());
    SDL_UpdateWindowSurface(window);
}
