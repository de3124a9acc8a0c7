// The picture a simulated take shows: a high-speed event in slow motion, rendered straight
// into the camera's packed 10-bit Bayer mosaic. Frame content is a pure function of the
// take's settings and the frame number, so tests recompute exactly what the station serves.
//
// Colours are chosen in display terms and turned into sensor samples through the inverse
// of the take's look (colour matrix or white balance, the player's fixed gain of 3) and
// the inverse of the 10-bit linearisation table, so a decoded frame looks as intended.
#pragma once

#include <cstdint>
#include <vector>

#include "take_definition.h"

namespace station {

struct Rgb {
    float r = 0, g = 0, b = 0;
};

// One painted element of a frame (ball, droplet, ripple, shred, dart, frame-code bit).
struct Shape {
    enum class Kind : uint8_t { Disc, Ring, Box };
    Kind kind = Kind::Disc;
    float cx = 0, cy = 0;    // centre, pixels
    float rx = 1, ry = 1;    // half sizes, pixels
    float thickness = 0;     // ring width, pixels
    float shade = 0;         // strength of the lit-from-top-left shading of a disc
    float clipTop = -1e30f;  // drawn only at or below this row (ripples stay in the water)
    Rgb colour;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // pixel bounds, [x0, x1) x [y0, y1), inside the frame
    float invRx = 1, invRy = 1;          // 1 / rx, 1 / ry
};

class Scene {
  public:
    explicit Scene(const TakeSpec& take);

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    uint64_t frame_bytes() const { return frameBytes_; }

    // Writes frame_bytes() bytes of P10. Thread-safe.
    void render_p10(int64_t frame, uint8_t* out) const;

    // The 10-bit code stored for one pixel of a frame, computed on its own (slow; for
    // checks).
    uint16_t sample(int64_t frame, uint32_t x, uint32_t y) const;

    // The elements painted over the still background in a frame, in painting order.
    std::vector<Shape> shapes(int64_t frame) const;

  private:
    Rgb background(uint32_t x, uint32_t y) const;
    // The colour of the topmost of the active shapes covering (x, y); false when none does.
    bool shape_colour(const Shape* const* active, size_t count, uint32_t x, uint32_t y,
                      Rgb& colour) const;
    // The 10-bit code the sensor records for a display colour at (x, y).
    uint16_t sensor_code(Rgb colour, uint32_t x, uint32_t y) const;
    void add_frame_code(int64_t frame, std::vector<Shape>& out) const;
    void splash_shapes(int64_t frame, std::vector<Shape>& out) const;
    void balloon_shapes(int64_t frame, std::vector<Shape>& out) const;
    void finish_bounds(Shape& s) const;

    uint32_t width_;
    uint32_t height_;
    uint64_t frameBytes_;
    int cfa_;
    SceneKind kind_;
    int64_t firstFrame_;
    int64_t preFrames_;           // frames before the event, at least 1
    int64_t postFrames_;          // frames after the event, at least 1
    float toRaw_[3][3];           // display colour -> sensor channels (red, green, blue rows)
    std::vector<uint8_t> still_;  // the background alone, packed
};

// Convenience for tests: builds the scene and renders one frame.
void render_frame_p10(const TakeSpec& take, int64_t frame, uint8_t* out);

}  // namespace station
