/*
 * Collects each frame's extent once checkFrame accepts it, sorts the extents by start and reports
 * the first neighbouring pair that overlaps.
 */
#include "cine/verify.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace cine {

bool verify_frames(const Reader& reader, std::string& problem) {
    const uint32_t n = reader.imageCount();
    // (start of annotation, end of data, frame index)
    struct Extent {
        uint64_t begin, end;
        uint32_t index;
    };
    std::vector<Extent> extents;
    extents.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t dataAt = 0;
        if (!reader.checkFrame(i, problem, &dataAt)) return false;
        // An extent runs from the table offset to the data position that checkFrame reports plus
        // imageSize; the end is exclusive.
        extents.push_back(
            {static_cast<uint64_t>(reader.imageOffsets()[i]), dataAt + reader.imageSize(), i});
    }
    std::sort(extents.begin(), extents.end(),
              [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
    for (std::size_t k = 1; k < extents.size(); ++k) {
        // After sorting, comparing neighbours is enough; frames that only touch, where begin
        // equals the previous end, pass.
        if (extents[k].begin < extents[k - 1].end) {
            const auto [a, b] = std::minmax(extents[k - 1].index, extents[k].index);
            problem = "frames " + std::to_string(a) + " and " + std::to_string(b) + " overlap";
            return false;
        }
    }
    return true;
}

}  // namespace cine
