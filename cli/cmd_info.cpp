// reelbay-cli info: what a .cine file holds, read with cine::Reader.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <string>

#include "args.h"
#include "cine/reader.h"
#include "json_writer.h"

namespace {

constexpr const char* kUsage =
    "usage: reelbay-cli info FILE.cine [--json]\n"
    "\n"
    "Prints the take stored in a .cine file: size, frames, rate, exposure, trigger time,\n"
    "camera, take name, colour or mono, description.\n"
    "\n"
    "  --json  one JSON object instead of the text\n"
    "  --help  this text\n";

// File-given text as it may appear on a terminal: no control characters.
std::string printable(const std::string& text) {
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        out += (c < 0x20 || c == 0x7F) ? '?' : ch;
    }
    return out;
}

// "2024-05-01 12:00:00.250000" (UTC) from seconds and a 2^-32 s fraction; separator
// between date and time given.
std::string utc_time(uint32_t secs, uint32_t frac, char separator) {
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
    char text[64];
    std::snprintf(text, sizeof text, "%s.%06u", date, micro);
    return text;
}

void print_json(const std::string& path, const cine::Reader& r) {
    const cine::Setup& s = r.setup();
    cli::JsonWriter j;
    j.begin_object();
    j.field("file", path).field("size", r.fileSize());
    j.field("frames", r.imageCount()).field("firstFrame", r.firstImage());
    j.field("lastFrame", int64_t{r.firstImage()} + r.imageCount() - 1);
    j.field("width", r.width()).field("height", r.height()).field("frameBytes", r.imageSize());
    j.field("frameRate", r.frameRate()).field("exposureNs", r.exposureNs());
    j.field("triggerTime", utc_time(r.triggerSecs(), r.triggerFrac(), 'T') + "Z");
    j.field("triggerSecs", r.triggerSecs()).field("triggerFrac", r.triggerFrac());
    j.field("camera", s.cameraModel).field("serial", s.serial);
    j.field("takeName", s.takeName);
    j.field("colour", r.isColour()).field("cfa", r.cfa());
    j.field("cameraTimes", r.hasExposures());
    j.field("description", s.description);
    j.end_object();
    std::printf("%s\n", j.text().c_str());
}

void print_text(const std::string& path, const cine::Reader& r) {
    const cine::Setup& s = r.setup();
    std::printf("File          %s\n", printable(path).c_str());
    std::printf("Size          %" PRIu64 " bytes (%.1f MB)\n", r.fileSize(),
                r.fileSize() / 1048576.0);
    if (r.imageCount() == 0) {
        std::printf("Frames        0\n");
    } else {
        std::printf("Frames        %" PRIu32 " (%" PRId32 " to %" PRId64 ")\n", r.imageCount(),
                    r.firstImage(), int64_t{r.firstImage()} + r.imageCount() - 1);
    }
    std::printf("First frame   %" PRId32 "\n", r.firstImage());
    std::printf("Resolution    %" PRIu32 " x %" PRIu32 " (%" PRIu64 " bytes a frame, P10)\n",
                r.width(), r.height(), r.imageSize());
    std::printf("Frame rate    %.6g fps\n", r.frameRate());
    std::printf("Exposure      %.3f us\n", r.exposureNs() / 1000.0);
    std::printf("Trigger       %s UTC\n", utc_time(r.triggerSecs(), r.triggerFrac(), ' ').c_str());
    std::printf("Camera        %s", printable(s.cameraModel).c_str());
    if (s.serial != 0)
        std::printf("%sserial %" PRIu32, s.cameraModel.empty() ? "" : ", ", s.serial);
    std::printf("\n");
    std::printf("Take name     %s\n", printable(s.takeName).c_str());
    if (r.isColour()) {
        std::printf("Colour        colour (CFA %" PRIu32 ")\n", r.cfa());
    } else {
        std::printf("Colour        mono\n");
    }
    std::printf("Frame times   %s\n", r.hasExposures() ? "from the camera"
                                      : r.hasTimes()   ? "synthesized from the frame rate"
                                                       : "none");
    std::printf("Description   %s\n", printable(s.description).c_str());
}

int run_info(const cli::Args& args) {
    const cli::Options options(args, {}, {"json", "help"});
    if (const auto status = cli::check_one_file(options, "info", kUsage)) return *status;
    const std::string& path = options.positional()[0];
    cine::Reader reader;
    std::string error;
    if (!reader.open(path, error)) return cli::fail("info", path + ": " + error);
    if (options.flag("json")) {
        print_json(path, reader);
    } else {
        print_text(path, reader);
    }
    return 0;
}

}  // namespace

REELBAY_CLI_COMMAND(info, "print the take stored in a .cine file", run_info);
