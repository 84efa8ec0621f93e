// The margin text. Each strip is laid out top-down as a stack of cards: a dark translucent panel (blended
// here pixel by pixel, corners anti-aliased) with lines of tinted glyphs on it. Laying out writes a plan
// (MarginPlan: the steps in drawing order); painting runs it with the clip set to the strip for every blit
// and every blended pixel, so nothing can reach into the court whatever text a long server name makes.
// Blending glyphs and panels costs more than composing the court, yet a strip's text changes a few times
// a second at most: each strip's finished pixels are kept with the plan that made them and copied back
// while the plan and the pixels beneath stay the same. Text is plain ASCII, formatted with snprintf.
#include "hud.h"

#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "protocol.h"
#include "wire.h"

const HudColor PADDLE_COLORS[PADDLE_COUNT] = {
    {0x3E, 0x9A, 0x4E},  // slot 0, left boat: green
    {0xD7, 0x26, 0x3D},  // slot 1, top puffin: red
    {0xF2, 0xC2, 0x2E},  // slot 2, right boat: yellow
    {0x2D, 0x6F, 0xD8},  // slot 3, bottom puffin: blue
};

static const char* const PADDLE_NAMES[PADDLE_COUNT] = {"Green boat", "Red puffin", "Yellow boat", "Blue puffin"};
static const char* const COLOR_NAMES[PADDLE_COUNT] = {"Green", "Red", "Yellow", "Blue"};
static const char* const SIDE_PHRASES[PADDLE_COUNT] = {"on the left edge", "on the top edge", "on the right edge",
                                                       "on the bottom edge"};

// make_glyphs leaves this much room around every glyph for its outline.
enum { GLYPH_PAD = 4, GLYPH_COLUMNS = 16, GLYPH_ROWS = 6, FIRST_GLYPH = 32 };

// Layout, pixels.
enum {
    CARD_MARGIN = 16,   // from the strip's outer edge and from the court's edge
    CARD_WIDTH = 280 - 2 * CARD_MARGIN,
    CARD_PAD = 12,      // inside a card
    CARD_GAP = 12,      // between cards
    CARD_RADIUS = 10,
    ROW_GAP = 10,       // between the score's rows
    WRAP_COLUMNS = 20,  // small characters on a card's line
    MAX_LINES = 6,
};

static const HudColor PANEL = {10, 16, 26};
static const f32 PANEL_ALPHA = 0.74f;
static const HudColor WHITE = {255, 255, 255};
static const HudColor LABEL = {150, 166, 186};    // card headings
static const HudColor DETAIL = {200, 210, 222};   // secondary lines
static const HudColor TRACK = {255, 255, 255};    // the empty part of a misses bar (blended faintly)
static const HudColor GOOD = {96, 214, 120};
static const HudColor BUSY = {255, 170, 64};

const HudColor NET_PHASE_COLORS[NET_PHASE_COUNT] = {
    BUSY,             // NET_CONNECTING
    GOOD,             // NET_PLAYING
    {236, 86, 86},    // NET_REJOINING
    {178, 120, 255},  // NET_FULL: nothing wrong, only no room
};

SDL_Rect hud_strip(const SDL_Surface* screen, u32 index) {
    if (index == 0) return SDL_Rect{0, 0, HUD_LEFT_STRIP_END, screen->h};
    return SDL_Rect{HUD_RIGHT_STRIP_START, 0, screen->w - HUD_RIGHT_STRIP_START, screen->h};
}

i32 text_advance(const Texture& font) {
    return font.surface ? font.width / GLYPH_COLUMNS - 2 * GLYPH_PAD : 0;
}

i32 text_line_height(const Texture& font) {
    return font.surface ? font.height / GLYPH_ROWS - 2 * GLYPH_PAD : 0;
}

i32 draw_text(SDL_Surface* surface, const Texture& font, i32 x, i32 y, const char* text, HudColor color) {
    i32 advance = text_advance(font);
    if (!font.surface || advance <= 0) return 0;
    i32 cell_w = font.width / GLYPH_COLUMNS, cell_h = font.height / GLYPH_ROWS;
    SDL_SetSurfaceColorMod(font.surface, color.r, color.g, color.b);
    i32 width = 0;
    for (const char* c = text; *c; ++c, width += advance) {
        i32 code = (u8)*c;
        if (code < FIRST_GLYPH || code > 126) code = '?';
        if (code == ' ') continue;
        i32 index = code - FIRST_GLYPH;
        SDL_Rect src = {(index % GLYPH_COLUMNS) * cell_w, (index / GLYPH_COLUMNS) * cell_h, cell_w, cell_h};
        SDL_Rect dst = {x + width - GLYPH_PAD, y - GLYPH_PAD, cell_w, cell_h};
        SDL_UpperBlit(font.surface, &src, surface, &dst);
    }
    SDL_SetSurfaceColorMod(font.surface, 255, 255, 255);
    return width;
}

// How much of the pixel (px, py) lies inside the rounded rectangle, 0..1: only the corner squares need the
// distance to the corner circle's centre.
static f32 rounded_coverage(i32 px, i32 py, i32 x, i32 y, i32 w, i32 h, i32 radius) {
    f32 cx = (f32)px + 0.5f, cy = (f32)py + 0.5f;
    f32 left = (f32)(x + radius), right = (f32)(x + w - radius);
    f32 top = (f32)(y + radius), bottom = (f32)(y + h - radius);
    f32 dx = cx < left ? left - cx : cx > right ? cx - right : 0.0f;
    f32 dy = cy < top ? top - cy : cy > bottom ? cy - bottom : 0.0f;
    if (dx == 0.0f || dy == 0.0f) return 1.0f;
    f32 outside = sqrtf(dx * dx + dy * dy) - (f32)radius;
    f32 coverage = 0.5f - outside;
    return coverage < 0.0f ? 0.0f : coverage > 1.0f ? 1.0f : coverage;
}

// Blends a 32-bit pixel of 8-bit channels toward `color` (the same format) by a256/256, two channels per
// multiply: the even bytes and the odd bytes each as a pair of 16-bit lanes.
static inline u32 blend_pixel(u32 pixel, u32 color, u32 a256) {
    u32 keep = 256u - a256;
    u32 even = (((pixel & 0x00FF00FFu) * keep + (color & 0x00FF00FFu) * a256) >> 8) & 0x00FF00FFu;
    u32 odd = ((((pixel >> 8) & 0x00FF00FFu) * keep + ((color >> 8) & 0x00FF00FFu) * a256) >> 8) & 0x00FF00FFu;
    return even | (odd << 8);
}

void shade_rect(SDL_Surface* surface, const SDL_Rect& clip, i32 x, i32 y, i32 w, i32 h, i32 radius, HudColor color,
                f32 alpha) {
    if (!surface || w <= 0 || h <= 0 || !(alpha > 0.0f)) return;
    if (alpha > 1.0f) alpha = 1.0f;
    if (radius * 2 > w) radius = w / 2;
    if (radius * 2 > h) radius = h / 2;
    if (radius < 0) radius = 0;
    i32 x0 = x > clip.x ? x : clip.x, y0 = y > clip.y ? y : clip.y;
    i32 x1 = x + w < clip.x + clip.w ? x + w : clip.x + clip.w;
    i32 y1 = y + h < clip.y + clip.h ? y + h : clip.y + clip.h;
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > surface->w) x1 = surface->w;
    if (y1 > surface->h) y1 = surface->h;
    if (x0 >= x1 || y0 >= y1) return;
    if (SDL_LockSurface(surface) != 0) return;
    const SDL_PixelFormat* f = surface->format;
    if (surface->pixels && f->BytesPerPixel == 4) {
        // Every 32-bit format SDL gives a window has 8-bit channels on byte boundaries; a byte outside the
        // colour masks (alpha or unused) keeps its value.
        const u32 keep = ~(f->Rmask | f->Gmask | f->Bmask);
        const u32 target = SDL_MapRGB(f, color.r, color.g, color.b);
        const u32 full = (u32)(alpha * 256.0f + 0.5f);
        for (i32 py = y0; py < y1; ++py) {
            u32* row = (u32*)((u8*)surface->pixels + (i64)py * surface->pitch);
            // In the rows of the rounded corners the first and last `radius` columns are partly covered;
            // everything between is covered fully and blended in one tight run.
            i32 solid0 = x0, solid1 = x1;
            if (py < y + radius || py >= y + h - radius) {
                solid0 = x + radius > x0 ? x + radius : x0;
                solid1 = x + w - radius < x1 ? x + w - radius : x1;
                for (i32 px = x0; px < x1; ++px) {
                    if (px >= solid0 && px < solid1) continue;
                    u32 a256 = (u32)(alpha * rounded_coverage(px, py, x, y, w, h, radius) * 256.0f + 0.5f);
                    if (a256 > 0) row[px] = (row[px] & keep) | (blend_pixel(row[px], target, a256) & ~keep);
                }
            }
            for (i32 px = solid0; px < solid1; ++px) row[px] = (row[px] & keep) | (blend_pixel(row[px], target, full) & ~keep);
        }
    }
    SDL_UnlockSurface(surface);
}

// ---- Layout ----------------------------------------------------------------------------------------------

// One line of a card: its text, font and colour, an optional dot or swatch before it, and extra space above.
struct Line {
    char text[128];
    u8 large;
    HudColor color;
    u8 marker;          // 0 none, 1 a round dot, 2 a square swatch
    HudColor marker_color;
    i32 space_above;
};

struct Card {
    Line lines[MAX_LINES * 2];
    u32 line_count;
    u8 accent;          // 1: a bar in accent_color down the card's left edge
    HudColor accent_color;
};

static Line* add_line(Card* card, const char* text, u8 large, HudColor color, i32 space_above = 0) {
    if (card->line_count >= sizeof(card->lines) / sizeof(card->lines[0])) return nullptr;
    Line* line = &card->lines[card->line_count++];
    memset(line, 0, sizeof(*line));
    snprintf(line->text, sizeof(line->text), "%s", text);
    line->large = large;
    line->color = color;
    line->space_above = space_above;
    return line;
}

// Adds `text` in small type, broken at spaces (or, for a word longer than a line, anywhere) into lines of
// at most `columns` characters.
static void add_wrapped(Card* card, const char* text, HudColor color, i32 columns) {
    char line[128];
    const char* rest = text;
    while (*rest && card->line_count < sizeof(card->lines) / sizeof(card->lines[0])) {
        i32 length = (i32)strlen(rest);
        i32 take = length;
        if (length > columns) {
            take = columns;
            for (i32 i = columns; i > 0; --i) {
                if (rest[i] == ' ') {
                    take = i;
                    break;
                }
            }
        }
        if (take > (i32)sizeof(line) - 1) take = (i32)sizeof(line) - 1;
        memcpy(line, rest, (size_t)take);
        line[take] = '\0';
        add_line(card, line, 0, color);
        rest += take;
        while (*rest == ' ') ++rest;
    }
}

static i32 line_height(const GameState* state, const Line& line) {
    const Texture& font = state->textures[line.large ? TEXTURE_FONT_LARGE : TEXTURE_FONT_SMALL];
    i32 h = text_line_height(font);
    return h > 0 ? h : (line.large ? 34 : 20);
}

// Appends a step to the plan and the pixels it can change to the plan's box; a full plan takes no more
// (MARGIN_MAX_STEPS is above the most any strip can need).
static void add_step(MarginPlan* plan, const MarginStep& step, const SDL_Rect& reach) {
    if (plan->step_count >= MARGIN_MAX_STEPS) return;
    plan->steps[plan->step_count++] = step;
    if (reach.w <= 0 || reach.h <= 0) return;
    SDL_Rect before = plan->box;
    if (before.w <= 0 || before.h <= 0) plan->box = reach;
    else SDL_UnionRect(&before, &reach, &plan->box);
}

static void plan_panel(MarginPlan* plan, i32 x, i32 y, i32 w, i32 h, i32 radius, HudColor color, f32 alpha) {
    MarginStep step = {};
    step.kind = MARGIN_PANEL;
    step.r = color.r, step.g = color.g, step.b = color.b;
    step.alpha = alpha;
    step.x = x, step.y = y, step.w = w, step.h = h, step.radius = radius;
    add_step(plan, step, SDL_Rect{x, y, w, h});
}

static void plan_text(const GameState* state, MarginPlan* plan, u8 font, i32 x, i32 y, const char* text,
                      HudColor color) {
    MarginStep step = {};
    step.kind = MARGIN_TEXT;
    step.font = font;
    step.r = color.r, step.g = color.g, step.b = color.b;
    step.x = x, step.y = y;
    snprintf(step.text, sizeof(step.text), "%s", text);
    // Every glyph cell, outline room included: one advance a character from x less the room, one cell high.
    const Texture& atlas = state->textures[font];
    i32 advance = text_advance(atlas);
    SDL_Rect reach = {0, 0, 0, 0};
    if (atlas.surface && advance > 0)
        reach = {x - GLYPH_PAD, y - GLYPH_PAD, (i32)strlen(step.text) * advance + 2 * GLYPH_PAD,
                 atlas.height / GLYPH_ROWS};
    add_step(plan, step, reach);
}

static u8 font_of(const Line& line) { return line.large ? TEXTURE_FONT_LARGE : TEXTURE_FONT_SMALL; }

// Lays out a card with its top-left at (x, y) and returns its height.
static i32 plan_card(const GameState* state, MarginPlan* plan, i32 x, i32 y, const Card& card) {
    i32 height = 2 * CARD_PAD;
    for (u32 i = 0; i < card.line_count; ++i) height += card.lines[i].space_above + line_height(state, card.lines[i]);
    plan_panel(plan, x, y, CARD_WIDTH, height, CARD_RADIUS, PANEL, PANEL_ALPHA);
    if (card.accent) plan_panel(plan, x, y + CARD_RADIUS, 4, height - 2 * CARD_RADIUS, 2, card.accent_color, 1.0f);

    i32 cursor = y + CARD_PAD;
    for (u32 i = 0; i < card.line_count; ++i) {
        const Line& line = card.lines[i];
        cursor += line.space_above;
        i32 h = line_height(state, line);
        i32 left = x + CARD_PAD + 4;
        if (line.marker) {
            i32 size = 12;
            i32 radius = line.marker == 1 ? size / 2 : 3;
            plan_panel(plan, left, cursor + (h - size) / 2, size, size, radius, line.marker_color, 1.0f);
            left += size + 8;
        }
        plan_text(state, plan, font_of(line), left, cursor, line.text, line.color);
        cursor += h;
    }
    return height;
}

// Whole seconds from `now` until `at`, rounded up; 0 once it has passed.
static u32 seconds_until(u32 at, u32 now) {
    i32 ms = (i32)(at - now);
    return ms > 0 ? ((u32)ms + 999u) / 1000u : 0u;
}

// ---- The left strip: our paddle and the connection -------------------------------------------------------

static void plan_left(const GameState* state, MarginPlan* plan, const SDL_Rect& strip, u32 now) {
    Card you = {};
    add_line(&you, "YOUR PADDLE", 0, LABEL);
    i32 slot = state->local_slot;
    if (slot >= 0 && slot < PADDLE_COUNT) {
        you.accent = 1;
        you.accent_color = PADDLE_COLORS[slot];
        add_line(&you, PADDLE_NAMES[slot], 1, PADDLE_COLORS[slot], 4);
        add_line(&you, SIDE_PHRASES[slot], 0, DETAIL, 2);
    } else {
        add_line(&you, "None yet", 1, DETAIL, 4);
        add_line(&you, "waiting for a place", 0, DETAIL, 2);
    }
    i32 y = strip.y + CARD_MARGIN;
    y += plan_card(state, plan, strip.x + CARD_MARGIN, y, you) + CARD_GAP;

    Card net = {};
    add_line(&net, "CONNECTION", 0, LABEL);
    // Copied with a bound: the text is another area's and need not be terminated.
    char server[sizeof(state->server.text)];
    memcpy(server, state->server.text, sizeof(server));
    server[sizeof(server) - 1] = '\0';
    if (!server[0]) snprintf(server, sizeof(server), "the server");
    char text[128];
    const char* status = "Connecting";
    const char* where = "to";
    switch (state->net_phase) {
    case NET_PLAYING: status = "Playing", where = "on"; break;
    case NET_REJOINING: status = "Connection lost", where = "rejoining"; break;
    case NET_FULL: status = "Match full", where = "four players on"; break;
    default: break;
    }
    bool known = state->net_phase >= 0 && state->net_phase < NET_PHASE_COUNT;
    HudColor dot = NET_PHASE_COLORS[known ? state->net_phase : NET_CONNECTING];
    Line* line = add_line(&net, status, 0, WHITE, 6);
    if (line) {
        line->marker = 1;
        line->marker_color = dot;
    }
    snprintf(text, sizeof(text), "%s %s", where, server);
    add_wrapped(&net, text, DETAIL, WRAP_COLUMNS);
    if (state->net_phase == NET_REJOINING || state->net_phase == NET_FULL) {
        snprintf(text, sizeof(text), "%s in %u s", state->net_phase == NET_FULL ? "trying again" : "next try",
                 seconds_until(state->rejoin_at_ticks, now));
        add_line(&net, text, 0, WHITE, 2);
    }
    y += plan_card(state, plan, strip.x + CARD_MARGIN, y, net) + CARD_GAP;

    Card help = {};
    add_line(&help, "CONTROLS", 0, LABEL);
    add_line(&help, "Arrow keys or D-pad", 0, DETAIL, 6);
    add_line(&help, "move your paddle.", 0, DETAIL);
    add_line(&help, "Keep the balls in:", 0, DETAIL, 6);
    add_line(&help, "fewest misses wins.", 0, DETAIL);
    plan_card(state, plan, strip.x + CARD_MARGIN, y, help);
}

// ---- The right strip: the round and the score ------------------------------------------------------------

// "Green", "Green and Red", "Green, Red and Blue": the paddles whose bits are set, as colour names.
static void winner_names(u8 winners, char* out, size_t size) {
    out[0] = '\0';
    i32 count = 0, total = 0;
    for (i32 p = 0; p < PADDLE_COUNT; ++p) total += (winners >> p) & 1;
    for (i32 p = 0; p < PADDLE_COUNT; ++p) {
        if (!((winners >> p) & 1)) continue;
        size_t used = strlen(out);
        const char* joint = count == 0 ? "" : count == total - 1 ? " and " : ", ";
        snprintf(out + used, size - used, "%s%s", joint, COLOR_NAMES[p]);
        ++count;
    }
}

static void plan_right(const GameState* state, MarginPlan* plan, const SDL_Rect& strip, u32 now) {
    i32 x = strip.x + CARD_MARGIN;
    i32 y = strip.y + CARD_MARGIN;
    Card head = {};
    char text[96];
    // A score is only news while we play: out of a match it belongs to a match we may never see again.
    if (!state->score_known || state->net_phase != NET_PLAYING) {
        add_line(&head, "SCORE", 0, LABEL);
        add_line(&head, state->net_phase == NET_PLAYING ? "No round yet" : "Not in a match", 0, DETAIL, 6);
        plan_card(state, plan, x, y, head);
        return;
    }
    snprintf(text, sizeof(text), "ROUND %u", state->round_number);
    add_line(&head, text, 0, LABEL);
    if (state->round_misses > 0)
        snprintf(text, sizeof(text), "ends at %u miss%s", (unsigned)state->round_misses,
                 state->round_misses == 1 ? "" : "es");
    else
        snprintf(text, sizeof(text), "endless: no round end");
    add_line(&head, text, 0, DETAIL, 2);

    // One row a paddle: swatch and name, who steers it, the misses large at the right (green for a winner),
    // and a bar of the misses against the round's end.
    i32 small = text_line_height(state->textures[TEXTURE_FONT_SMALL]);
    i32 large = text_line_height(state->textures[TEXTURE_FONT_LARGE]);
    if (small <= 0) small = 20;
    if (large <= 0) large = 34;
    i32 row_h = 2 * small + 6;
    i32 rows_top = y + CARD_PAD + 2 * small + 2 + ROW_GAP;
    i32 height = (rows_top - y) + PADDLE_COUNT * (row_h + ROW_GAP) + CARD_PAD - ROW_GAP + 4;
    plan_panel(plan, x, y, CARD_WIDTH, height, CARD_RADIUS, PANEL, PANEL_ALPHA);
    const Texture& large_font = state->textures[TEXTURE_FONT_LARGE];
    plan_text(state, plan, TEXTURE_FONT_SMALL, x + CARD_PAD + 4, y + CARD_PAD, head.lines[0].text, LABEL);
    plan_text(state, plan, TEXTURE_FONT_SMALL, x + CARD_PAD + 4, y + CARD_PAD + small + 2, head.lines[1].text, DETAIL);

    i32 right = x + CARD_WIDTH - CARD_PAD - 4;
    for (i32 p = 0; p < PADDLE_COUNT; ++p) {
        i32 top = rows_top + p * (row_h + ROW_GAP);
        bool ours = p == state->local_slot;
        bool won = state->round_phase == ROUND_OVER && ((state->round_winners >> p) & 1);
        if (ours) plan_panel(plan, x + 6, top - 5, CARD_WIDTH - 12, row_h + 10, 6, WHITE, 0.10f);
        plan_panel(plan, x + CARD_PAD + 4, top + (small - 12) / 2, 12, 12, 3, PADDLE_COLORS[p], 1.0f);
        plan_text(state, plan, TEXTURE_FONT_SMALL, x + CARD_PAD + 24, top, PADDLE_NAMES[p], WHITE);
        const char* who = ours ? "you" : ((state->computer_paddles >> p) & 1) ? "computer" : "player";
        plan_text(state, plan, TEXTURE_FONT_SMALL, x + CARD_PAD + 24, top + small, who, ours ? WHITE : DETAIL);

        snprintf(text, sizeof(text), "%u", (unsigned)state->misses[p]);
        i32 width = (i32)strlen(text) * text_advance(large_font);
        plan_text(state, plan, TEXTURE_FONT_LARGE, right - width, top + (row_h - 6 - large) / 2, text, won ? GOOD : WHITE);
        if (state->round_misses > 0) {
            i32 bar_w = CARD_WIDTH - 2 * CARD_PAD - 28;
            i32 filled = bar_w * (i32)(state->misses[p] > state->round_misses ? state->round_misses : state->misses[p]) /
                         (i32)state->round_misses;
            i32 bar_y = top + 2 * small + 2;
            plan_panel(plan, x + CARD_PAD + 24, bar_y, bar_w, 4, 2, TRACK, 0.16f);
            plan_panel(plan, x + CARD_PAD + 24, bar_y, filled, 4, 2, PADDLE_COLORS[p], 1.0f);
        }
    }
    y += height + CARD_GAP;

    Card round = {};
    if (state->round_phase == ROUND_OVER) {
        u8 winners = state->round_winners;
        bool single = winners && !(winners & (winners - 1));
        char names[64];
        winner_names(winners, names, sizeof(names));
        i32 first = 0;
        while (first < PADDLE_COUNT && !((winners >> first) & 1)) ++first;
        if (single) {
            snprintf(text, sizeof(text), "%s wins", names);
            add_line(&round, text, 1, PADDLE_COLORS[first]);
        } else {
            add_line(&round, "Shared win", 1, WHITE);
            add_wrapped(&round, names, DETAIL, WRAP_COLUMNS);
        }
        i32 slot = state->local_slot;
        if (slot >= 0 && slot < PADDLE_COUNT && ((winners >> slot) & 1)) add_line(&round, "You won the round!", 0, GOOD, 2);
        snprintf(text, sizeof(text), "Next round in %u s", seconds_until(state->next_round_ticks, now));
        Line* line = add_line(&round, text, 0, WHITE, 6);
        if (line) {
            line->marker = 1;
            line->marker_color = BUSY;
        }
    } else {
        Line* line = add_line(&round, "Round on", 0, WHITE);
        if (line) {
            line->marker = 1;
            line->marker_color = GOOD;
        }
        add_line(&round, "fewest misses wins", 0, DETAIL, 2);
    }
    plan_card(state, plan, x, y, round);
}

// ---- Painting and the kept strips -------------------------------------------------------------------------

// Runs the plan's steps onto the screen, blended pixels and glyph blits within `strip`.
static void paint_plan(const GameState* state, const MarginPlan& plan, const SDL_Rect& strip) {
    SDL_Surface* screen = state->screen;
    SDL_Rect saved;
    SDL_GetClipRect(screen, &saved);
    SDL_SetClipRect(screen, &strip);
    for (u32 i = 0; i < plan.step_count; ++i) {
        const MarginStep& step = plan.steps[i];
        HudColor color = {step.r, step.g, step.b};
        if (step.kind == MARGIN_PANEL) shade_rect(screen, strip, step.x, step.y, step.w, step.h, step.radius, color, step.alpha);
        else draw_text(screen, state->textures[step.font], step.x, step.y, step.text, color);
    }
    SDL_SetClipRect(screen, &saved);
}

// The plan's size in bytes: its fields and the steps in use.
static size_t plan_bytes(const MarginPlan& plan) {
    return offsetof(MarginPlan, steps) + plan.step_count * sizeof(MarginStep);
}

// Copies the plan's box between the screen and the cache, one way or the other.
static bool copy_box(SDL_Surface* screen, const SDL_Rect& box, MarginCache* cache, bool to_screen) {
    if (SDL_LockSurface(screen) != 0) return false;
    for (i32 row = 0; row < box.h; ++row) {
        u8* on_screen = (u8*)screen->pixels + (i64)(box.y + row) * screen->pitch + (i64)box.x * 4;
        u32* kept = &cache->pixels[(i64)row * box.w];
        if (to_screen) memcpy(on_screen, kept, (size_t)box.w * 4);
        else memcpy(kept, on_screen, (size_t)box.w * 4);
    }
    SDL_UnlockSurface(screen);
    return true;
}

// Draws a strip through its cache, when the frame left the background plain under the plan's box: then
// the box holds the same pixels whenever the plan is the same. A kept strip with this plan is copied to the
// screen (true); otherwise the strip is painted and its box kept for the next frame (false).
static bool draw_through_cache(GameState* state, u32 strip_index, const MarginPlan& plan, const SDL_Rect& strip) {
    const SDL_Rect& box = plan.box;
    SDL_Surface* screen = state->screen;
    MarginCache* cache = &state->margin_cache[strip_index];
    const SDL_Surface* background = plan.background;
    bool plain_beneath = background && background->format->format == plan.format &&
                         background->w >= box.x + box.w && background->h >= box.y + box.h &&
                         !SDL_HasIntersection(&box, &state->frame_overdraw[strip_index]);
    bool fits = (i64)box.w * box.h <= MARGIN_CACHE_PIXELS;
    if (plain_beneath && fits && cache->valid && cache->plan.step_count == plan.step_count &&
        memcmp(&cache->plan, &plan, plan_bytes(plan)) == 0 && copy_box(screen, box, cache, true))
        return true;
    paint_plan(state, plan, strip);
    cache->valid = 0;
    if (plain_beneath && fits && box.w > 0 && box.h > 0 && copy_box(screen, box, cache, false)) {
        memcpy(&cache->plan, &plan, plan_bytes(plan));
        cache->valid = 1;
    }
    return false;
}

static u32 draw_margin(GameState* state, u32 now, bool use_cache) {
    SDL_Surface* screen = state->screen;
    if (!screen) return 0;
    // What compose_frame left holds for this margin only.
    bool plain = state->frame_on_plain_background && screen->format->BytesPerPixel == 4;
    state->frame_on_plain_background = 0;
    const SDL_Rect whole = {0, 0, screen->w, screen->h};
    u32 copied = 0;
    for (u32 i = 0; i < MARGIN_STRIP_COUNT; ++i) {
        const SDL_Rect strip = hud_strip(screen, i);
        if (strip.w <= 0) continue;
        MarginPlan plan;
        memset(&plan, 0, sizeof(plan));  // every byte defined: plans are compared bytewise
        plan.format = screen->format->format;
        plan.screen_w = screen->w;
        plan.screen_h = screen->h;
        plan.background = state->background_copy;
        plan.fonts[0] = state->textures[TEXTURE_FONT_SMALL].surface;
        plan.fonts[1] = state->textures[TEXTURE_FONT_LARGE].surface;
        if (i == 0) plan_left(state, &plan, strip, now);
        else plan_right(state, &plan, strip, now);
        SDL_Rect reach = plan.box, on_strip;
        if (!SDL_IntersectRect(&reach, &strip, &on_strip) || !SDL_IntersectRect(&on_strip, &whole, &plan.box))
            plan.box = SDL_Rect{0, 0, 0, 0};
        if (use_cache && plain) copied += draw_through_cache(state, i, plan, strip);
        else paint_plan(state, plan, strip);
    }
    return copied;
}

u32 compose_hud(GameState* state, u32 now) { return draw_margin(state, now, true); }

void paint_hud(GameState* state, u32 now) { draw_margin(state, now, false); }
