// reelbay-cli thumbnail: the take-list picture of one take, saved as PNG.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PhantomBridge.h"
#include "ReelbayCore.hpp"
#include "args.h"
#include "command.h"
#include "png_file.h"

namespace {

const char kUsage[] =
    "usage: reelbay-cli thumbnail [--station ADDR] --take T --out FILE.png [--max-width N]\n"
    "\n"
    "Fetches the middle frame of take T and saves the thumbnail the take list shows: half\n"
    "the take's display width, at most N pixels wide (default 320, at least 16).\n"
    "\n"
    "  --station ADDR  the CineStation's address (default: search the wired interfaces)\n"
    "  --take T        the take: number as 'list' prints it, station name (fc3), file\n"
    "                  name (Burst_Take04.cine) or name (Burst)\n"
    "  --out FILE      the PNG file to write\n"
    "  --max-width N   width limit in pixels\n"
    "  -h, --help      this text\n";

// Turns nonzero codes from phantom_get_thumbnail into messages. Codes without a case are shown as
// their number.
std::string reason(int32_t code) {
    switch (code) {
        case -1:
            return "the take cannot be shown (too small) or the width limit is below 16";
        case -2:
            return "could not connect to the station at " + reelbay::station_address();
        case -6:
            return "the take's frame could not be read";
        default:
            return "failed with code " + std::to_string(code);
    }
}

int run_thumbnail(const cli::Args& args) {
    const cli::Options options(args, {"station", "take", "out", "max-width"}, {});
    if (const auto status = cli::check_options(options, "thumbnail", kUsage)) return *status;
    const auto take = options.value("take");
    const auto out = options.value("out");
    if (!take) return cli::usage_error("thumbnail", "choose the take with --take");
    // --take only has to be present, while --out must also be non-empty.
    if (!out || out->empty()) {
        return cli::usage_error("thumbnail", "give the picture file with --out FILE");
    }
    int maxWidth = 320;
    if (const auto text = options.value("max-width")) {
        char* end = nullptr;
        // The text must parse completely, so "300px" fails, and the value must be 16 to 16384.
        // Without the option the limit is 320.
        const long v = std::strtol(text->c_str(), &end, 10);
        if (text->empty() || *end != '\0' || v < 16 || v > 16384) {
            return cli::usage_error("thumbnail", "--max-width must be a number from 16 to 16384");
        }
        maxWidth = static_cast<int>(v);
    }

    if (!cli::select_station("thumbnail", options.value("station"))) return cli::kExitFailed;
    const auto takes = cli::load_takes("thumbnail");
    if (!takes) return cli::kExitFailed;
    // The resolved index both picks the record and is passed to the station call. A negative index
    // means resolve_take refused the take.
    const int index = cli::resolve_take("thumbnail", *takes, *take);
    if (index < 0) return cli::kExitFailed;
    const reelbay::TakeRecord& record = (*takes)[static_cast<size_t>(index)];
    const reelbay::PictureSize size = reelbay::thumbnail_size(record.details, maxWidth);
    // Four bytes a pixel, computed in 64 bits so the product cannot wrap. For example, a 320 x 180
    // thumbnail needs 230400 bytes.
    const uint64_t bytes = static_cast<uint64_t>(size.width) * size.height * 4;
    // Refusing anything over 1 GiB before allocating also keeps the size passed as int32_t in
    // range.
    if (bytes > (1u << 30)) return cli::fail("thumbnail", "the thumbnail would be too large");
    std::vector<uint8_t> picture(bytes);

    uint32_t width = 0, height = 0;
    // The station reports the width and height it wrote. Those values, not the computed size, go
    // to the PNG and the message.
    const int32_t rc = phantom_get_thumbnail(index, maxWidth, picture.data(),
                                             static_cast<int32_t>(picture.size()), &width, &height);
    if (rc != 0) return cli::fail("thumbnail", reason(rc));
    const std::string error = cli::write_png_rgbx(*out, picture.data(), width, height);
    // A non-empty string from write_png_rgbx is its error, shown after the file name.
    if (!error.empty()) return cli::fail("thumbnail", *out + ": " + error);
    std::printf("%s: %ux%u thumbnail of %s\n", out->c_str(), width, height,
                cli::take_label(record).c_str());
    return 0;
}

}  // namespace

// Registers run_thumbnail under "thumbnail" through a static Registrar.
REELBAY_CLI_COMMAND(thumbnail, "save a take's thumbnail as PNG", run_thumbnail);
