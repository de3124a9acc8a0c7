/*
 * Builds the fixed description text and turns station times into the seconds and 2^-32 s fraction
 * words that a .cine file stores.
 */
#include "cine/take_fields.h"

#include <cmath>

namespace cine {

std::string download_description(int takeNumber, const std::string& cameraModel, bool cameraTimes) {
    std::string text = "Downloaded by Reelbay from CineMag take ";
    // Widened first, so adding one to an INT_MAX takeNumber cannot overflow.
    text += std::to_string(static_cast<int64_t>(takeNumber) + 1);
    if (!cameraModel.empty()) text += " (" + cameraModel + ")";
    text += ", P10 as stored on the mag.";
    if (!cameraTimes) text += kSynthesizedTimesNote;
    return text;
}

uint32_t trigger_fraction(int64_t microseconds) {
    // For example, 500000 µs gives 2^31, half a second.
    return static_cast<uint32_t>((static_cast<uint64_t>(microseconds) << 32) / 1000000u);
}

TimeWords synthesized_frame_time(uint32_t triggerSecs, uint32_t triggerMicroseconds,
                                 double frameRate, int64_t frameNumber) {
    double t = static_cast<double>(triggerSecs) + triggerMicroseconds / 1000000.0;
    if (frameRate > 0) t += static_cast<double>(frameNumber) / frameRate;
    constexpr double kTwo32 = 4294967296.0;
    // The negated test also catches NaN.
    if (!(t >= 0)) return {0, 0};
    if (t >= kTwo32) return {0xFFFFFFFFu, 0xFFFFFFFFu};
    const uint32_t secs = static_cast<uint32_t>(t);
    const double frac = (t - secs) * kTwo32;
    // Rounding can push frac to 2^32 when t sits just below the next whole second, so that case is
    // clamped.
    return {secs, frac >= kTwo32 ? 0xFFFFFFFFu : static_cast<uint32_t>(frac)};
}

}  // namespace cine
