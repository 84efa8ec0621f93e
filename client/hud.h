// The margin text: what the player is told beside the court, in the strips left of x 280 and right of x 1000
// where only the background shows otherwise. Left: which paddle is ours and the state of the connection;
// right: the round, each side's misses and who won. Text comes from the two glyph atlases (textures
// TEXTURE_FONT_SMALL and TEXTURE_FONT_LARGE, white glyphs with a dark outline, tinted per blit) over dark
// translucent panels blended in software. Nothing is ever drawn inside the court. Each strip's finished
// pixels are kept (GameState::margin_cache) and copied while nothing in them changes.
#pragma once
#include <SDL.h>

#include "game_state.h"
#include "types.h"

enum {
    HUD_LEFT_STRIP_END = 280,     // the court's left edge: the left strip is x 0..279
    HUD_RIGHT_STRIP_START = 1000, // the court's right edge: the right strip is x 1000..1279
};

// Strip `index` (0 left, 1 right) of a screen: full height, the right one as wide as the screen leaves it.
SDL_Rect hud_strip(const SDL_Surface* screen, u32 index);

// An opaque colour, one byte a channel.
struct HudColor {
    u8 r, g, b;
};

// The colour of each paddle's artwork, in slot order: green boat, red puffin, yellow boat, blue puffin.
extern const HudColor PADDLE_COLORS[PADDLE_COUNT];

enum { NET_PHASE_COUNT = 4 };
// The dot before the connection's state, by NetPhase: connecting orange, playing green, connection lost
// red, match full violet.
extern const HudColor NET_PHASE_COLORS[NET_PHASE_COUNT];

// Draws the margin text of `state` into state->screen, clipped to the two strips (the surface's clip
// rectangle is restored afterwards). `now` is the tick count the countdowns are measured against. Without
// a screen nothing happens; without the glyph atlases the panels are drawn without text. Called right
// after compose_frame, a strip whose text, screen format and size are as last time, over a background
// that frame left plain where the text goes, is copied from its cache: the same pixels as paint_hud gives.
// Returns how many strips were copied (0..2); the rest were painted.
u32 compose_hud(GameState* state, u32 now);

// compose_hud without the cache: every panel and glyph blended onto the screen afresh.
void paint_hud(GameState* state, u32 now);

// Blends a rectangle with corners rounded by `radius` (anti-aliased) in `color` at `alpha` (0..1) over the
// pixels of a 32-bit surface, within `clip` only. Exposed for tests.
void shade_rect(SDL_Surface* surface, const SDL_Rect& clip, i32 x, i32 y, i32 w, i32 h, i32 radius, HudColor color,
                f32 alpha);

// Draws `text` (characters 32..126; others show as '?') from the glyph atlas `font` with its top-left at
// (x, y), tinted `color`, and returns the width it took. Exposed for tests.
i32 draw_text(SDL_Surface* surface, const Texture& font, i32 x, i32 y, const char* text, HudColor color);

// The width of one character and the height of one line of a glyph atlas, 0 for an atlas not loaded.
i32 text_advance(const Texture& font);
i32 text_line_height(const Texture& font);
