// The simulated takes' pictures: the fast renderer agrees with the per-pixel definition,
// frames are deterministic and move, and decoding a frame with the take's own look gives
// the colours the scene was drawn in, for every colour-filter layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "image/decode.h"
#include "image/geometry.h"
#include "image/look.h"
#include "image/p10.h"
#include "scene.h"

namespace {

using station::Scene;
using station::Shape;
using station::TakeSpec;

std::vector<TakeSpec> takes_to_check() {
    std::vector<TakeSpec> takes = station::default_station_spec().takes;
    // Tiny pictures whose pixel count is not a multiple of 4: the last group is cut short.
    TakeSpec odd;
    odd.name = "Odd";
    odd.width = 10;
    odd.height = 7;
    odd.firstFrame = -3;
    odd.lastFrame = 5;
    takes.push_back(odd);
    TakeSpec tinyMono = odd;
    tinyMono.name = "TinyMono";
    tinyMono.width = 7;
    tinyMono.height = 3;
    tinyMono.cfa = 0;
    tinyMono.scene = station::SceneKind::Balloon;
    takes.push_back(tinyMono);
    return takes;
}

std::vector<int64_t> frames_of(const TakeSpec& t) {
    return {t.firstFrame, t.firstFrame / 2, 0, 1, t.lastFrame / 3, t.lastFrame};
}

TEST(StationScene, RenderedFramesMatchThePerPixelDefinition) {
    std::mt19937 random(7);
    for (const TakeSpec& take : takes_to_check()) {
        const Scene scene(take);
        std::vector<uint8_t> frame(scene.frame_bytes());
        const uint64_t pixels = uint64_t{take.width} * take.height;
        for (const int64_t f : frames_of(take)) {
            if (!take.has_frame(f)) continue;
            scene.render_p10(f, frame.data());
            std::vector<uint64_t> check;
            if (pixels <= 50000) {
                for (uint64_t p = 0; p < pixels; ++p)
                    check.push_back(p);
            } else {
                // Every pixel near a painted shape, and a spread of the rest.
                for (const Shape& s : scene.shapes(f)) {
                    for (int y = s.y0; y < s.y1; y += 3) {
                        for (int x = s.x0; x < s.x1; x += 3) {
                            check.push_back(uint64_t(y) * take.width + uint64_t(x));
                        }
                    }
                }
                for (int i = 0; i < 3000; ++i)
                    check.push_back(random() % pixels);
            }
            for (const uint64_t p : check) {
                const auto x = static_cast<uint32_t>(p % take.width);
                const auto y = static_cast<uint32_t>(p / take.width);
                ASSERT_EQ(p10_get(frame.data(), frame.size(), p), scene.sample(f, x, y))
                    << take.name << " frame " << f << " pixel " << x << "," << y;
            }
        }
    }
}

TEST(StationScene, FramesAreDeterministicAndMove) {
    for (const TakeSpec& take : station::default_station_spec().takes) {
        std::vector<uint8_t> a(take.frame_bytes()), b(take.frame_bytes()), c(take.frame_bytes());
        station::render_frame_p10(take, take.firstFrame, a.data());
        Scene(take).render_p10(take.firstFrame, b.data());
        Scene(take).render_p10(take.lastFrame, c.data());
        EXPECT_EQ(a, b) << take.name;
        EXPECT_NE(a, c) << take.name;
    }
}

TEST(StationScene, FrameCodeCountsFramesFromTheFirst) {
    const TakeSpec take = station::default_station_spec().takes[4];  // thousands of frames
    const Scene scene(take);
    for (const int64_t f :
         {take.firstFrame, int64_t{-1}, int64_t{0}, int64_t{1234}, take.lastFrame}) {
        // The bits are the last 20 shapes, most significant first, bright for 1.
        const std::vector<Shape> shapes = scene.shapes(f);
        ASSERT_GE(shapes.size(), 20u);
        uint64_t value = 0;
        for (size_t i = shapes.size() - 20; i < shapes.size(); ++i) {
            const Shape& s = shapes[i];
            const uint16_t code =
                scene.sample(f, static_cast<uint32_t>(s.cx), static_cast<uint32_t>(s.cy));
            value = (value << 1) | (code > 400 ? 1 : 0);
        }
        EXPECT_EQ(value, static_cast<uint64_t>(f - take.firstFrame)) << "frame " << f;
    }
}

// Decodes one frame with the take's own look, as the player shows it.
std::vector<uint8_t> decode(const TakeSpec& take, const std::vector<uint8_t>& p10, int& outW) {
    Look look;
    read_look(look, [&](const char* name) { return take.look_value(name); });
    FrameDecode d;
    d.width = take.width;
    d.frameBytes = p10.size();
    d.geometry = decode_geometry(take.width, take.height, 0, 0, 0, 0);
    d.cfa = take.cfa;
    d.look = &look;
    std::vector<uint8_t> rgba(size_t(d.geometry.outW) * d.geometry.outH * 4);
    decode_frame(d, p10.data(), rgba.data(), 1);
    outW = d.geometry.outW;
    return rgba;
}

struct Pixel {
    int r, g, b;
};

Pixel at(const std::vector<uint8_t>& rgba, int outW, float x, float y) {
    const size_t i = (size_t(y / 2) * size_t(outW) + size_t(x / 2)) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2]};
}

TEST(StationScene, DecodedPicturesShowTheSceneColours) {
    for (const TakeSpec& take : station::default_station_spec().takes) {
        SCOPED_TRACE(take.name);
        const Scene scene(take);
        std::vector<uint8_t> p10(scene.frame_bytes());
        const int64_t before = take.firstFrame < 0 ? take.firstFrame / 2 : take.firstFrame;
        scene.render_p10(before, p10.data());
        int outW = 0;
        const std::vector<uint8_t> rgba = decode(take, p10, outW);
        const std::vector<Shape> shapes = scene.shapes(before);

        // The bright squares of the last frame's code are white: the look is undone.
        std::vector<uint8_t> lastP10(scene.frame_bytes());
        scene.render_p10(take.lastFrame, lastP10.data());
        const std::vector<uint8_t> last = decode(take, lastP10, outW);
        int whites = 0;
        for (const Shape& s : scene.shapes(take.lastFrame)) {
            if (s.kind != Shape::Kind::Box || s.colour.r < 0.9f || s.colour.b < 0.9f) continue;
            const Pixel p = at(last, outW, s.cx, s.cy);
            EXPECT_GT(p.g, 200);
            EXPECT_NEAR(p.r, p.g, 6);
            EXPECT_NEAR(p.b, p.g, 6);
            ++whites;
        }
        EXPECT_GT(whites, 0);

        // The ball (splash) or the balloon's skin is red; monochrome shows grey.
        const Shape& subject =
            take.scene == station::SceneKind::Splash ? shapes.front() : shapes[2];
        const Pixel p = at(rgba, outW, subject.cx - subject.rx * 0.3f, subject.cy);
        if (take.cfa == 3 || take.cfa == 4) {
            EXPECT_GT(p.r, p.g + 60);
            EXPECT_GT(p.r, p.b + 60);
        } else {
            EXPECT_EQ(p.r, p.g);
            EXPECT_EQ(p.g, p.b);
        }
        // Splash water, below the ball's path, is blue-green.
        const Pixel below = at(rgba, outW, 8, float(take.height) * 0.75f);
        if (take.scene == station::SceneKind::Splash && take.cfa != 0) {
            EXPECT_GT(below.b, below.r + 30);
            EXPECT_GT(below.g, below.r + 30);
        }
    }
}

}  // namespace
