// Reading a take's geometry, settings and look from its PH16 leaves into a cine::Setup.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cine/setup.h"

// Returns the value of the leaf at the take's prefix + suffix (".res", ".adj.gain", ...);
// an absent value is the empty text.
using LeafReader = std::function<std::string(const std::string& suffix)>;

// The largest frame a take may have: 64 MiB of P10, so that a batch of 16 stays within
// 1 GiB. Real sensors are far below (a 4K frame is about 12 MiB).
constexpr uint64_t kMaxFrameBytes = 64ull * 1024 * 1024;
// The most frames a take may have; keeps the file's tables and the time list bounded
// (about 32 bytes a frame).
constexpr int64_t kMaxTakeFrames = int64_t{1} << 23;

struct TakeGeometry {
    int64_t first = 0;
    int64_t last = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t frameBytes = 0;  // W * H * 5 / 4
    uint32_t imageCount = 0;  // last - first + 1
};

// Reads ".firstfr", ".lastfr" and ".res". False when the resolution does not scan as
// "W x H" with both non-zero, last < first, the frame exceeds kMaxFrameBytes, the take
// exceeds kMaxTakeFrames, or a frame number does not fit the file's 32-bit field.
bool read_take_geometry(const LeafReader& leaf, TakeGeometry& geometry);

// Fills the settings, the look values and the tone curve of setup (width and height are
// set from geometry; firstImage and imageCount too).
void read_take_setup(const LeafReader& leaf, const TakeGeometry& geometry, cine::Setup& setup);

// Tone text: an optional leading label, then x y pairs; an odd last number is dropped.
void parse_tone(const std::string& text, cine::Setup& setup);
