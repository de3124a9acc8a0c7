// reelbay-cli thumbnail: the clip-list picture of one take, saved as PNG.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PhantomBridge.h"
#include "args.h"
#include "command.h"
#include "image/thumbnail_reduce.h"
#include "link/catalogue.h"
#include "png_file.h"

namespace {

const char kUsage[] =
    "usage: reelbay-cli thumbnail [--station ADDR] --take T --out FILE.png [--max-width N]\n"
    "\n"
    "Fetches the middle frame of take T and saves the thumbnail the clip list shows: half\n"
    "the take's display width, at most N pixels wide (default 320, at least 16).\n"
    "\n"
    "  --station ADDR  the CineStation's address (default: search the wired interfaces)\n"
    "  --take T        catalogue index as 'list' prints it, or a take name such as fc3\n"
    "  --out FILE      the PNG file to write\n"
    "  --max-width N   width limit in pixels\n";

std::string reason(int32_t code) {
    switch (code) {
        case -1:
            return "the take cannot be shown (too small) or the width limit is below 16";
        case -2:
            return "could not connect to the CineStation";
        case -6:
            return "the take's frame could not be read";
        default:
            return "failed with code " + std::to_string(code);
    }
}

int run_thumbnail(const cli::Args& args) {
    const cli::Options options(args, {"station", "take", "out", "max-width"}, {"help"});
    if (!options.ok()) return cli::fail("thumbnail", options.error());
    if (options.flag("help")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!options.positional().empty()) {
        return cli::fail("thumbnail", "unexpected argument '" + options.positional().front() + "'");
    }
    const auto take = options.value("take");
    const auto out = options.value("out");
    if (!take || !out || out->empty()) return cli::fail("thumbnail", "give --take and --out");
    int maxWidth = 320;
    if (const auto text = options.value("max-width")) {
        char* end = nullptr;
        const long v = std::strtol(text->c_str(), &end, 10);
        if (text->empty() || *end != '\0' || v < 16 || v > 16384) {
            return cli::fail("thumbnail", "--max-width must be a number from 16 to 16384");
        }
        maxWidth = static_cast<int>(v);
    }

    if (!cli::select_station(options.value("station"))) return 1;
    if (phantom_refresh_clips() <= 0) {
        return cli::fail("thumbnail", "the station lists no takes (or could not be reached)");
    }
    const int index = cli::resolve_take(*take);
    if (index < 0) return 1;

    PhantomClipDetails details{};
    if (phantom_get_clip_details(index, &details) != 0) {
        return cli::fail("thumbnail", "take " + *take + " vanished");
    }
    const ThumbnailSize size = thumbnail_size(details.width, details.height, details.viewWidth,
                                              details.viewHeight, details.squeeze, maxWidth);
    const uint64_t bytes = static_cast<uint64_t>(size.width) * size.height * 4;
    if (bytes > (1u << 30)) return cli::fail("thumbnail", "the thumbnail would be too large");
    std::vector<uint8_t> picture(bytes);

    uint32_t width = 0, height = 0;
    const int32_t rc = phantom_get_thumbnail(index, maxWidth, picture.data(),
                                             static_cast<int32_t>(picture.size()), &width, &height);
    if (rc != 0) return cli::fail("thumbnail", reason(rc));
    const std::string error = cli::write_png_rgbx(*out, picture.data(), width, height);
    if (!error.empty()) return cli::fail("thumbnail", *out + ": " + error);
    std::printf("%s: %ux%u thumbnail of %s\n", out->c_str(), width, height, take->c_str());
    return 0;
}

}  // namespace

REELBAY_CLI_COMMAND(thumbnail, "save a take's thumbnail as PNG", run_thumbnail);
