// make_glyphs: renders the printable ASCII characters of DejaVu Sans Mono Bold into two glyph atlases
// (small and large) for the text the client draws beside the court. Each atlas is a grid of 16 x 6 equal
// cells holding characters 32..127 in order, so the client derives the cell size from the image alone; every
// cell has GLYPH_PAD pixels of room for the outline on each side, which the client knows too (its glyphs
// advance by the cell width less twice that). Glyphs are white with a soft dark outline baked in: tinting a
// blit multiplies the white and keeps the edge.

#include <stb_truetype.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

static const char* const FONT_PATH = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";
enum { GRID_COLUMNS = 16, GRID_ROWS = 6, FIRST_CHAR = 32, GLYPH_PAD = 4 };

struct AtlasSpec {
    const char* file_name;
    float pixel_height;   // the font's ascent-to-descent height in pixels
    float outline;        // width of the dark edge around every glyph, pixels
};

static const AtlasSpec ATLASES[] = {
    {"FontSmall.png", 20.0f, 1.6f},
    {"FontLarge.png", 34.0f, 2.4f},
};

static std::vector<unsigned char> read_file(const char* path) {
    std::vector<unsigned char> bytes;
    FILE* file = std::fopen(path, "rb");
    if (!file) return bytes;
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(file);
    return bytes;
}

static bool write_atlas(const stbtt_fontinfo& font, const AtlasSpec& spec, const std::string& path) {
    float scale = stbtt_ScaleForPixelHeight(&font, spec.pixel_height);
    int ascent, descent, gap, advance, bearing;
    stbtt_GetFontVMetrics(&font, &ascent, &descent, &gap);
    stbtt_GetCodepointHMetrics(&font, 'M', &advance, &bearing);  // a monospaced font: one advance for all

    int pad = GLYPH_PAD;
    if ((int)std::ceil(spec.outline) + 1 > pad) {
        std::fprintf(stderr, "make_glyphs: an outline of %g px needs more than %d px of padding\n", spec.outline, pad);
        return false;
    }
    int cell_w = (int)std::ceil(advance * scale) + 2 * pad;
    int cell_h = (int)std::ceil((ascent - descent) * scale) + 2 * pad;
    int baseline = pad + (int)std::lround(ascent * scale);
    int width = cell_w * GRID_COLUMNS, height = cell_h * GRID_ROWS;

    // Coverage of the glyph fill, then of the fill grown by the outline width; both in 0..1.
    std::vector<float> fill((size_t)width * height, 0.0f), edge((size_t)width * height, 0.0f);
    for (int index = 0; index < GRID_COLUMNS * GRID_ROWS; ++index) {
        int codepoint = FIRST_CHAR + index;
        if (codepoint > 126) break;
        int x0, y0, x1, y1;
        stbtt_GetCodepointBitmapBox(&font, codepoint, scale, scale, &x0, &y0, &x1, &y1);
        int gw = x1 - x0, gh = y1 - y0;
        if (gw <= 0 || gh <= 0) continue;
        std::vector<unsigned char> glyph((size_t)gw * gh);
        stbtt_MakeCodepointBitmap(&font, glyph.data(), gw, gh, gw, scale, scale, codepoint);
        int origin_x = (index % GRID_COLUMNS) * cell_w + pad + x0;
        int origin_y = (index / GRID_COLUMNS) * cell_h + baseline + y0;
        int cell_left = (index % GRID_COLUMNS) * cell_w, cell_top = (index / GRID_COLUMNS) * cell_h;
        for (int y = 0; y < gh; ++y) {
            for (int x = 0; x < gw; ++x) {
                int px = origin_x + x, py = origin_y + y;
                if (px < cell_left || px >= cell_left + cell_w || py < cell_top || py >= cell_top + cell_h) continue;
                fill[(size_t)py * width + px] = glyph[(size_t)y * gw + x] / 255.0f;
            }
        }
    }
    // The outline: the largest fill coverage within a disc of the outline width, faded over its last pixel.
    int reach = (int)std::ceil(spec.outline);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float best = 0.0f;
            for (int dy = -reach; dy <= reach; ++dy) {
                for (int dx = -reach; dx <= reach; ++dx) {
                    int sx = x + dx, sy = y + dy;
                    if (sx < 0 || sy < 0 || sx >= width || sy >= height) continue;
                    // Never bleed across cells: a glyph's edge belongs to its own cell only.
                    if (sx / cell_w != x / cell_w || sy / cell_h != y / cell_h) continue;
                    float falloff = std::min(1.0f, std::max(0.0f, spec.outline + 0.5f - std::sqrt((float)(dx * dx + dy * dy))));
                    best = std::max(best, fill[(size_t)sy * width + sx] * falloff);
                }
            }
            edge[(size_t)y * width + x] = best;
        }
    }

    // White fill over a near-black edge, stored as straight alpha.
    std::vector<unsigned char> rgba((size_t)width * height * 4);
    for (size_t i = 0; i < fill.size(); ++i) {
        float f = fill[i], a = f + edge[i] * 0.85f * (1.0f - f);
        float grey = a > 0.0f ? (f * 1.0f + edge[i] * 0.85f * (1.0f - f) * 0.08f) / a : 0.0f;
        unsigned char g = (unsigned char)std::lround(std::min(1.0f, grey) * 255.0f);
        rgba[i * 4 + 0] = g;
        rgba[i * 4 + 1] = g;
        rgba[i * 4 + 2] = g;
        rgba[i * 4 + 3] = (unsigned char)std::lround(std::min(1.0f, a) * 255.0f);
    }
    if (!stbi_write_png(path.c_str(), width, height, 4, rgba.data(), width * 4)) {
        std::fprintf(stderr, "make_glyphs: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: make_glyphs DIR  (writes FontSmall.png and FontLarge.png into DIR)\n");
        return 2;
    }
    std::vector<unsigned char> ttf = read_file(FONT_PATH);
    stbtt_fontinfo font;
    if (ttf.empty() || !stbtt_InitFont(&font, ttf.data(), stbtt_GetFontOffsetForIndex(ttf.data(), 0))) {
        std::fprintf(stderr, "make_glyphs: cannot read the font %s (Debian package fonts-dejavu-core)\n", FONT_PATH);
        return 1;
    }
    for (const AtlasSpec& spec : ATLASES) {
        if (!write_atlas(font, spec, std::string(argv[1]) + "/" + spec.file_name)) return 1;
    }
    return 0;
}
