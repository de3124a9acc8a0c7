/*
 * Synthesises a take's packed 10-bit raw frames. The constructor derives a display-to-sensor
 * colour matrix from the take's look values and renders the static background once into still_.
 * For a frame number, shapes() builds the moving objects (a splash, or a balloon and dart for any
 * other kind) plus a binary frame counter. render_p10 copies the still and repaints only the spans
 * those shapes may touch, and sample() computes a single pixel with the same steps. Every colour
 * passes through sensor_code, which picks a channel from the pixel's colour-filter phase, forms a
 * linear 12-bit value and maps it through a shared table to a 10-bit code.
 */
#include "scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cine/cmatrix.h"
#include "image/lin_lut.h"
#include "image/p10.h"
#include "text/c_number.h"

namespace station {

namespace {

constexpr float kPi = 3.14159265f;

// Linear 12-bit value -> nearest 10-bit code, as a table (the lookup is a search).
const std::array<uint16_t, 4096>& linear_to_code() {
    // A function-local static, built on the first call; later calls return the same table.
    static const std::array<uint16_t, 4096> table = [] {
        std::array<uint16_t, 4096> t{};
        for (int v = 0; v < 4096; ++v)
            t[v] = lin_to_code10(static_cast<uint16_t>(v));
        return t;
    }();
    return table;
}

// A deterministic value in [0, 1) for an element index.
float unit_hash(uint32_t n) {
    // Integer mixing hash. The top 24 bits divided by 2^24 give a float below 1, and equal inputs
    // always give equal values, so tile tints and droplet paths stay the same from frame to frame.
    n ^= n >> 16;
    n *= 0x7feb352dU;
    n ^= n >> 15;
    n *= 0x846ca68bU;
    n ^= n >> 16;
    return static_cast<float>(n >> 8) / 16777216.0f;
}

Rgb mix(Rgb a, Rgb b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Rgb scale(Rgb a, float k) {
    return {a.r * k, a.g * k, a.b * k};
}

// Inverts m into out; false when m is (nearly) singular.
bool invert3(const float m[9], float out[3][3]) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7],
                 i = m[8];
    // Cofactor expansion in double precision.
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    // The negated test also rejects a NaN determinant.
    if (!(std::fabs(det) > 1e-6)) return false;
    // The adjugate (transposed cofactors); dividing it by det gives the inverse.
    const double inv[3][3] = {{(e * i - f * h), -(b * i - c * h), (b * f - c * e)},
                              {-(d * i - f * g), (a * i - c * g), -(a * f - c * d)},
                              {(d * h - e * g), -(a * h - b * g), (a * e - b * d)}};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            out[r][k] = static_cast<float>(inv[r][k] / det);
    return true;
}

}  // namespace

// preFrames_ and postFrames_ are at least 1, so the animations may divide by them. Example:
// firstFrame -100 and lastFrame 0 give 100 and 1.
Scene::Scene(const TakeSpec& take)
    : width_(take.width),
      height_(take.height),
      frameBytes_(take.frame_bytes()),
      cfa_(take.cfa),
      kind_(take.scene),
      firstFrame_(take.firstFrame),
      preFrames_(std::max<int64_t>(1, -take.firstFrame)),
      postFrames_(std::max<int64_t>(1, take.lastFrame)) {
    // The player shows R' = M * R (or white balance) after a gain of 3, so the sensor sees
    // the inverse of that for a wanted display colour.
    float toSensor[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    bool matrixUsed = false;
    std::array<float, 9> m{};
    // The matrix is used only if cmatrix parses to exactly nine values, matrix is not "0" and the
    // inverse exists. Otherwise red and blue are divided by the white balance, and a non-positive
    // or unparsable balance leaves that channel at 1.
    if (cine::parse_cmatrix_values(take.look_value("cmatrix"), m) == 9 &&
        take.look_value("matrix") != "0") {
        matrixUsed = invert3(m.data(), toSensor);
    }
    if (!matrixUsed) {
        const double wbRed = c_atof(take.look_value("wbred").c_str());
        const double wbBlue = c_atof(take.look_value("wbblue").c_str());
        toSensor[0][0] = wbRed > 0 ? static_cast<float>(1.0 / wbRed) : 1.0f;
        toSensor[2][2] = wbBlue > 0 ? static_cast<float>(1.0 / wbBlue) : 1.0f;
    }
    // Folding the gain of 3 in here; for example wbred 2.0 gives 0.5 / 3, about 0.167, in
    // toRaw_[0][0].
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            toRaw_[r][k] = toSensor[r][k] / 3.0f;

    linear_to_code();  // build the table before any thread renders
    // The background never changes between frames, so it is encoded once here and each frame only
    // repaints shape pixels over a copy of it.
    still_.assign(frameBytes_, 0);
    for (uint32_t y = 0; y < height_; ++y) {
        for (uint32_t x = 0; x < width_; ++x) {
            p10_put(still_.data(), frameBytes_, uint64_t{y} * width_ + x,
                    sensor_code(background(x, y), x, y));
        }
    }
}

Rgb Scene::background(uint32_t x, uint32_t y) const {
    const float h = static_cast<float>(height_);
    const float w = static_cast<float>(width_);
    const float fy = static_cast<float>(y);
    if (kind_ == SceneKind::Splash) {
        // A tiled tank wall above the water line, the water below it.
        const float waterLine = std::floor(0.62f * h);
        const uint32_t tile = std::max<uint32_t>(8, height_ / 10);
        const uint32_t grout = std::max<uint32_t>(1, tile / 16);
        const bool isGrout = (x % tile) < grout || (y % tile) < grout;
        // The tint is hashed from the tile indices, so every pixel of one tile shares the same
        // 0.92 to 1.08 factor.
        const float tint = 0.92f + 0.16f * unit_hash((x / tile) * 7919u + (y / tile) * 104729u);
        if (fy < waterLine) {
            Rgb wall = mix({0.34f, 0.40f, 0.46f}, {0.30f, 0.30f, 0.30f}, fy / waterLine);
            return isGrout ? Rgb{0.12f, 0.12f, 0.13f} : scale(wall, tint);
        }
        if (fy < waterLine + 2) return {0.75f, 0.85f, 0.90f};  // the surface catching light
        const float depth = (fy - waterLine) / std::max(1.0f, h - waterLine);
        const Rgb water = mix({0.10f, 0.32f, 0.40f}, {0.02f, 0.08f, 0.12f}, depth);
        return isGrout ? scale(water, 0.7f) : water;
    }
    // Studio backdrop, a wooden floor and a ruler at the right edge.
    const float floorLine = std::floor(0.82f * h);
    const float fx = static_cast<float>(x);
    if (fx >= 0.92f * w && fx < 0.95f * w && fy < floorLine) {
        const uint32_t step = std::max<uint32_t>(4, height_ / 20);
        const bool tick = (y % step) < std::max<uint32_t>(1, step / 8) && fx < 0.94f * w;
        return tick ? Rgb{0.03f, 0.03f, 0.03f} : Rgb{0.85f, 0.85f, 0.80f};
    }
    if (fy < floorLine) return mix({0.10f, 0.10f, 0.13f}, {0.22f, 0.20f, 0.18f}, fy / floorLine);
    const uint32_t plank = std::max<uint32_t>(3, height_ / 24);
    // Here y is at or below floorLine, so the unsigned subtraction does not wrap. Each plank's
    // first row is its seam.
    const bool seam = ((y - static_cast<uint32_t>(floorLine)) % plank) == 0;
    return seam ? Rgb{0.15f, 0.09f, 0.05f} : Rgb{0.45f, 0.30f, 0.18f};
}

bool Scene::shape_colour(const Shape* const* active, size_t count, uint32_t x, uint32_t y,
                         Rgb& colour) const {
    const float px = static_cast<float>(x) + 0.5f;
    const float py = static_cast<float>(y) + 0.5f;
    // Shapes are tested in list order and each hit overwrites colour, so the last covering shape
    // wins; this is the painting order. Pixels are sampled at their centres.
    bool hit = false;
    for (size_t i = 0; i < count; ++i) {
        const Shape& s = *active[i];
        if (static_cast<int>(x) < s.x0 || static_cast<int>(x) >= s.x1) continue;
        if (py < s.clipTop) continue;
        const float dx = (px - s.cx) * s.invRx;
        const float dy = (py - s.cy) * s.invRy;
        switch (s.kind) {
            case Shape::Kind::Box:
                // A box compares plain distances with its half-sizes rx and ry.
                if (std::fabs(px - s.cx) <= s.rx && std::fabs(py - s.cy) <= s.ry) {
                    colour = s.colour;
                    hit = true;
                }
                break;
            case Shape::Kind::Disc: {
                const float d2 = dx * dx + dy * dy;
                if (d2 <= 1.0f) {
                    // Shading falls off with distance from a highlight offset up and left by 0.4
                    // radii, never below 15 percent of the colour.
                    const float hx = dx + 0.4f, hy = dy + 0.4f;
                    const float lit = 1.0f - s.shade * 0.35f * (hx * hx + hy * hy);
                    colour = scale(s.colour, std::max(0.15f, lit));
                    hit = true;
                }
                break;
            }
            case Shape::Kind::Ring: {
                const float d = std::sqrt(dx * dx + dy * dy);
                // The distance from the unit ellipse is rescaled by the mean radius to pixels,
                // then compared with half the thickness.
                if (std::fabs(d - 1.0f) * std::sqrt(s.rx * s.ry) <= s.thickness * 0.5f) {
                    colour = s.colour;
                    hit = true;
                }
                break;
            }
        }
    }
    return hit;
}

// Never inlined: the still, the renderer and the per-pixel check must run the very same
// arithmetic.
[[gnu::noinline]] uint16_t Scene::sensor_code(Rgb c, uint32_t x, uint32_t y) const {
    float raw;
    // Phase 0 is even x and even y, 1 is odd x, 2 is odd y and 3 is both odd. cfa_ 4 puts red at
    // phase 0 and blue at 3, cfa_ 3 puts red at 2 and blue at 1, and any other value is
    // monochrome.
    const int phase = static_cast<int>(x & 1) | static_cast<int>((y & 1) << 1);
    int channel = -1;  // 0 red, 1 green, 2 blue; -1 monochrome
    if (cfa_ == 4) {
        channel = phase == 0 ? 0 : (phase == 3 ? 2 : 1);
    } else if (cfa_ == 3) {
        channel = phase == 2 ? 0 : (phase == 1 ? 2 : 1);
    }
    if (channel < 0) {
        // Luma weights are divided by the same gain of 3 that toRaw_ folds in.
        raw = (0.30f * c.r + 0.59f * c.g + 0.11f * c.b) / 3.0f;
    } else {
        const float* row = toRaw_[channel];
        raw = row[0] * c.r + row[1] * c.g + row[2] * c.b;
    }
    // Offset 64, scale 4000, then rounded to the nearest entry; for example raw 0.1 gives linear
    // 464 and the code linear_to_code()[464].
    const float linear = std::clamp(64.0f + raw * 4000.0f, 0.0f, 4095.0f);
    return linear_to_code()[static_cast<size_t>(linear + 0.5f)];
}

void Scene::finish_bounds(Shape& s) const {
    // The inverse radii are precomputed for the per-pixel tests in shape_colour and render_p10.
    s.invRx = 1.0f / s.rx;
    s.invRy = 1.0f / s.ry;
    float ex = s.rx, ey = s.ry;
    if (s.kind == Shape::Kind::Ring) {
        // A ring reaches out by its thickness, and vertically by that thickness scaled by ry/rx
        // plus a pixel.
        ex += s.thickness;
        ey += s.thickness * s.ry / std::max(1.0f, s.rx) + 1.0f;
    }
    const auto clampTo = [](float v, uint32_t limit) {
        return static_cast<int>(std::clamp(v, 0.0f, static_cast<float>(limit)));
    };
    // The box keeps a pixel of margin and is clamped to the frame. A shape wholly outside ends
    // with x0 >= x1 or y0 >= y1, and shapes() drops it. The top edge never lies above clipTop.
    s.x0 = clampTo(std::floor(s.cx - ex - 1), width_);
    s.x1 = clampTo(std::ceil(s.cx + ex + 1), width_);
    s.y0 = clampTo(std::floor(std::max(s.cy - ey, s.clipTop) - 1), height_);
    s.y1 = clampTo(std::ceil(s.cy + ey + 1), height_);
}

void Scene::splash_shapes(int64_t frame, std::vector<Shape>& out) const {
    const float w = static_cast<float>(width_), h = static_cast<float>(height_);
    const float waterLine = std::floor(0.62f * h);
    const float cx = 0.5f * w;
    const float ballR = std::max(3.0f, 0.06f * h);
    const Rgb ballColour{0.85f, 0.18f, 0.05f};

    Shape ball;
    ball.kind = Shape::Kind::Disc;
    ball.cx = cx;
    ball.rx = ball.ry = ballR;
    ball.shade = 0.8f;
    if (frame < 0) {
        // s falls from 1 at the first pre-trigger frame towards 0, and the height grows with s
        // squared. Example for h 800: ballR 48, and at s 1 the centre is at 496 - 9.6 - 440 =
        // 46.4.
        const float s = static_cast<float>(-frame) / static_cast<float>(preFrames_);
        ball.cy = waterLine - 0.2f * ballR - 0.55f * h * s * s;  // falling, accelerating
        ball.colour = ballColour;
        out.push_back(ball);
        return;
    }
    // q rises from 0 at frame 0 to 1 at postFrames_ and then holds, so every later frame shows the
    // final state.
    const float q = std::min(1.0f, static_cast<float>(frame) / static_cast<float>(postFrames_));
    ball.cy = waterLine + 0.5f * ballR + 0.28f * h * q;  // sinking, seen through the water
    ball.colour = mix(ballColour, {0.10f, 0.32f, 0.40f}, 0.35f + 0.4f * q);
    out.push_back(ball);

    // Ripples spreading on the surface (their near half, in front of the water).
    for (int k = 0; k < 3; ++k) {
        // The three ripples start 0.1 of q apart. Example for w 1280 at q 0.5: radii 320, 256 and
        // 192; radii under 4 are skipped.
        const float radius = (q - 0.1f * static_cast<float>(k)) * 0.5f * w;
        if (radius < 4) continue;
        Shape ring;
        ring.kind = Shape::Kind::Ring;
        ring.cx = cx;
        ring.cy = waterLine;
        ring.rx = radius;
        ring.ry = std::max(2.0f, radius * 0.1f);
        ring.thickness = std::max(2.0f, 0.006f * h);
        // clipTop hides the far half and the surface rows, so only the near half shows over the
        // water.
        ring.clipTop = waterLine + 2;
        ring.colour = {0.35f, 0.60f, 0.70f};
        out.push_back(ring);
    }

    // The jet that rises from the crater later on.
    if (q > 0.35f) {
        // A half sine over q from 0.35 to 1 lets the jet rise to 0.35h, at q about 0.675, and sink
        // back. A box column carries a disc cap.
        const float jet = 0.35f * h * std::sin(kPi * (q - 0.35f) / 0.65f);
        if (jet > 2) {
            Shape column;
            column.kind = Shape::Kind::Box;
            column.cx = cx;
            column.cy = waterLine - jet * 0.5f;
            column.rx = std::max(1.0f, 0.012f * w);
            column.ry = jet * 0.5f;
            column.colour = {0.80f, 0.90f, 0.95f};
            out.push_back(column);
            Shape top;
            top.kind = Shape::Kind::Disc;
            top.cx = cx;
            top.cy = waterLine - jet;
            top.rx = top.ry = std::max(1.5f, 0.02f * w);
            top.shade = 0.5f;
            top.colour = {0.85f, 0.93f, 0.98f};
            out.push_back(top);
        }
    }

    // The crown of droplets thrown up by the impact, on ballistic paths.
    constexpr int kDroplets = 20;
    const float t = q * 1.6f;
    for (int i = 0; i < kDroplets; ++i) {
        const float h1 = unit_hash(static_cast<uint32_t>(i) + 11);
        const float h2 = unit_hash(static_cast<uint32_t>(i) + 1001);
        // The angles are spread evenly from -75 to +75 degrees with up to 3 degrees of hashed
        // jitter, and speeds range from 0.5 to 1. Each drop follows a parabola in t = 1.6q with
        // gravity 0.7h.
        const float angle =
            (-75.0f + 150.0f * (static_cast<float>(i) + 0.5f) / kDroplets + (h1 - 0.5f) * 6.0f) *
            kPi / 180.0f;
        const float speed = 0.5f + 0.5f * h2;
        Shape drop;
        drop.kind = Shape::Kind::Disc;
        drop.cx = cx + std::sin(angle) * speed * 0.45f * h * t;
        drop.cy = waterLine - (std::cos(angle) * speed * 0.9f * h * t - 0.7f * h * t * t);
        drop.rx = drop.ry = std::max(1.5f, (0.008f + 0.01f * h1) * h * (1.0f - 0.3f * q));
        if (drop.cy > waterLine + drop.ry) continue;  // fallen back in
        drop.shade = 0.5f;
        drop.colour = {0.85f, 0.92f, 0.97f};
        out.push_back(drop);
    }
}

void Scene::balloon_shapes(int64_t frame, std::vector<Shape>& out) const {
    const float w = static_cast<float>(width_), h = static_cast<float>(height_);
    const float floorLine = std::floor(0.82f * h);
    const float bx = 0.56f * w, by = 0.42f * h;
    const float ry = 0.22f * h, rx = 0.19f * h;
    const float start = -0.05f * w - 0.14f * w;
    // The speed brings the dart tip from start at the first pre-trigger frame exactly to the
    // balloon's left edge, bx - rx, at frame 0.
    const float speed = (bx - rx - start) / static_cast<float>(preFrames_);
    const float tip = bx - rx + speed * static_cast<float>(frame);

    if (frame < 0) {
        Shape string;
        string.kind = Shape::Kind::Box;
        string.cx = bx;
        string.cy = (by + ry + floorLine) * 0.5f;
        string.rx = 1;
        string.ry = std::max(1.0f, (floorLine - by - ry) * 0.5f);
        string.colour = {0.80f, 0.80f, 0.75f};
        out.push_back(string);
        Shape knot;
        knot.kind = Shape::Kind::Disc;
        knot.cx = bx;
        knot.cy = by + ry + 0.012f * h;
        knot.rx = knot.ry = std::max(1.5f, 0.015f * h);
        knot.colour = {0.70f, 0.04f, 0.08f};
        out.push_back(knot);
        Shape skin;
        skin.kind = Shape::Kind::Disc;
        skin.cx = bx;
        skin.cy = by;
        skin.rx = rx;
        skin.ry = ry;
        skin.shade = 0.6f;
        skin.colour = {0.85f, 0.06f, 0.10f};
        // The skin is pushed after the string and knot, so it paints over their ends.
        out.push_back(skin);
    } else {
        const float q = std::min(1.0f, static_cast<float>(frame) / static_cast<float>(postFrames_));
        // The water keeps the balloon's shape for a moment, wobbles and falls.
        const float wobble = 0.1f * std::sin(20.0f * q) * std::exp(-2.0f * q);
        Shape blob;
        blob.kind = Shape::Kind::Disc;
        blob.rx = rx * (1.0f + wobble);
        blob.ry = ry * (1.0f - wobble);
        blob.cx = bx;
        // The blob falls with q squared, but its bottom stops on the floor line.
        blob.cy = std::min(by + 0.6f * h * q * q, floorLine - blob.ry);
        blob.shade = 0.4f;
        blob.colour = {0.30f, 0.50f, 0.75f};
        out.push_back(blob);
        // Shreds of skin flung outward.
        constexpr int kShreds = 16;
        for (int i = 0; i < kShreds; ++i) {
            const float h1 = unit_hash(static_cast<uint32_t>(i) + 501);
            const float angle = 2.0f * kPi * (static_cast<float>(i) + h1 * 0.5f) / kShreds;
            // Each shred flies out along a hashed angle near its 1/16 turn, reaching further as q
            // grows and drooping with q squared.
            const float reach = (0.1f + 0.5f * unit_hash(static_cast<uint32_t>(i) + 77)) * h * q;
            Shape shred;
            shred.kind = Shape::Kind::Disc;
            shred.cx = bx + std::cos(angle) * (rx + reach);
            shred.cy = by + std::sin(angle) * (ry + reach) + 0.2f * h * q * q;
            shred.rx = std::max(1.5f, 0.035f * h * (1.0f - 0.6f * q));
            shred.ry = std::max(1.0f, shred.rx * 0.5f);
            shred.shade = 0.3f;
            shred.colour = {0.80f, 0.05f, 0.10f};
            out.push_back(shred);
        }
    }

    // The dart: a steel shaft with yellow fins, flying left to right.
    const float shaftLength = 0.14f * w;
    Shape shaft;
    shaft.kind = Shape::Kind::Box;
    shaft.cx = tip - shaftLength * 0.5f;
    shaft.cy = by;
    shaft.rx = shaftLength * 0.5f;
    shaft.ry = std::max(1.0f, 0.004f * h);
    shaft.colour = {0.70f, 0.72f, 0.75f};
    Shape fins = shaft;
    fins.cx = tip - shaftLength + 0.015f * w;
    fins.rx = 0.015f * w;
    fins.ry = std::max(2.0f, 0.025f * h);
    fins.colour = {0.95f, 0.80f, 0.10f};
    // The dart is added only while part of it may be on screen. It is pushed last of the object
    // shapes, so it paints over the balloon.
    if (tip > 0 && tip - shaftLength < w) {
        out.push_back(shaft);
        out.push_back(fins);
    }
}

void Scene::add_frame_code(int64_t frame, std::vector<Shape>& out) const {
    // The frame's position in the take as a row of 20 bright/dark squares, bottom left.
    constexpr int kBits = 20;
    // Even sizes keep each square on whole 2x2 colour blocks.
    const float size = std::max(2.0f, 2.0f * std::floor(static_cast<float>(height_) / 160.0f));
    // Frame numbers are counted from the take's first frame; only the low 20 bits are shown, most
    // significant bit at the left.
    const uint64_t value = static_cast<uint64_t>(frame - firstFrame_);
    for (int bit = 0; bit < kBits; ++bit) {
        Shape square;
        square.kind = Shape::Kind::Box;
        // With centres at size times (1.5 + bit) and a half-size just under size/2, each square
        // covers exactly size pixel centres. For size 10, bit 0 covers columns 10 to 19 and rows
        // height-20 to height-11.
        square.rx = square.ry = size * 0.5f - 0.01f;
        square.cx = size * (1.5f + static_cast<float>(bit));
        square.cy = static_cast<float>(height_) - size * 1.5f;
        const bool on = (value >> (kBits - 1 - bit)) & 1;
        square.colour = on ? Rgb{0.95f, 0.95f, 0.95f} : Rgb{0.02f, 0.02f, 0.02f};
        out.push_back(square);
    }
}

std::vector<Shape> Scene::shapes(int64_t frame) const {
    std::vector<Shape> out;
    if (kind_ == SceneKind::Splash) {
        splash_shapes(frame, out);
    } else {
        balloon_shapes(frame, out);
    }
    // The frame code is added after the objects, so it always paints on top.
    add_frame_code(frame, out);
    for (Shape& s : out)
        finish_bounds(s);
    std::erase_if(out, [](const Shape& s) { return s.x0 >= s.x1 || s.y0 >= s.y1; });
    return out;
}

uint16_t Scene::sample(int64_t frame, uint32_t x, uint32_t y) const {
    // The whole shape list is rebuilt for this one pixel.
    const std::vector<Shape> all = shapes(frame);
    std::vector<const Shape*> active;
    for (const Shape& s : all) {
        if (static_cast<int>(y) >= s.y0 && static_cast<int>(y) < s.y1) active.push_back(&s);
    }
    const uint64_t p = uint64_t{y} * width_ + x;
    Rgb colour;
    if (!shape_colour(active.data(), active.size(), x, y, colour)) {
        return p10_get(still_.data(), frameBytes_, p);
    }
    // What the frame can hold of it: a cut-short last group keeps only its stored bits.
    uint8_t group[5] = {};
    // Four pixels share each 5-byte group, and the last group may be cut short by frameBytes_. The
    // code is written into a scratch group of that many bytes and read back, so the value matches
    // what render_p10 leaves in the frame.
    const uint64_t stored = std::min<uint64_t>(5, frameBytes_ - (p >> 2) * 5);
    p10_put(group, stored, p & 3, sensor_code(colour, x, y));
    return p10_get(group, stored, p & 3);
}

void Scene::render_p10(int64_t frame, uint8_t* out) const {
    std::memcpy(out, still_.data(), frameBytes_);
    const std::vector<Shape> all = shapes(frame);

    // Row by row, only the columns some shape may touch are looked at; a pixel no shape
    // covers keeps the still's sample.
    int rowFrom = static_cast<int>(height_), rowTo = 0;
    for (const Shape& s : all) {
        rowFrom = std::min(rowFrom, s.y0);
        rowTo = std::max(rowTo, s.y1);
    }
    struct Span {
        const Shape* shape;
        int from, to;
    };
    std::vector<Span> spans;
    std::vector<const Shape*> covering;
    std::vector<int> edges;
    for (int y = rowFrom; y < rowTo; ++y) {
        spans.clear();
        edges.clear();
        const float py = static_cast<float>(y) + 0.5f;
        for (const Shape& s : all) {
            if (y < s.y0 || y >= s.y1) continue;
            int from = s.x0, to = s.x1;
            if (s.kind == Shape::Kind::Disc) {
                // Only the chord of the disc on this row, with a pixel to spare each side.
                const float dy = (py - s.cy) * s.invRy;
                // Half-chord of the ellipse on this row's centre line; rings and boxes keep their
                // full box.
                const float half = s.rx * std::sqrt(std::max(0.0f, 1.0f - dy * dy));
                from = std::max(from, static_cast<int>(std::floor(s.cx - half)) - 1);
                to = std::min(to, static_cast<int>(std::ceil(s.cx + half)) + 1);
                if (from >= to) continue;
            }
            spans.push_back({&s, from, to});
            edges.push_back(from);
            edges.push_back(to);
        }
        std::sort(edges.begin(), edges.end());
        // Example: spans [10,30) and [20,40) give edges 10, 20, 30 and 40. [10,20) is covered only
        // by the first, [20,30) by both and [30,40) only by the second.
        edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
        const uint64_t rowStart = static_cast<uint64_t>(y) * width_;
        const auto uy = static_cast<uint32_t>(y);
        // Between two consecutive edges the same shapes (in painting order) apply.
        for (size_t e = 0; e + 1 < edges.size(); ++e) {
            const int from = edges[e], to = edges[e + 1];
            covering.clear();
            for (const Span& span : spans) {
                // The spans keep the order of the shape list, so the painting order, and with it
                // which shape wins, is the same as in sample().
                if (span.from <= from && span.to >= to) covering.push_back(span.shape);
            }
            if (covering.empty()) continue;
            Rgb colour;
            for (int x = from; x < to; ++x) {
                const auto ux = static_cast<uint32_t>(x);
                // Covering only means the shape's bounds reach this interval, so each pixel is
                // still tested.
                if (shape_colour(covering.data(), covering.size(), ux, uy, colour)) {
                    p10_put(out, frameBytes_, rowStart + ux, sensor_code(colour, ux, uy));
                }
            }
        }
    }
}

void render_frame_p10(const TakeSpec& take, int64_t frame, uint8_t* out) {
    // A whole Scene is built for each call, so the background is rendered again every time.
    Scene(take).render_p10(frame, out);
}

}  // namespace station
