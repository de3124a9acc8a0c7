// reelbay-cli info: what a .cine file holds. A damaged file still shows what its headers
// hold, then the problem.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <string>

#include "ReelbayCore.hpp"
#include "args.h"
#include "json_writer.h"

namespace {

constexpr const char* kUsage =
    "usage: reelbay-cli info FILE.cine [--json]\n"
    "\n"
    "Prints the take stored in a .cine file: size, frames, resolution, rate, exposure,\n"
    "trigger time, camera, take name, colour or mono, frame times, description. A damaged\n"
    "file shows what its headers hold, then the problem (exit status 1).\n"
    "\n"
    "  --json      one JSON object instead of the text; the README lists every field\n"
    "  -h, --help  this text\n";

// "2024-05-01 12:00:00.250000" (UTC) from seconds and a 2^-32 s fraction; separator
// between date and time given.
std::string utc_time(uint32_t secs, uint32_t frac, char separator) {
    // Falls back to the bare seconds count when gmtime_r or strftime fails, so a strange trigger
    // value still prints.
    const time_t t = static_cast<time_t>(secs);
    tm parts{};
    char date[40];
    if (gmtime_r(&t, &parts) == nullptr) return std::to_string(secs);
    const std::string format = std::string("%Y-%m-%d") + separator + "%H:%M:%S";
    if (std::strftime(date, sizeof date, format.c_str(), &parts) == 0) {
        return std::to_string(secs);
    }
    // Nearest microsecond, kept within the second.
    const auto micro = static_cast<unsigned>(
        std::min<uint64_t>(((uint64_t{frac} * 1000000u) + (uint64_t{1} << 31)) >> 32, 999999));
    // The rounding adds half of 2^32 before shifting: frac 2^31 gives 500000, while frac
    // 0xFFFFFFFF would round to 1000000 and is capped at 999999 so the second never rolls over.
    char text[64];
    std::snprintf(text, sizeof text, "%s.%06u", date, micro);
    return text;
}

// Computed in 64 bits so first frame plus count cannot overflow; first -50 with 100 frames gives
// 49, and 0 frames gives first - 1.
int64_t last_frame(const reelbay::CineFileInfo& f) {
    return int64_t{f.firstFrame} + f.frames - 1;
}

void print_json(const std::string& path, const reelbay::CineFileInfo& f) {
    cli::JsonWriter j;
    j.begin_object();
    j.field("path", path).field("fileBytes", f.fileSize);
    j.field("totalFrames", f.frames).field("firstFrame", f.firstFrame);
    j.field("lastFrame", last_frame(f));
    j.field("width", f.width).field("height", f.height);
    j.field("triggerSecs", f.triggerSecs).field("triggerFrac", f.triggerFrac);
    j.field("triggerTime", utc_time(f.triggerSecs, f.triggerFrac, 'T') + "Z");
    // The header-dependent fields are written for a complete file, for one with no problem, or
    // when camera model or frame rate show the later headers were read; otherwise only sizes,
    // frame span, trigger and the problem appear.
    if (f.complete || f.problem.empty() || !f.cameraModel.empty() || f.frameRate > 0) {
        j.field("frameBytes", f.frameBytes);
        j.field("frameRate", f.frameRate).field("exposureNs", f.exposureNs);
        j.field("cameraModel", f.cameraModel).field("serial", f.serial);
        j.field("takeName", f.takeName);
        j.field("colour", f.cfa != 0).field("cfa", f.cfa);
        // Camera times take precedence over synthesised ones; "none" only when neither is set.
        j.field("frameTimes", f.cameraTimes ? "camera" : f.hasTimes ? "synthesised" : "none");
        j.field("description", f.description);
    }
    j.field("problem", f.problem);
    j.end_object();
    std::printf("%s\n", j.text().c_str());
}

// With headersOnly, used for an incomplete file, only file size, frame span, first frame,
// resolution and trigger are printed before returning.
void print_text(const std::string& path, const reelbay::CineFileInfo& f, bool headersOnly) {
    std::printf("File          %s\n", cli::printable(path).c_str());
    // MiB is bytes divided by 2^20: 3145728 bytes print as 3.0 MiB.
    std::printf("Size          %" PRIu64 " bytes (%.1f MiB)\n", f.fileSize, f.fileSize / 1048576.0);
    // Zero frames print as 0 rather than a span such as "0 to -1".
    if (f.frames == 0) {
        std::printf("Frames        0\n");
    } else {
        std::printf("Frames        %" PRIu32 " (%" PRId32 " to %" PRId64 ")\n", f.frames,
                    f.firstFrame, last_frame(f));
    }
    std::printf("First frame   %" PRId32 "\n", f.firstFrame);
    if (headersOnly) {
        std::printf("Resolution    %" PRIu32 " x %" PRIu32 "\n", f.width, f.height);
        std::printf("Trigger       %s UTC\n", utc_time(f.triggerSecs, f.triggerFrac, ' ').c_str());
        return;
    }
    std::printf("Resolution    %" PRIu32 " x %" PRIu32 " (%" PRIu64 " bytes a frame, P10)\n",
                f.width, f.height, f.frameBytes);
    std::printf("Frame rate    %.6g fps\n", f.frameRate);
    std::printf("Exposure      %.3f us\n", f.exposureNs / 1000.0);
    std::printf("Trigger       %s UTC\n", utc_time(f.triggerSecs, f.triggerFrac, ' ').c_str());
    std::printf("Camera        %s", cli::printable(f.cameraModel).c_str());
    if (f.serial != 0)
        std::printf("%sserial %" PRIu32, f.cameraModel.empty() ? "" : ", ", f.serial);
    std::printf("\n");
    std::printf("Take name     %s\n", cli::printable(f.takeName).c_str());
    if (f.cfa != 0) {
        std::printf("Colour        colour (CFA %" PRIu32 ")\n", f.cfa);
    } else {
        std::printf("Colour        mono\n");
    }
    std::printf("Frame times   %s\n", f.cameraTimes ? "from the camera"
                                      : f.hasTimes  ? "synthesised from the frame rate"
                                                    : "none");
    std::printf("Description   %s\n", cli::printable(f.description).c_str());
}

int run_info(const cli::Args& args) {
    const cli::Options options(args, {}, {"json"});
    if (const auto status = cli::check_one_file(options, "info", kUsage)) return *status;
    const std::string& path = options.positional()[0];
    const reelbay::CineFileInfo info = reelbay::read_cine_file(path);
    // With neither complete data nor readable headers there is nothing to show, so it fails at
    // once; a file whose headers were read is printed first and fails after.
    if (!info.complete && !info.headerRead) return cli::fail("info", path + ": " + info.problem);
    if (options.flag("json")) {
        print_json(path, info);
    } else {
        print_text(path, info, !info.complete);
    }
    // An incomplete file exits with failure even though its headers were printed, matching the
    // usage text's exit status 1.
    if (!info.complete) return cli::fail("info", path + ": " + info.problem);
    return cli::kExitOk;
}

}  // namespace

REELBAY_CLI_COMMAND(info, "print the take stored in a .cine file", run_info);
