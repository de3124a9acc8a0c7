// Feeds arbitrary "get fcN" and ".meta" replies through the catalogue's per-take parsing
// and the viewing-area rules, and raw numbers straight into the viewing-area computation.
// Input: the take reply, a NUL, the ".meta" reply.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "link/catalogue.h"
#include "link/take_name.h"
#include "link/view_area.h"

namespace {

// What every viewing area must satisfy, whatever the station said.
void check_area(uint32_t width, uint32_t height, const ViewArea& area) {
    if (!(area.squeeze >= 0.5 && area.squeeze <= 3.0)) __builtin_trap();
    if (area.viewX < 0 || area.viewY < 0) __builtin_trap();
    if (area.viewWidth <= static_cast<int64_t>(width) &&
        static_cast<int64_t>(area.viewX) + area.viewWidth > static_cast<int64_t>(width)) {
        __builtin_trap();
    }
    if (area.viewHeight <= static_cast<int64_t>(height) &&
        static_cast<int64_t>(area.viewY) + area.viewHeight > static_cast<int64_t>(height)) {
        __builtin_trap();
    }
    if (std::isnan(area.displayAspect) || area.displayAspect < 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const char* nul = static_cast<const char*>(std::memchr(text, 0, size));
    const std::string takeReply(text, nul ? static_cast<size_t>(nul - text) : size);
    const std::string metaReply = nul ? std::string(nul + 1, text + size) : std::string();

    RemoteClip clip;
    std::string takeName;
    if (parse_take_reply(takeReply, clip, takeName)) {
        if (clip.totalFrames < 0 || clip.totalBytes < 0 || clip.fileSizeMB < 0) __builtin_trap();
        if (clip.cameraModel[sizeof clip.cameraModel - 1] != '\0') __builtin_trap();
        check_area(clip.width, clip.height, whole_picture_area(clip.width, clip.height));
        check_area(clip.width, clip.height,
                   compute_view_area(clip.width, clip.height, parse_view_meta(metaReply)));
        char fileName[256];
        make_take_file_name(takeName, 1, fileName, sizeof fileName);
        if (std::strlen(fileName) >= sizeof fileName) __builtin_trap();
    }

    // The same rules on raw numbers, NaN and infinities included.
    constexpr size_t kRaw = 2 * sizeof(uint32_t) + 13 * sizeof(double);
    if (size >= kRaw) {
        uint32_t dims[2];
        double v[13];
        std::memcpy(dims, data, sizeof dims);
        std::memcpy(v, data + sizeof dims, sizeof v);
        const ViewMeta meta{v[0], v[1], v[2], v[3],  v[4],  v[5], v[6],
                            v[7], v[8], v[9], v[10], v[11], v[12]};
        check_area(dims[0], dims[1], compute_view_area(dims[0], dims[1], meta));
        const double s = snap_squeeze(v[0]);
        if (!(s >= 0.5 && s <= 3.0)) __builtin_trap();
    }
    return 0;
}
