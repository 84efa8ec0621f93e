// Presentation: decoding the PNG textures into SDL surfaces, the pixel-exact raster primitives (discs,
// rings, lines) written straight into a 32-bit surface, and the composition of each frame, back to front.
// Nothing here blends except SDL's blits of the textures, which blend by the images' own alpha.
#pragma once
#include <SDL.h>

#include "game_state.h"
#include "types.h"

// Decodes a four-channel PNG into `texture` (surface over the decoder's own pixels, no copy) and notes
// whether every pixel is opaque. False, with one ERROR line naming the file, when it is missing,
// undecodable or not four-channel (the line gives its channel count); `texture` is then unchanged.
bool load_texture(Texture* texture, StringRef path);

// The surface's pixel value for a colour of four f32 in 0..1, each channel truncated from c * 255.
u32 map_color(const SDL_PixelFormat* format, const f32 color[4]);

// The shapes overwrite pixels of a 32-bit surface with map_color(colour), never blending. Each call maps the
// colour once and locks and unlocks the surface once, so it is never left locked. Pixels that fall outside
// the surface are skipped (its clip rectangle is not consulted); a negative radius draws nothing.

// Filled disc dx^2 + dy^2 <= radius^2; offset (dx, dy) lands at (trunc(cx + dx), trunc(cy + dy)), f32 sums.
void draw_disc(SDL_Surface* surface, f32 cx, f32 cy, i32 radius, const f32 color[4]);

// The band (radius - 2)^2 <= dx^2 + dy^2 <= radius^2 of the same walk as the disc.
void draw_ring(SDL_Surface* surface, f32 cx, f32 cy, i32 radius, const f32 color[4]);

// Error-term line from (x0, y0) toward (x1, y1); the end point itself is never written.
void draw_line(SDL_Surface* surface, i32 x0, i32 y0, i32 x1, i32 y1, const f32 color[4]);

// Paints one frame of `state` into state->screen without presenting it: sprite cells chosen into sprite_src,
// background blit (an opaque background from background_copy, made here once per screen format, which
// gives the same pixels as blending it), ball discs of radius trunc(radius + z) in index order, the green ring around bumper 3,
// and the four paddle cells centred on their paddles. Held balls carry no extra mark: the client knows no
// aim direction for them, so they look exactly like free balls. Leaves for the margin drawn next whether the
// background was that plain copy (frame_on_plain_background) and where in each strip something was drawn
// over it (frame_overdraw).
void compose_frame(GameState* state);

// compose_frame(world), the margin text (compose_hud, hud.h) at now_ticks(), then SDL_UpdateWindowSurface(window);
// results are not looked at.
void draw_frame(SDL_Window* window);
