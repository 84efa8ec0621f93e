// make_art: draws Wendle's five textures (the Tarnwick harbour court and the boat and puffin sprite sheets)
// and writes them as RGBA PNGs. Every shape is a signed-distance function whose value at a pixel centre
// gives that pixel's coverage, so edges come out anti-aliased; noise is hashed from coordinates, so the
// output is the same on every run. The court, its rocks and the paddles' places come from build_court, the
// layout the game plays on. `--preview` and `--sheets` compose the written files for inspection.

#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "court.h"

// ---------------------------------------------------------------------------------------------------------
// Small maths

struct Vec2 {
    float x, y;
};

static Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
static Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
static Vec2 operator*(Vec2 a, float s) { return {a.x * s, a.y * s}; }
static float dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
static float length(Vec2 a) { return std::sqrt(dot(a, a)); }
static Vec2 rotate(Vec2 p, float angle) {
    float c = std::cos(angle), s = std::sin(angle);
    return {p.x * c - p.y * s, p.x * s + p.y * c};
}

static const float PI = 3.14159265f;
static float deg(float degrees) { return degrees * PI / 180.0f; }
static float clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }
static float mix(float a, float b, float t) { return a + (b - a) * t; }
static float smoothstep(float e0, float e1, float x) {
    float t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3.0f - 2.0f * t);
}

// ---------------------------------------------------------------------------------------------------------
// Colours: straight (not premultiplied) red, green, blue, alpha in 0..1.

struct Color {
    float r, g, b, a;
};

static Color rgb(uint32_t hex, float alpha = 1.0f) {
    return {((hex >> 16) & 0xFF) / 255.0f, ((hex >> 8) & 0xFF) / 255.0f, (hex & 0xFF) / 255.0f, alpha};
}
static Color mix(Color a, Color b, float t) {
    return {mix(a.r, b.r, t), mix(a.g, b.g, t), mix(a.b, b.b, t), mix(a.a, b.a, t)};
}
static Color with_alpha(Color c, float a) { return {c.r, c.g, c.b, a}; }
static Color lighter(Color c, float t) { return mix(c, Color{1, 1, 1, c.a}, t); }
static Color darker(Color c, float t) { return {c.r * (1 - t), c.g * (1 - t), c.b * (1 - t), c.a}; }
static Color scaled(Color c, float k) {
    return {clamp01(c.r * k), clamp01(c.g * k), clamp01(c.b * k), c.a};
}

// ---------------------------------------------------------------------------------------------------------
// Deterministic noise: an integer hash of lattice points, smoothed value noise and a few octaves of it.

static uint32_t hash3(int32_t x, int32_t y, uint32_t seed) {
    uint32_t h = seed * 0x9E3779B9u ^ (uint32_t)x * 0x85EBCA6Bu ^ (uint32_t)y * 0xC2B2AE35u;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}
static float hash01(int32_t x, int32_t y, uint32_t seed) { return (hash3(x, y, seed) & 0xFFFFFF) / 16777215.0f; }

static float value_noise(float x, float y, uint32_t seed) {
    int32_t ix = (int32_t)std::floor(x), iy = (int32_t)std::floor(y);
    float fx = x - ix, fy = y - iy;
    float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    float a = hash01(ix, iy, seed), b = hash01(ix + 1, iy, seed);
    float c = hash01(ix, iy + 1, seed), d = hash01(ix + 1, iy + 1, seed);
    return mix(mix(a, b, sx), mix(c, d, sx), sy);
}

// Sum of four octaves, in 0..1 around 0.5.
static float fbm(float x, float y, uint32_t seed) {
    float sum = 0, amplitude = 0.5f, total = 0;
    for (int octave = 0; octave < 4; ++octave) {
        sum += value_noise(x, y, seed + octave) * amplitude;
        total += amplitude;
        x *= 2.03f;
        y *= 2.03f;
        amplitude *= 0.5f;
    }
    return sum / total;
}

// Distances to the nearest and second-nearest of one jittered point per grid cell (cobbles).
struct CellDistances {
    float nearest, second;
};
static CellDistances cell_noise(float x, float y, uint32_t seed) {
    int32_t ix = (int32_t)std::floor(x), iy = (int32_t)std::floor(y);
    CellDistances out{9, 9};
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            float px = ix + dx + 0.15f + 0.7f * hash01(ix + dx, iy + dy, seed);
            float py = iy + dy + 0.15f + 0.7f * hash01(ix + dx, iy + dy, seed + 7);
            float d = std::hypot(px - x, py - y);
            if (d < out.nearest) {
                out.second = out.nearest;
                out.nearest = d;
            } else if (d < out.second) {
                out.second = d;
            }
        }
    }
    return out;
}

// A fixed-seed generator for scattering flowers and burrows.
struct Rng {
    uint32_t state;
};
static float rng_float(Rng& rng) {
    rng.state = rng.state * 1664525u + 1013904223u;
    return (rng.state >> 8) / 16777216.0f;
}
static float rng_range(Rng& rng, float lo, float hi) { return lo + (hi - lo) * rng_float(rng); }

// ---------------------------------------------------------------------------------------------------------
// Images hold premultiplied colour while drawing; save_png turns it back into straight alpha.

struct Image {
    int width = 0, height = 0;
    std::vector<Color> pixels;
};

static Image make_image(int width, int height, Color fill) {
    Image image;
    image.width = width;
    image.height = height;
    image.pixels.assign((size_t)width * height, Color{fill.r * fill.a, fill.g * fill.a, fill.b * fill.a, fill.a});
    return image;
}

// Source-over of a straight colour with the given coverage.
static void blend_pixel(Image& image, int x, int y, Color c, float coverage) {
    Color& dst = image.pixels[(size_t)y * image.width + x];
    float a = clamp01(c.a * coverage);
    dst.r = c.r * a + dst.r * (1 - a);
    dst.g = c.g * a + dst.g * (1 - a);
    dst.b = c.b * a + dst.b * (1 - a);
    dst.a = a + dst.a * (1 - a);
}

static Color pixel_straight(const Image& image, int x, int y) {
    Color c = image.pixels[(size_t)y * image.width + x];
    if (c.a <= 0) return {0, 0, 0, 0};
    return {c.r / c.a, c.g / c.a, c.b / c.a, c.a};
}

static bool save_png(const Image& image, const std::string& path) {
    std::vector<unsigned char> bytes((size_t)image.width * image.height * 4);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            Color c = pixel_straight(image, x, y);
            unsigned char* out = &bytes[((size_t)y * image.width + x) * 4];
            out[0] = (unsigned char)std::lround(clamp01(c.r) * 255);
            out[1] = (unsigned char)std::lround(clamp01(c.g) * 255);
            out[2] = (unsigned char)std::lround(clamp01(c.b) * 255);
            out[3] = (unsigned char)std::lround(clamp01(c.a) * 255);
        }
    }
    if (!stbi_write_png(path.c_str(), image.width, image.height, 4, bytes.data(), image.width * 4)) {
        std::fprintf(stderr, "make_art: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Shapes: a signed distance (negative inside, in pixels) and a bounding box outside which it is positive.

struct Box {
    float x0, y0, x1, y1;
};

struct Shape {
    std::function<float(Vec2)> distance;
    Box box;
};

static Shape circle(Vec2 c, float r) {
    return {[=](Vec2 p) { return length(p - c) - r; }, {c.x - r, c.y - r, c.x + r, c.y + r}};
}

// Ellipse with radii r, turned by angle; the distance is a close approximation, good enough for edges.
static Shape ellipse(Vec2 c, Vec2 r, float angle = 0) {
    float reach = std::max(r.x, r.y);
    return {[=](Vec2 p) {
                Vec2 q = rotate(p - c, -angle);
                float k0 = std::hypot(q.x / r.x, q.y / r.y);
                float k1 = std::hypot(q.x / (r.x * r.x), q.y / (r.y * r.y));
                if (k1 == 0) return -std::min(r.x, r.y);
                return k0 * (k0 - 1) / k1;
            },
            {c.x - reach, c.y - reach, c.x + reach, c.y + reach}};
}

// Rectangle of half-size `half` with corner radius `round`, turned by angle about its centre.
static Shape rounded_box(Vec2 c, Vec2 half, float round, float angle = 0) {
    float reach = std::hypot(half.x, half.y);
    return {[=](Vec2 p) {
                Vec2 q = rotate(p - c, -angle);
                float qx = std::fabs(q.x) - half.x + round, qy = std::fabs(q.y) - half.y + round;
                float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
                return outside + std::min(std::max(qx, qy), 0.0f) - round;
            },
            {c.x - reach, c.y - reach, c.x + reach, c.y + reach}};
}

static Shape rect(float x, float y, float w, float h) {
    return rounded_box({x + w * 0.5f, y + h * 0.5f}, {w * 0.5f, h * 0.5f}, 0);
}

// A line from a to b with round ends, r thick on each side.
static Shape capsule(Vec2 a, Vec2 b, float r) {
    return {[=](Vec2 p) {
                Vec2 pa = p - a, ba = b - a;
                float h = clamp01(dot(pa, ba) / std::max(dot(ba, ba), 1e-6f));
                return length(pa - ba * h) - r;
            },
            {std::min(a.x, b.x) - r, std::min(a.y, b.y) - r, std::max(a.x, b.x) + r, std::max(a.y, b.y) + r}};
}

// Any simple polygon (points in order, either winding).
static Shape polygon(std::vector<Vec2> points) {
    Box box{1e9f, 1e9f, -1e9f, -1e9f};
    for (Vec2 v : points) {
        box = {std::min(box.x0, v.x), std::min(box.y0, v.y), std::max(box.x1, v.x), std::max(box.y1, v.y)};
    }
    return {[points](Vec2 p) {
                size_t n = points.size();
                float d2 = dot(p - points[0], p - points[0]);
                float sign = 1;
                for (size_t i = 0, j = n - 1; i < n; j = i, ++i) {
                    Vec2 e = points[j] - points[i], w = p - points[i];
                    Vec2 b = w - e * clamp01(dot(w, e) / dot(e, e));
                    d2 = std::min(d2, dot(b, b));
                    bool c1 = p.y >= points[i].y, c2 = p.y < points[j].y, c3 = e.x * w.y > e.y * w.x;
                    if ((c1 && c2 && c3) || (!c1 && !c2 && !c3)) sign = -sign;
                }
                return sign * std::sqrt(d2);
            },
            box};
}

static Shape unite(const Shape& a, const Shape& b) {
    return {[=](Vec2 p) { return std::min(a.distance(p), b.distance(p)); },
            {std::min(a.box.x0, b.box.x0), std::min(a.box.y0, b.box.y0), std::max(a.box.x1, b.box.x1),
             std::max(a.box.y1, b.box.y1)}};
}
static Shape intersect(const Shape& a, const Shape& b) {
    return {[=](Vec2 p) { return std::max(a.distance(p), b.distance(p)); },
            {std::max(a.box.x0, b.box.x0), std::max(a.box.y0, b.box.y0), std::min(a.box.x1, b.box.x1),
             std::min(a.box.y1, b.box.y1)}};
}
// Grows (positive) or shrinks (negative) a shape by `amount` pixels.
static Shape grow(const Shape& s, float amount) {
    return {[=](Vec2 p) { return s.distance(p) - amount; },
            {s.box.x0 - amount, s.box.y0 - amount, s.box.x1 + amount, s.box.y1 + amount}};
}
// The band `half_width` either side of a shape's outline.
static Shape outline(const Shape& s, float half_width) {
    return {[=](Vec2 p) { return std::fabs(s.distance(p)) - half_width; },
            {s.box.x0 - half_width, s.box.y0 - half_width, s.box.x1 + half_width, s.box.y1 + half_width}};
}
static Shape moved(const Shape& s, Vec2 offset) {
    return {[=](Vec2 p) { return s.distance(p - offset); },
            {s.box.x0 + offset.x, s.box.y0 + offset.y, s.box.x1 + offset.x, s.box.y1 + offset.y}};
}

// A placement of a figure drawn in its own coordinates: optionally mirrored left-right, turned by
// `angle`, enlarged by `scale`, then put at `origin`. Distances are scaled along with the figure.
struct Frame {
    Vec2 origin;
    float angle;
    bool mirror;
    float scale;
};

static Vec2 to_image(const Frame& f, Vec2 local) {
    Vec2 m{f.mirror ? -local.x : local.x, local.y};
    return rotate(m, f.angle) * f.scale + f.origin;
}
static Vec2 to_local(const Frame& f, Vec2 p) {
    Vec2 m = rotate((p - f.origin) * (1 / f.scale), -f.angle);
    return {f.mirror ? -m.x : m.x, m.y};
}
static Shape place(const Frame& f, const Shape& s) {
    Box box{1e9f, 1e9f, -1e9f, -1e9f};
    Vec2 corners[4] = {{s.box.x0, s.box.y0}, {s.box.x1, s.box.y0}, {s.box.x0, s.box.y1}, {s.box.x1, s.box.y1}};
    for (Vec2 c : corners) {
        Vec2 v = to_image(f, c);
        box = {std::min(box.x0, v.x), std::min(box.y0, v.y), std::max(box.x1, v.x), std::max(box.y1, v.y)};
    }
    return {[=](Vec2 p) { return s.distance(to_local(f, p)) * f.scale; }, box};
}

// ---------------------------------------------------------------------------------------------------------
// Paints give the colour at an image position; `d` is the shape's signed distance there.

using Paint = std::function<Color(Vec2 p, float d)>;

static Paint solid(Color c) {
    return [=](Vec2, float) { return c; };
}

// Light comes from the upper left everywhere in the picture.
static const Vec2 LIGHT_AWAY = {0.6f, 0.8f};

// Soft shading of a body with the given half extents: lighter toward the light, darker away from it,
// with an optional darker rim `rim` pixels deep inside the outline.
static Paint lit_box(Color base, Vec2 centre, Vec2 half, float strength = 0.35f, float rim = 0) {
    return [=](Vec2 p, float d) {
        Vec2 q{(p.x - centre.x) / half.x, (p.y - centre.y) / half.y};
        float t = std::max(-1.0f, std::min(1.0f, dot(q, LIGHT_AWAY)));
        Color c = t < 0 ? lighter(base, -t * strength * 0.8f) : darker(base, t * strength);
        if (rim > 0) c = darker(c, 0.35f * smoothstep(-rim, 0.0f, d));
        return c;
    };
}

// The same for a round body of the given radius.
static Paint lit(Color base, Vec2 centre, float radius, float strength = 0.35f, float rim = 0) {
    return lit_box(base, centre, {radius, radius}, strength, rim);
}

// Paints the shape; `soft` is the width in pixels over which its edge fades (1 is a crisp edge).
static void fill(Image& image, const Shape& s, const Paint& paint, float soft = 1.0f) {
    float pad = soft * 0.5f + 1;
    int x0 = std::max(0, (int)std::floor(s.box.x0 - pad));
    int y0 = std::max(0, (int)std::floor(s.box.y0 - pad));
    int x1 = std::min(image.width - 1, (int)std::ceil(s.box.x1 + pad));
    int y1 = std::min(image.height - 1, (int)std::ceil(s.box.y1 + pad));
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            Vec2 p{x + 0.5f, y + 0.5f};
            float d = s.distance(p);
            float coverage = clamp01(0.5f - d / soft);
            if (coverage <= 0) continue;
            blend_pixel(image, x, y, paint(p, d), coverage);
        }
    }
}

static void fill(Image& image, const Shape& s, Color c, float soft = 1.0f) { fill(image, s, solid(c), soft); }

// A blurred dark copy of the shape, offset away from the light.
static void drop_shadow(Image& image, const Shape& s, float offset, float blur, float opacity) {
    fill(image, moved(s, LIGHT_AWAY * offset), rgb(0x0A1A22, opacity), blur);
}

// ---------------------------------------------------------------------------------------------------------
// The court background: a harbour basin between two quays in the village of Tarnwick.

// The court, its bumpers and the paddles' starting places, as every match lays them out.
struct CourtLayout {
    RectF court;
    Bumper bumpers[BUMPER_COUNT];
    Paddle paddles[PADDLE_COUNT];
};

static CourtLayout built_court() {
    CourtLayout layout;
    build_court(layout.court, layout.bumpers, layout.paddles);
    return layout;
}

static const CourtLayout LAYOUT = built_court();
static const float COURT_X0 = LAYOUT.court.x, COURT_X1 = LAYOUT.court.x + LAYOUT.court.w;
static const float COURT_H = LAYOUT.court.h;
static const Vec2 COURT_CENTRE = {LAYOUT.court.x + LAYOUT.court.w * 0.5f, LAYOUT.court.y + LAYOUT.court.h * 0.5f};
static const float BUMPER_RADIUS = LAYOUT.bumpers[0].radius;
static const Vec2 BUMPERS[BUMPER_COUNT] = {{LAYOUT.bumpers[0].x, LAYOUT.bumpers[0].y},
                                           {LAYOUT.bumpers[1].x, LAYOUT.bumpers[1].y},
                                           {LAYOUT.bumpers[2].x, LAYOUT.bumpers[2].y},
                                           {LAYOUT.bumpers[3].x, LAYOUT.bumpers[3].y}};

static Color grass_at(Vec2 p) {
    float n = fbm(p.x / 70, p.y / 70, 11);
    float fine = value_noise(p.x / 3.5f, p.y / 3.5f, 12);
    Color c = mix(rgb(0x5E9C47), rgb(0x86B755), smoothstep(0.3f, 0.75f, n));
    return scaled(c, 0.94f + 0.1f * fine);
}

static Color water_at(Vec2 p) {
    // Calm, slightly deeper in the middle of the basin.
    float centre = std::fabs(p.x - COURT_CENTRE.x) / (COURT_X1 - COURT_CENTRE.x);
    Color c = mix(rgb(0x2C7FB0), rgb(0x3C9CC4), smoothstep(0.2f, 1.0f, centre));
    // Long, faint ripples drifting across.
    float n = fbm(p.x / 140, p.y / 140, 21);
    float ripple = std::sin(p.y * 0.11f + p.x * 0.025f + n * 9);
    c = lighter(c, 0.05f * smoothstep(0.75f, 1.0f, ripple) * smoothstep(0.35f, 0.65f, n));
    c = scaled(c, 0.97f + 0.06f * fbm(p.x / 40, p.y / 40, 22));
    // Shallow, lighter water around the rocks.
    for (Vec2 b : BUMPERS) {
        float d = length(p - b) - BUMPER_RADIUS;
        if (d > 0) c = mix(c, rgb(0x5EC2C9), 0.55f * (1 - smoothstep(0.0f, 34.0f, d)));
    }
    // A faint centre circle, the one court marking, painted as a paler band of water.
    float mark = std::fabs(length(p - COURT_CENTRE) - 72);
    c = lighter(c, 0.13f * (1 - smoothstep(1.5f, 3.0f, mark)));
    // Shade under the quay walls.
    float wall = std::min(p.x - COURT_X0, COURT_X1 - p.x);
    c = darker(c, 0.25f * (1 - smoothstep(0.0f, 12.0f, wall)));
    return c;
}

static Color cobbles_at(Vec2 p) {
    CellDistances cd = cell_noise(p.x / 11, p.y / 11, 31);
    float gap = smoothstep(0.04f, 0.16f, cd.second - cd.nearest);
    float tone = hash01((int)std::floor(p.x / 11 * 3), (int)std::floor(p.y / 11 * 3), 32);
    Color stone = mix(rgb(0xB9AE98), rgb(0xD3C8B0), value_noise(p.x / 9, p.y / 9, 33));
    stone = scaled(stone, 0.95f + 0.08f * tone);
    stone = lighter(stone, 0.15f * clamp01(1 - cd.nearest * 1.6f));
    return mix(rgb(0x7D7463), stone, gap);
}

// The coping stones along a quay's water edge, x0..x1, one block column.
static void draw_quay_wall(Image& image, float x0, float x1, uint32_t seed) {
    fill(image, rect(x0, 0, x1 - x0, 720), rgb(0x6E6A62));
    float y = -hash01(1, 2, seed) * 30;
    int i = 0;
    while (y < 720) {
        float h = 34 + 14 * hash01(i, 0, seed);
        Color stone = mix(rgb(0xA8A39A), rgb(0xC4BEB2), hash01(i, 1, seed));
        Shape block = rounded_box({(x0 + x1) * 0.5f, y + h * 0.5f}, {(x1 - x0) * 0.5f - 1.2f, h * 0.5f - 1.2f}, 2.5f);
        Paint paint = [=](Vec2 p, float d) {
            Color c = scaled(stone, 0.93f + 0.12f * fbm(p.x / 6, p.y / 6, seed + 5));
            c = lighter(c, 0.25f * (1 - smoothstep(-3.0f, -1.0f, d)) * (p.x < (x0 + x1) * 0.5f ? 1.0f : 0.0f));
            return darker(c, 0.2f * smoothstep(-2.5f, 0.0f, d));
        };
        fill(image, block, paint);
        y += h;
        ++i;
    }
}

static void draw_bollard(Image& image, Vec2 c) {
    drop_shadow(image, circle(c, 6.5f), 3, 3, 0.45f);
    fill(image, circle(c, 6.5f), lit(rgb(0x2B2F36), c, 6.5f, 0.5f));
    fill(image, circle(c + Vec2{-2, -2}, 2.0f), rgb(0x9AA3AD, 0.7f), 2.0f);
}

static void draw_barrel(Image& image, Vec2 c, float r) {
    drop_shadow(image, circle(c, r), 5, 5, 0.4f);
    fill(image, circle(c, r), lit(rgb(0x9B6A3C), c, r, 0.4f));
    fill(image, outline(circle(c, r - 2.5f), 1.2f), rgb(0x4A4A4E));
    fill(image, outline(circle(c, r * 0.55f), 0.9f), rgb(0x5B3E22, 0.8f));
}

static void draw_crate(Image& image, Vec2 c, float half, float angle) {
    Shape box = rounded_box(c, {half, half}, 1.5f, angle);
    drop_shadow(image, box, 5, 5, 0.4f);
    fill(image, box, lit(rgb(0xC28E52), c, half * 1.4f, 0.3f, 2.5f));
    Vec2 a = c + rotate({-half + 2, -half + 2}, angle), b = c + rotate({half - 2, half - 2}, angle);
    Vec2 e = c + rotate({half - 2, -half + 2}, angle), f = c + rotate({-half + 2, half - 2}, angle);
    fill(image, capsule(a, b, 1.3f), rgb(0x8A5E31));
    fill(image, capsule(e, f, 1.3f), rgb(0x8A5E31));
}

// A lobster pot: a round net cage with a darker mouth.
static void draw_pot(Image& image, Vec2 c) {
    drop_shadow(image, circle(c, 10), 4, 4, 0.35f);
    fill(image, circle(c, 10), lit(rgb(0x3E6E8C), c, 10, 0.4f));
    for (int k = -1; k <= 1; ++k) fill(image, capsule(c + Vec2{k * 4.5f, -9}, c + Vec2{k * 4.5f, 9}, 0.6f), rgb(0xD9E4EA, 0.6f));
    fill(image, circle(c, 3.5f), rgb(0x1C2E3A));
}

static void draw_rope_coil(Image& image, Vec2 c) {
    drop_shadow(image, circle(c, 9), 3, 3, 0.35f);
    fill(image, circle(c, 9), lit(rgb(0xD6BD8A), c, 9));
    for (float r = 3; r < 9; r += 2.2f) fill(image, outline(circle(c, r), 0.5f), rgb(0x8C7447, 0.8f));
}

static void draw_tree(Image& image, Vec2 c, float r, uint32_t seed) {
    Shape crown = circle(c, r * 0.72f);
    for (int k = 0; k < 6; ++k) {
        float a = k * (2 * PI / 6) + hash01(k, 0, seed);
        crown = unite(crown, circle(c + rotate({r * 0.45f, 0}, a), r * (0.45f + 0.1f * hash01(k, 1, seed))));
    }
    drop_shadow(image, crown, r * 0.35f, r * 0.35f, 0.45f);
    Color base = mix(rgb(0x2F6E37), rgb(0x4A8A3A), hash01(3, 3, seed));
    fill(image, crown, [=](Vec2 p, float d) {
        Color col = lit(base, c, r, 0.5f, 4)(p, d);
        return scaled(col, 0.9f + 0.2f * fbm(p.x / 5, p.y / 5, seed));
    });
    // Clumps of leaves catching the light.
    for (int k = 0; k < 4; ++k) {
        Vec2 q = c + rotate({r * 0.35f, 0}, k * 1.7f + seed) + Vec2{-r * 0.15f, -r * 0.15f};
        fill(image, circle(q, r * 0.25f), with_alpha(lighter(base, 0.3f), 0.35f), r * 0.2f);
    }
}

// A cottage seen from above: a pitched roof with its ridge along the longer side, and a chimney.
static void draw_cottage(Image& image, Vec2 c, Vec2 half, float angle, Color roof) {
    Shape body = rounded_box(c, half, 1.5f, angle);
    drop_shadow(image, body, 10, 6, 0.45f);
    bool ridge_vertical = half.y > half.x;
    fill(image, body, [=](Vec2 p, float d) {
        Vec2 q = rotate(p - c, -angle);
        float across = ridge_vertical ? q.x : q.y;
        float along = ridge_vertical ? q.y : q.x;
        // Light side and shade side of the roof, with rows of tiles across each slope.
        Color col = across < 0 ? lighter(roof, 0.12f) : darker(roof, 0.22f);
        float row = std::fmod(std::fabs(across) + 100, 5.0f);
        col = darker(col, 0.15f * smoothstep(3.6f, 4.6f, row));
        float tile = std::fmod(along + (std::floor(std::fabs(across) / 5) * 3.5f) + 200, 7.0f);
        col = darker(col, 0.08f * smoothstep(5.8f, 6.6f, tile));
        col = lighter(col, 0.25f * (1 - smoothstep(0.5f, 2.0f, std::fabs(across))));
        col = darker(col, 0.3f * smoothstep(-2.5f, 0.0f, d));
        return col;
    });
    Vec2 chimney = c + rotate(ridge_vertical ? Vec2{5, -half.y * 0.55f} : Vec2{-half.x * 0.55f, 5}, angle);
    Shape stack = rounded_box(chimney, {5, 5}, 1, angle);
    drop_shadow(image, stack, 5, 2, 0.4f);
    fill(image, stack, lit(rgb(0x8F8B86), chimney, 6, 0.4f, 1.5f));
    fill(image, rounded_box(chimney, {2.5f, 2.5f}, 0.8f, angle), rgb(0x2A2522));
}

static void draw_flowers(Image& image, Box area, int count, uint32_t seed) {
    Rng rng{seed};
    const Color colors[4] = {rgb(0xF4A6C6), rgb(0xFFFFFF), rgb(0xF7D54A), rgb(0xE26D9A)};
    for (int i = 0; i < count; ++i) {
        Vec2 centre{rng_range(rng, area.x0, area.x1), rng_range(rng, area.y0, area.y1)};
        Color col = colors[(int)(rng_float(rng) * 4) % 4];
        int petals = 3 + (int)(rng_float(rng) * 4);
        for (int k = 0; k < petals; ++k) {
            Vec2 p = centre + Vec2{rng_range(rng, -7, 7), rng_range(rng, -7, 7)};
            fill(image, circle(p, rng_range(rng, 1.2f, 2.0f)), col);
        }
    }
}

// A sandy footpath winding down the grass at about x = mid.
static void draw_path(Image& image, float mid, float phase) {
    Shape path = capsule({0, -20}, {0, -20}, 0);
    for (int y = -20; y < 740; y += 10) {
        Vec2 a{mid + 22 * std::sin(y / 95.0f + phase), (float)y};
        Vec2 b{mid + 22 * std::sin((y + 10) / 95.0f + phase), (float)(y + 10)};
        path = unite(path, capsule(a, b, 11));
    }
    fill(image, path, [](Vec2 p, float d) {
        Color c = mix(rgb(0xCDB88A), rgb(0xE0CFA2), fbm(p.x / 8, p.y / 8, 41));
        return darker(c, 0.15f * smoothstep(-3.0f, 0.0f, d));
    }, 2.0f);
}

// A rocky islet of radius 90: a ring of boulders around a grassy top with puffin burrows.
static void draw_bumper(Image& image, Vec2 c, uint32_t seed) {
    Shape court = rect(COURT_X0, 0, COURT_X1 - COURT_X0, COURT_H);
    Shape rock = circle(c, BUMPER_RADIUS);
    // Foam where the water laps the rock, and the rock's shadow on the water.
    fill(image, intersect(outline(circle(c, BUMPER_RADIUS + 3), 2.5f), court), rgb(0xEAF7F8, 0.75f), 2.5f);
    fill(image, intersect(moved(rock, LIGHT_AWAY * 5), court), rgb(0x0A2A3A, 0.35f), 8);
    fill(image, rock, [=](Vec2 p, float d) {
        Color base = mix(rgb(0x77706A), rgb(0x958C80), fbm(p.x / 14, p.y / 14, seed));
        Color col = lit(base, c, BUMPER_RADIUS, 0.45f, 5)(p, d);
        return scaled(col, 0.92f + 0.16f * value_noise(p.x / 3, p.y / 3, seed + 1));
    });
    // Boulders along the rim.
    for (int k = 0; k < 11; ++k) {
        float a = k * (2 * PI / 11) + hash01(k, 0, seed) * 0.3f;
        float r = 17 + 7 * hash01(k, 1, seed);
        Vec2 q = c + rotate({BUMPER_RADIUS - r - 3, 0}, a);
        Shape boulder = ellipse(q, {r, r * 0.82f}, a);
        Color base = mix(rgb(0x8C847A), rgb(0xA59C8F), hash01(k, 2, seed));
        fill(image, moved(boulder, LIGHT_AWAY * 3), rgb(0x2E2A26, 0.35f), 4);
        fill(image, boulder, [=](Vec2 p, float d) {
            Color col = lit(base, q, r, 0.5f, 2.5f)(p, d);
            return scaled(col, 0.93f + 0.12f * value_noise(p.x / 4, p.y / 4, seed + 3));
        });
    }
    // Grassy top.
    Shape top = circle(c, 44);
    for (int k = 0; k < 7; ++k) {
        float a = k * (2 * PI / 7) + hash01(k, 4, seed);
        top = unite(top, circle(c + rotate({38, 0}, a), 14 + 6 * hash01(k, 5, seed)));
    }
    fill(image, grow(top, 2), rgb(0x3E3A2F, 0.5f), 4);
    fill(image, top, [=](Vec2 p, float d) {
        Color col = mix(rgb(0x5D9A45), rgb(0x8CBE5A), fbm(p.x / 12, p.y / 12, seed + 6));
        col = lit(col, c, 60, 0.35f)(p, d);
        return darker(col, 0.25f * smoothstep(-4.0f, 0.0f, d));
    });
    // Sea thrift and burrows.
    Rng rng{seed * 31 + 5};
    for (int i = 0; i < 14; ++i) {
        Vec2 p = c + rotate({rng_range(rng, 5, 44), 0}, rng_range(rng, 0, 2 * PI));
        fill(image, circle(p, 2.2f), rgb(0xF08DB8));
        fill(image, circle(p + Vec2{-0.6f, -0.6f}, 1.0f), rgb(0xFFD0E4));
    }
    for (int i = 0; i < 2; ++i) {
        Vec2 p = c + rotate({rng_range(rng, 10, 30), 0}, rng_range(rng, 0, 2 * PI));
        fill(image, ellipse(p, {6, 4.5f}), rgb(0x2A2218), 1.5f);
    }
}

static Image draw_background() {
    Image image = make_image(1280, 720, rgb(0x6FAA4F));

    // Grass on both sides, cobbled quaysides next to the water, then the quay walls.
    fill(image, rect(0, 0, 1280, 720), [](Vec2 p, float) { return grass_at(p); });
    draw_path(image, 105, 0.0f);
    draw_path(image, 1170, 2.0f);
    Shape quay_left = polygon({{262, -5}, {262, 725}, {0, 725}, {0, -5}});
    Shape quay_right = polygon({{1018, -5}, {1285, -5}, {1285, 725}, {1018, 725}});
    auto ragged = [](Shape s, float side, float edge) {
        return Shape{[=](Vec2 p) {
                         float wobble = 6 * fbm(p.y / 30, edge / 50, 51) - 3;
                         return std::max(s.distance(p), side * (edge + wobble - p.x));
                     },
                     s.box};
    };
    Paint cobbles = [](Vec2 p, float d) { return darker(cobbles_at(p), 0.2f * smoothstep(-3.0f, 0.0f, d)); };
    fill(image, ragged(quay_left, 1, 208), cobbles, 2);
    fill(image, ragged(quay_right, -1, 1072), cobbles, 2);
    draw_quay_wall(image, 262, COURT_X0, 61);
    draw_quay_wall(image, COURT_X1, 1018, 62);

    // The harbour basin (the court).
    fill(image, rect(COURT_X0, 0, COURT_X1 - COURT_X0, COURT_H), [](Vec2 p, float) { return water_at(p); });

    for (int i = 0; i < BUMPER_COUNT; ++i) draw_bumper(image, BUMPERS[i], 71 + i * 13);

    // Mooring bollards on the quays.
    for (float y = 210; y < 560; y += 120) {
        draw_bollard(image, {250, y});
        draw_bollard(image, {1030, y + 40});
    }

    // Left shore: flowers, cottages, trees and harbour clutter.
    draw_flowers(image, {8, 8, 190, 712}, 26, 81);
    draw_cottage(image, {48, 150}, {34, 50}, deg(4), rgb(0xB5533C));
    draw_cottage(image, {160, 430}, {30, 46}, deg(-6), rgb(0x5D6E85));
    draw_cottage(image, {52, 600}, {44, 30}, deg(3), rgb(0xA8623A));
    draw_tree(image, {160, 60}, 30, 91);
    draw_tree(image, {40, 330}, 34, 92);
    draw_tree(image, {170, 640}, 26, 93);
    draw_tree(image, {30, 470}, 22, 94);
    draw_barrel(image, {226, 120}, 11);
    draw_barrel(image, {236, 146}, 9);
    draw_crate(image, {232, 282}, 11, deg(12));
    draw_pot(image, {226, 560});
    draw_pot(image, {238, 584});
    draw_rope_coil(image, {234, 680});

    // Right shore.
    draw_flowers(image, {1090, 8, 1272, 712}, 26, 82);
    draw_cottage(image, {1230, 110}, {36, 52}, deg(-3), rgb(0x5D6E85));
    draw_cottage(image, {1118, 330}, {46, 30}, deg(5), rgb(0xB5533C));
    draw_cottage(image, {1228, 560}, {32, 48}, deg(2), rgb(0xC07A45));
    draw_tree(image, {1120, 180}, 28, 95);
    draw_tree(image, {1240, 300}, 24, 96);
    draw_tree(image, {1110, 470}, 32, 97);
    draw_tree(image, {1120, 680}, 28, 98);
    draw_barrel(image, {1048, 610}, 11);
    draw_crate(image, {1050, 100}, 12, deg(-8));
    draw_crate(image, {1056, 128}, 9, deg(20));
    draw_pot(image, {1046, 380});
    draw_rope_coil(image, {1048, 460});
    return image;
}

// ---------------------------------------------------------------------------------------------------------
// Boats for the side paddles: one rowing boat seen from above, bow up, in the top-left 128 x 128 cell,
// 40 wide and 120 long about the cell's centre so that it covers the 40 x 120 paddle exactly.

static const Vec2 CELL_CENTRE = {64, 64};

// The hull outline: a pointed bow at the top, widest a little forward of the middle, a narrower transom.
static Shape boat_hull(Vec2 c, float half_beam, float half_length) {
    const float corner = 3;
    std::vector<Vec2> points;
    const int steps = 48;
    for (int i = 0; i <= steps; ++i) {
        float t = (float)i / steps;
        float w = t < 0.45f ? std::pow(std::sin(t / 0.45f * PI * 0.5f), 0.6f)
                            : 1 - 0.3f * std::pow((t - 0.45f) / 0.55f, 2.2f);
        points.push_back({c.x + w * (half_beam - corner), c.y - (half_length - corner) + t * 2 * (half_length - corner)});
    }
    for (int i = steps; i >= 0; --i) {
        Vec2 p = points[i];
        points.push_back({2 * c.x - p.x, p.y});
    }
    return grow(polygon(points), corner);
}

struct BoatColors {
    Color hull, stripe, bow_deck;
};

static Image draw_boat(BoatColors colors) {
    Image image = make_image(128, 128, Color{0, 0, 0, 0});
    Vec2 c = CELL_CENTRE;
    Shape hull = boat_hull(c, 20, 60);
    Shape inside = grow(hull, -7);

    // Ripples around the hull and its shadow on the water.
    fill(image, outline(grow(hull, 1.8f), 0.7f), rgb(0xFFFFFF, 0.4f), 1.5f);
    drop_shadow(image, hull, 2.5f, 2.5f, 0.4f);

    // Painted hull with a stripe below the gunwale.
    fill(image, hull, lit(colors.hull, c, 34, 0.45f, 2.5f));
    fill(image, outline(grow(hull, -2.6f), 0.9f), colors.stripe);

    // Planked floor, in shadow under the sides.
    fill(image, inside, [=](Vec2 p, float d) {
        Color wood = mix(rgb(0xA9763F), rgb(0xBE8C54), fbm(p.x / 3, p.y / 30, 101));
        float seam = std::fmod(p.x - c.x + 100, 5.0f);
        wood = darker(wood, 0.25f * smoothstep(4.1f, 4.8f, seam));
        wood = lit(wood, c, 40, 0.3f)(p, d);
        return darker(wood, 0.4f * smoothstep(-4.0f, 0.0f, d));
    });
    fill(image, outline(inside, 0.7f), rgb(0x4A2E16, 0.8f));

    // Bow deck and stern bench, painted like the hull.
    Shape bow = intersect(inside, rect(0, 0, 128, c.y - 36));
    fill(image, bow, lit(colors.bow_deck, c + Vec2{0, -48}, 14, 0.4f));
    fill(image, capsule({c.x - 12, c.y - 36}, {c.x + 12, c.y - 36}, 0.8f), rgb(0x3A2A1A, 0.5f));
    Shape stern = intersect(inside, rect(0, c.y + 40, 128, 40));
    fill(image, moved(stern, {0, -1.5f}), rgb(0x3A2A1A, 0.4f), 2);
    fill(image, stern, lit(colors.bow_deck, c + Vec2{0, 48}, 16, 0.4f));

    // Oars shipped along the floor, blades toward the bow.
    for (float side : {-1.0f, 1.0f}) {
        Vec2 handle{c.x + side * 5, c.y + 36}, neck{c.x + side * 7.5f, c.y - 20};
        fill(image, moved(capsule(handle, neck, 1.4f), {1, 1.5f}), rgb(0x2A1A0A, 0.35f), 2);
        fill(image, capsule(handle, neck, 1.4f), rgb(0xD9BC88));
        Vec2 blade_centre{c.x + side * 8, c.y - 28};
        Shape blade = ellipse(blade_centre, {3, 8}, side * deg(-4));
        fill(image, moved(blade, {1, 1.5f}), rgb(0x2A1A0A, 0.35f), 2);
        fill(image, blade, lit(colors.hull, blade_centre, 8, 0.35f, 1.2f));
    }
    // Two thwarts (seats) across the boat, over the oars, with their shadows.
    for (float y : {c.y - 14, c.y + 18}) {
        Shape seat = intersect(grow(hull, -3), rect(0, y - 4, 128, 8));
        fill(image, moved(seat, {1.5f, 2.5f}), rgb(0x3A2A1A, 0.45f), 2.5f);
        fill(image, seat, lit_box(rgb(0xD7A86A), {c.x, y}, {18, 4}, 0.35f, 1.5f));
    }
    // Rowlocks on the gunwale.
    for (float side : {-1.0f, 1.0f}) fill(image, circle({c.x + side * 17.5f, c.y - 5}, 2.0f), rgb(0x333338));

    // A coil of rope on the stern bench and a lantern on the bow deck.
    Vec2 coil{c.x + 3, c.y + 49};
    fill(image, circle(coil, 6), lit(rgb(0xE2CC98), coil, 7, 0.4f));
    for (float r = 2; r < 6; r += 1.8f) fill(image, outline(circle(coil, r), 0.45f), rgb(0x8C7447, 0.9f));
    Vec2 lamp{c.x, c.y - 44};
    fill(image, circle(lamp, 3.6f), lit(rgb(0x3A3A40), lamp, 4, 0.4f));
    fill(image, circle(lamp, 2.0f), rgb(0xFFD45C));
    return image;
}

// ---------------------------------------------------------------------------------------------------------
// Puffin sheets for the top and bottom paddles: a puffin on a log raft 120 x 40, one cell per pose.

struct PuffinPose {
    bool profile;   // false: facing the viewer; true: side view facing the way it moves
    bool toward_b;  // faces right (end B) instead of left (end A)
    float lean;     // degrees leaning into the movement
    float wing;     // shoulder angle of the wings in degrees: about -12 folded, -150 raised high
    float stride;   // 0 both feet down .. 1 one foot kicked back
    float scarf;    // how far the scarf's tail streams behind, 0 hanging .. 1 flying flat
    float wake;     // 0 calm, 1 setting off, 2 under way
    float hop;      // how many pixels the bird is off the raft
};

// The bird is drawn in its own units and enlarged a little to stand tall on the raft.
static const float PUFFIN_SCALE = 1.05f;
static const Color PUFFIN_BLACK = rgb(0x1E1F26);
static const Color PUFFIN_WING = rgb(0x2B2D38);
static const Color PUFFIN_WHITE = rgb(0xF2EFE6);
static const Color PUFFIN_FACE = rgb(0xE4E2DA);
static const Color PUFFIN_ORANGE = rgb(0xF08A24);
static const Color BEAK_RED = rgb(0xE4502C);
static const Color BEAK_YELLOW = rgb(0xF5C542);
static const Color BEAK_GREY = rgb(0x5F7182);

static void draw_raft(Image& image, Color team, float wake, bool toward_b) {
    Shape raft = rounded_box(CELL_CENTRE, {60, 20}, 5);
    float dir = toward_b ? 1.0f : -1.0f;  // the direction of travel along x

    // Water: ripples around the raft, and when under way a foaming wake and spray.
    fill(image, outline(grow(raft, 1.6f), 0.6f), rgb(0xFFFFFF, 0.35f), 1.2f);
    if (wake >= 1) {
        float length = wake >= 2 ? 1.0f : 0.45f;
        for (int k = 0; k < 3; ++k) {
            float y = 89 + k * 6.5f;
            float x_front = 64 + dir * (40 - k * 14);
            float x_back = x_front - dir * (34 + 50 * length - k * 6);
            fill(image, capsule({x_front, y}, {x_back, y + 1.5f}, 1.6f - k * 0.3f), rgb(0xFFFFFF, 0.55f - k * 0.12f), 2);
        }
        // Spray thrown up at the leading corners.
        int drops = wake >= 2 ? 8 : 4;
        for (int k = 0; k < drops; ++k) {
            float side = k % 2 ? 1.0f : -1.0f;
            Vec2 p{64 + dir * (48 + 9 * hash01(k, 1, 7)), 64 + side * (23 + 5 * hash01(k, 2, 7))};
            fill(image, circle(p, 1.1f + 1.1f * hash01(k, 3, 7)), rgb(0xFFFFFF, 0.8f));
        }
    }
    drop_shadow(image, raft, 3, 3, 0.4f);

    // Four logs lying along the raft.
    for (int k = 0; k < 4; ++k) {
        float y = 49 + k * 10;
        Shape log = capsule({9, y}, {119, y}, 5);
        Color wood = mix(rgb(0x9C6B3A), rgb(0xB8844C), hash01(k, 0, 55));
        fill(image, log, [=](Vec2 p, float d) {
            Color col = mix(wood, darker(wood, 0.18f), fbm(p.x / 18, p.y / 1.5f, 56 + k));
            col = lit_box(col, {64, y}, {60, 5}, 0.4f)(p, d);
            return darker(col, 0.3f * smoothstep(-1.5f, 0.0f, d));
        });
        for (float end : {9.5f, 118.5f}) {
            fill(image, ellipse({end, y}, {2.3f, 3.8f}), rgb(0xD9B27A, 0.85f));
            fill(image, ellipse({end, y}, {1.0f, 1.6f}), rgb(0xB08250, 0.9f));
        }
    }
    // Lashings in the team colour.
    for (float x : {22.0f, 106.0f}) {
        Shape band = rect(x - 3, 43, 6, 42);
        fill(image, moved(band, {1.5f, 0}), rgb(0x000000, 0.3f), 2);
        fill(image, band, [=](Vec2 p, float d) {
            Color col = lit_box(team, {x, 64}, {3, 21}, 0.4f)(p, d);
            float twist = std::fmod(p.y - p.x * 0.8f + 100, 3.0f);
            return darker(col, 0.25f * smoothstep(2.0f, 2.8f, twist));
        });
    }
}

// Wing hanging from `shoulder`, turned `angle` degrees from pointing straight down (negative turns it
// toward the back of the bird).
static Shape puffin_wing(Vec2 shoulder, float angle, float length) {
    Vec2 centre = shoulder + rotate({0, length * 0.5f}, deg(angle));
    return ellipse(centre, {7.5f, length * 0.5f + 1}, deg(angle));
}

static void draw_puffin_front(Image& image, const Frame& f, Color team) {
    auto at = [&](const Shape& s) { return place(f, s); };
    auto pos = [&](Vec2 local) { return to_image(f, local); };

    fill(image, at(ellipse({0, 1}, {17, 3.5f})), rgb(0x1A1208, 0.35f), 3);
    // Legs and feet.
    for (float side : {-1.0f, 1.0f}) {
        fill(image, at(capsule({side * 6, -6}, {side * 6.5f, -1}, 2.2f)), PUFFIN_ORANGE);
        fill(image, at(ellipse({side * 7.5f, 0}, {5.5f, 2.4f})), lit(PUFFIN_ORANGE, pos({side * 7.5f, -1}), 5, 0.4f));
    }
    // A plump body with a white front, wings folded at the sides.
    Shape body = ellipse({0, -19}, {15.5f, 17.5f});
    fill(image, at(body), lit(PUFFIN_BLACK, pos({0, -19}), 20, 0.5f));
    fill(image, at(intersect(ellipse({0, -15.5f}, {10.5f, 13.5f}), body)), lit(PUFFIN_WHITE, pos({0, -16}), 15, 0.25f));
    for (float side : {-1.0f, 1.0f}) {
        Shape wing = ellipse({side * 13.5f, -20}, {5, 13}, deg(-side * 10));
        fill(image, at(wing), lit(PUFFIN_WING, pos({side * 13.5f, -20}), 14, 0.5f, 1.5f));
    }
    // Scarf knotted at the neck with its ends hanging down one side.
    fill(image, at(rounded_box({0, -31}, {12, 3.4f}, 3)), lit(team, pos({0, -31}), 12, 0.4f));
    fill(image, at(polygon({{5, -31}, {10, -30}, {12, -18}, {7, -19}})), lit(team, pos({8, -25}), 8, 0.45f, 1));
    fill(image, at(circle({5, -30.5f}, 3)), lit(team, pos({5, -31}), 3, 0.4f));
    // A big head: black crown, wide pale face, sad-looking eye marks.
    Shape head = circle({0, -45}, 13.5f);
    fill(image, at(head), lit(PUFFIN_BLACK, pos({0, -45}), 14, 0.5f));
    fill(image, at(intersect(ellipse({0, -42.5f}, {12, 9.5f}), head)), lit(PUFFIN_FACE, pos({0, -44}), 11, 0.2f));
    for (float side : {-1.0f, 1.0f}) {
        fill(image, at(polygon({{side * 3.5f, -48.5f}, {side * 8.5f, -49.2f}, {side * 6, -46.5f}})), rgb(0x6E7480, 0.5f));
        fill(image, at(circle({side * 5.8f, -46}, 2.3f)), rgb(0x111114));
        fill(image, at(circle({side * 5.8f - 0.7f, -46.8f}, 0.8f)), rgb(0xFFFFFF));
        fill(image, at(circle({side * 6.3f, -39.5f}, 1.6f)), BEAK_YELLOW);
    }
    // The bright triangular beak seen from the front: grey base, yellow line, red-orange tip with stripes.
    Shape beak = grow(polygon({{-4.5f, -44.5f}, {4.5f, -44.5f}, {3, -37}, {0, -30}, {-3, -37}}), 0.8f);
    fill(image, at(beak), lit(BEAK_RED, pos({0, -38}), 7, 0.35f));
    fill(image, at(intersect(beak, rect(-8, -46, 16, 3.0f))), BEAK_YELLOW);
    fill(image, at(intersect(beak, rect(-8, -43, 16, 1.5f))), rgb(0xFBE08A));
    fill(image, at(intersect(beak, rect(-8, -41.5f, 16, 3.5f))), rgb(0xF28A3A));
    fill(image, at(intersect(beak, rect(-8, -36.5f, 16, 0.9f))), rgb(0xF7A15A));
    fill(image, at(capsule({0, -39}, {0, -30.5f}, 0.35f)), rgb(0x8A2A14, 0.6f));
}

static void draw_puffin_side(Image& image, const Frame& f, Color team, const PuffinPose& pose) {
    auto at = [&](const Shape& s) { return place(f, s); };
    auto pos = [&](Vec2 local) { return to_image(f, local); };
    // In the bird's own coordinates it faces -x; the frame mirrors it when it faces right.

    Frame ground{f.origin + Vec2{0, pose.hop}, 0, f.mirror, f.scale};
    fill(image, place(ground, ellipse({1, 1}, {18 - pose.hop, 3.5f})), rgb(0x1A1208, 0.35f - 0.03f * pose.hop), 3);
    // The far wing, behind the body.
    Vec2 far_shoulder{8, -31};
    fill(image, at(puffin_wing(far_shoulder, pose.wing + 14, 25)), lit(darker(PUFFIN_WING, 0.3f), pos(far_shoulder), 20, 0.4f));
    // Scarf tail streaming back from the neck.
    float lift = pose.scarf;
    Vec2 knot{7, -33};
    Vec2 tip1 = knot + Vec2{8 + 12 * lift, 12 - 14 * lift};
    Vec2 tip2 = knot + Vec2{4 + 14 * lift, 15 - 10 * lift};
    fill(image, at(polygon({knot + Vec2{-2, -2}, tip1, tip1 + Vec2{-1, 3.5f}, knot + Vec2{0, 2}})), lit(darker(team, 0.15f), pos(knot), 10, 0.4f));
    fill(image, at(polygon({knot + Vec2{-1, 0}, tip2, tip2 + Vec2{-2.5f, 2.5f}, knot + Vec2{-2, 3}})), lit(team, pos(knot), 10, 0.4f));
    // Legs: the front foot planted, the back foot kicked back by `stride`.
    Vec2 back_hip{5, -6}, back_foot = Vec2{5 + 10 * pose.stride, -3 * pose.stride};
    fill(image, at(capsule(back_hip, back_foot + Vec2{0, -1}, 2.2f)), darker(PUFFIN_ORANGE, 0.15f));
    fill(image, at(ellipse(back_foot + Vec2{-2.5f, 0}, {5.5f, 2.3f}, deg(-25 * pose.stride))), darker(PUFFIN_ORANGE, 0.15f));
    fill(image, at(capsule({-2, -6}, {-3, -1}, 2.2f)), PUFFIN_ORANGE);
    fill(image, at(ellipse({-6, 0}, {5.5f, 2.4f})), lit(PUFFIN_ORANGE, pos({-6, -1}), 5, 0.4f));
    // Body with its white breast toward the front.
    Shape body = ellipse({2, -21}, {14.5f, 19}, deg(-8));
    fill(image, at(body), lit(PUFFIN_BLACK, pos({2, -21}), 20, 0.5f));
    fill(image, at(intersect(ellipse({-5, -18}, {9.5f, 15.5f}, deg(-8)), body)), lit(PUFFIN_WHITE, pos({-5, -19}), 15, 0.25f));
    // Near wing.
    Vec2 shoulder{4, -32};
    fill(image, at(puffin_wing(shoulder, pose.wing, 28)), lit(PUFFIN_WING, pos(shoulder), 22, 0.5f, 1.5f));
    // Scarf around the neck.
    fill(image, at(rounded_box({1, -33}, {11.5f, 3.4f}, 3, deg(-6))), lit(team, pos({1, -33}), 12, 0.4f));
    // Head, face, eye and the big striped beak in profile.
    Shape head = circle({-3, -44}, 13);
    fill(image, at(head), lit(PUFFIN_BLACK, pos({-3, -44}), 13, 0.5f));
    fill(image, at(intersect(ellipse({-6.5f, -43}, {8.5f, 8}), head)), lit(PUFFIN_FACE, pos({-6, -44}), 9, 0.2f));
    fill(image, at(polygon({{-4, -49}, {-12, -48}, {-7.5f, -45.5f}})), rgb(0x6E6E74, 0.8f));
    fill(image, at(circle({-8.5f, -45.5f}, 2.4f)), rgb(0x111114));
    fill(image, at(circle({-9.2f, -46.3f}, 0.85f)), rgb(0xFFFFFF));
    Shape beak = polygon({{-13, -51.5f}, {-20, -48}, {-26.5f, -41.5f}, {-24, -39.5f}, {-13, -36.5f}});
    fill(image, at(beak), lit(BEAK_RED, pos({-19, -44}), 9, 0.35f));
    fill(image, at(intersect(beak, rect(-16.2f, -55, 3.5f, 20))), BEAK_GREY);
    fill(image, at(intersect(beak, rect(-18, -55, 1.8f, 20))), BEAK_YELLOW);
    fill(image, at(intersect(beak, rect(-21.5f, -55, 1.1f, 20))), rgb(0xF7A15A));
    fill(image, at(capsule({-14, -42}, {-25.5f, -41}, 0.4f)), rgb(0x8A2A14, 0.7f));
}

static void draw_puffin_cell(Image& sheet, int column, int row, Color team, const PuffinPose& pose) {
    Image cell = make_image(128, 128, Color{0, 0, 0, 0});
    draw_raft(cell, team, pose.wake, pose.toward_b);
    Vec2 feet{64, 68 - pose.hop};
    if (!pose.profile) {
        draw_puffin_front(cell, Frame{feet, 0, false, PUFFIN_SCALE}, team);
    } else {
        float lean = deg(pose.lean);
        draw_puffin_side(cell, Frame{feet, pose.toward_b ? lean : -lean, pose.toward_b, PUFFIN_SCALE}, team, pose);
    }
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            sheet.pixels[(size_t)(row * 128 + y) * sheet.width + column * 128 + x] = cell.pixels[(size_t)y * 128 + x];
        }
    }
}

static Image draw_puffin_sheet(Color team) {
    Image sheet = make_image(256, 384, Color{0, 0, 0, 0});
    //                            profile toward_b lean wing  stride scarf wake hop
    const PuffinPose idle       = {false, false, 0, -12, 0, 0, 0, 0};
    const PuffinPose start_to_a = {true, false, 10, -62, 1, 0.45f, 1, 0};
    const PuffinPose hold_to_a  = {true, false, 24, -136, 0.6f, 1, 2, 4};
    PuffinPose start_to_b = start_to_a, hold_to_b = hold_to_a;
    start_to_b.toward_b = true;
    hold_to_b.toward_b = true;
    draw_puffin_cell(sheet, 0, 0, team, idle);
    draw_puffin_cell(sheet, 1, 0, team, start_to_a);
    draw_puffin_cell(sheet, 0, 1, team, hold_to_a);
    draw_puffin_cell(sheet, 1, 1, team, start_to_b);
    draw_puffin_cell(sheet, 0, 2, team, hold_to_b);
    return sheet;
}

// ---------------------------------------------------------------------------------------------------------
// Previews: compose the written files the way the client draws a frame, for a person to look at.

static bool load_png(const std::string& path, Image& image) {
    int w = 0, h = 0, channels = 0;
    unsigned char* data = stbi_load(path.c_str(), &w, &h, &channels, 4);
    if (!data) {
        std::fprintf(stderr, "make_art: cannot read %s\n", path.c_str());
        return false;
    }
    image = make_image(w, h, Color{0, 0, 0, 0});
    for (int i = 0; i < w * h; ++i) {
        float a = data[i * 4 + 3] / 255.0f;
        image.pixels[i] = {data[i * 4] / 255.0f * a, data[i * 4 + 1] / 255.0f * a, data[i * 4 + 2] / 255.0f * a, a};
    }
    stbi_image_free(data);
    return true;
}

// Source-over of a w x h block of `src` at (sx, sy) onto `dst` at (dx, dy), like an alpha-blended blit.
static void blit(Image& dst, int dx, int dy, const Image& src, int sx, int sy, int w, int h) {
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int tx = dx + x, ty = dy + y;
            if (tx < 0 || ty < 0 || tx >= dst.width || ty >= dst.height) continue;
            Color s = src.pixels[(size_t)(sy + y) * src.width + sx + x];
            Color& d = dst.pixels[(size_t)ty * dst.width + tx];
            d = {s.r + d.r * (1 - s.a), s.g + d.g * (1 - s.a), s.b + d.b * (1 - s.a), s.a + d.a * (1 - s.a)};
        }
    }
}

static const char* const FILE_NAMES[5] = {"Tarnwick.png", "GreenBoat.png", "PuffinRed.png", "YellowBoat.png",
                                          "PuffinBlue.png"};

static bool load_all(const std::string& dir, Image images[5]) {
    for (int i = 0; i < 5; ++i) {
        if (!load_png(dir + "/" + FILE_NAMES[i], images[i])) return false;
    }
    return true;
}

// One frame: background, a few balls, the green ring round the lower-left rock, the four paddles at their
// starting places, the top and bottom ones in the poses `top_cell` and `bottom_cell` (sheet x, y).
static Image compose_frame(const Image images[5], Vec2 top_cell, Vec2 bottom_cell) {
    Image frame = images[0];
    const Vec2 balls[7] = {{640, 360}, {520, 250}, {760, 470}, {450, 420}, {830, 200}, {610, 560}, {700, 150}};
    const Color ball_colors[7] = {rgb(0xFFFFFF), rgb(0xFF4040), rgb(0xFFD020), rgb(0x30E0FF),
                                  rgb(0xFF60D0), rgb(0x202020), rgb(0x8040FF)};
    for (int i = 0; i < 7; ++i) {
        for (int y = -10; y <= 10; ++y) {
            for (int x = -10; x <= 10; ++x) {
                if (x * x + y * y <= 100) blend_pixel(frame, (int)balls[i].x + x, (int)balls[i].y + y, ball_colors[i], 1);
            }
        }
    }
    const int ring_x = (int)LAYOUT.bumpers[3].x, ring_y = (int)LAYOUT.bumpers[3].y;
    const int ring_r = (int)LAYOUT.bumpers[3].radius;
    for (int y = ring_y - ring_r - 1; y <= ring_y + ring_r + 1; ++y) {
        for (int x = ring_x - ring_r - 1; x <= ring_x + ring_r + 1; ++x) {
            int dd = (x - ring_x) * (x - ring_x) + (y - ring_y) * (y - ring_y);
            if (dd >= (ring_r - 2) * (ring_r - 2) && dd <= ring_r * ring_r) blend_pixel(frame, x, y, Color{0, 1, 0, 1}, 1);
        }
    }
    const Vec2 cells[PADDLE_COUNT] = {{0, 0}, top_cell, {0, 0}, bottom_cell};  // paddles 1 and 3: top, bottom
    for (int i = 0; i < PADDLE_COUNT; ++i) {
        const Paddle& p = LAYOUT.paddles[i];
        int dx = (int)((p.w * 0.5f + p.x) - 64.0f), dy = (int)((p.h * 0.5f + p.y) - 64.0f);
        blit(frame, dx, dy, images[i + 1], (int)cells[i].x, (int)cells[i].y, 128, 128);
    }
    return frame;
}

// The two puffin sheets and the two boat cells side by side on harbour water, at twice their size.
static Image compose_sheets(const Image images[5]) {
    Image board = make_image(2 * (256 + 256 + 128 + 128) + 5 * 16, 2 * 384 + 32, rgb(0x2E82B2));
    const int order[4] = {2, 4, 1, 3};
    const int widths[4] = {256, 256, 128, 128};
    int x0 = 16;
    for (int k = 0; k < 4; ++k) {
        const Image& src = images[order[k]];
        int w = widths[k], h = k < 2 ? 384 : 128;
        for (int y = 0; y < 2 * h; ++y) {
            for (int x = 0; x < 2 * w; ++x) {
                Color s = src.pixels[(size_t)(y / 2) * src.width + x / 2];
                bool grid = (x / 2) % 128 == 0 || (y / 2) % 128 == 0;
                Color& d = board.pixels[(size_t)(16 + y) * board.width + x0 + x];
                if (grid) d = {0.15f, 0.45f, 0.65f, 1};
                d = {s.r + d.r * (1 - s.a), s.g + d.g * (1 - s.a), s.b + d.b * (1 - s.a), 1};
            }
        }
        x0 += 2 * w + 16;
    }
    return board;
}

static int usage() {
    std::fprintf(stderr,
                 "usage: make_art <texture-dir>                   write the five textures\n"
                 "       make_art --preview <texture-dir> <out.png>  compose a game frame from them\n"
                 "       make_art --sheets <texture-dir> <out.png>   lay out the sprite sheets\n");
    return 2;
}

int main(int argc, char** argv) {
    if (argc == 4 && (std::strcmp(argv[1], "--preview") == 0 || std::strcmp(argv[1], "--sheets") == 0)) {
        Image images[5];
        if (!load_all(argv[2], images)) return 1;
        Image out = std::strcmp(argv[1], "--preview") == 0 ? compose_frame(images, {0, 0}, {0, 0}) : compose_sheets(images);
        return save_png(out, argv[3]) ? 0 : 1;
    }
    if (argc != 2 || argv[1][0] == '-') return usage();

    const std::string dir = argv[1];
    const Color team_red = rgb(0xD7263D), team_blue = rgb(0x2D6FD8);
    Image images[5] = {draw_background(),
                       draw_boat({rgb(0x3E9A4E), rgb(0xF2F2EC), rgb(0x2F7A3C)}),
                       draw_puffin_sheet(team_red),
                       draw_boat({rgb(0xF2C22E), rgb(0x27466E), rgb(0xD9A21E)}),
                       draw_puffin_sheet(team_blue)};
    for (int i = 0; i < 5; ++i) {
        if (!save_png(images[i], dir + "/" + FILE_NAMES[i])) return 1;
    }
    return 0;
}
