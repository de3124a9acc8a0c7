// reelbay-cli frame: one frame of a take as the player shows it, saved as PNG.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PhantomBridge.h"
#include "ReelbayCore.hpp"
#include "args.h"
#include "command.h"
#include "picture_scale.h"
#include "png_file.h"

namespace {

const char kUsage[] =
    "usage: reelbay-cli frame [--station ADDR] --take T --frame F --out FILE.png\n"
    "                         [--no-desqueeze] [--full]\n"
    "\n"
    "Opens take T in the playback engine, reads frame F (an absolute frame number; frames\n"
    "before the trigger are negative) and saves the picture as the player shows it: one\n"
    "pixel per 2x2 block of the take's viewing area, coloured with the take's look and\n"
    "widened to the take's display aspect (anamorphic squeeze), like its thumbnail.\n"
    "\n"
    "  --station ADDR  the CineStation's address (default: search the wired interfaces)\n"
    "  --take T        the take: number as 'list' prints it, station name (fc3), file\n"
    "                  name (Burst_Take04.cine) or name (Burst)\n"
    "  --frame F       the frame number\n"
    "  --out FILE      the PNG file to write\n"
    "  --no-desqueeze  keep the stored pixel grid (no widening for the squeeze)\n"
    "  --full          the viewing area's full pixel size (the decoded picture scaled up\n"
    "                  two times, then desqueezed unless --no-desqueeze)\n"
    "  -h, --help      this text\n";

// Closes the playback engine's take on every way out.
struct OpenTake {
    // Created before phantom_player_open, so every return after it, including a failed open,
    // closes the player's take.
    ~OpenTake() { phantom_player_close(); }
};

int run_frame(const cli::Args& args) {
    const cli::Options options(args, {"station", "take", "frame", "out"}, {"no-desqueeze", "full"});
    if (const auto status = cli::check_options(options, "frame", kUsage)) return *status;
    const auto take = options.value("take");
    const auto frameText = options.value("frame");
    const auto out = options.value("out");
    if (!take) return cli::usage_error("frame", "choose the take with --take");
    if (!frameText) return cli::usage_error("frame", "choose the frame with --frame");
    if (!out || out->empty())
        return cli::usage_error("frame", "give the picture file with --out FILE");
    char* end = nullptr;
    errno = 0;
    // Parsed like a whole number: negative frames before the trigger are allowed, while empty
    // text, trailing characters or an out-of-range value are rejected.
    const long long frame = std::strtoll(frameText->c_str(), &end, 10);
    if (frameText->empty() || *end != '\0' || errno == ERANGE) {
        return cli::usage_error("frame", "--frame must be a whole number");
    }

    // The station, the take list and the index must come first: the resolved index is what
    // phantom_player_open is given.
    if (!cli::select_station("frame", options.value("station"))) return cli::kExitFailed;
    const auto takes = cli::load_takes("frame");
    if (!takes) return cli::kExitFailed;
    const int index = cli::resolve_take("frame", *takes, *take);
    if (index < 0) return cli::kExitFailed;
    const reelbay::TakeRecord& record = (*takes)[static_cast<size_t>(index)];

    uint32_t width = 0, height = 0;
    const OpenTake closer;
    // On success width and height hold the decoded picture's size; -2 is reported as a connection
    // failure and any other nonzero result as an unplayable take.
    const int32_t opened = phantom_player_open(index, &width, &height);
    if (opened == -2) {
        return cli::fail("frame",
                         "could not connect to the station at " + reelbay::station_address());
    }
    if (opened != 0) return cli::fail("frame", cli::take_label(record) + " cannot be played");

    // Four bytes a pixel for RGBX; width is widened to size_t before multiplying so a large
    // picture does not wrap in 32 bits.
    std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 4);
    // Asks for one frame; the result is the number of frames read, with 0 reported as a frame
    // outside the take and any other value but 1 as a read failure.
    const int32_t got =
        phantom_player_read(frame, 1, picture.data(), static_cast<int64_t>(picture.size()));
    if (got == 0) {
        return cli::fail("frame", "frame " + *frameText + " is not in " + cli::take_label(record) +
                                      " (frames " + std::to_string(record.details.firstFrame) +
                                      " to " + std::to_string(record.details.lastFrame) + ")");
    }
    if (got != 1) {
        return cli::fail("frame", "frame " + *frameText + " of " + cli::take_label(record) +
                                      " could not be read");
    }

    // The shown size: the squeeze widens the picture, --full doubles both sides.
    const double squeeze = options.flag("no-desqueeze") || !(record.details.squeeze > 0)
                               ? 1.0
                               : record.details.squeeze;
    const int scale = options.flag("full") ? 2 : 1;
    // Example: 960 x 540 decoded, squeeze 1.33 and --full give lround(960 * 2 * 1.33) =
    // lround(2553.6) = 2554 by 540 * 2 = 1080. A squeeze that is not positive, or NaN, counts as
    // 1.
    const auto outWidth = static_cast<uint32_t>(std::lround(width * scale * squeeze));
    const uint32_t outHeight = height * static_cast<uint32_t>(scale);
    // With no squeeze and no --full the decoded buffer is written unchanged, skipping the scale
    // pass.
    if (outWidth != width || outHeight != height) {
        picture = cli::scale_rgbx(picture, width, height, outWidth, outHeight);
    }
    // An empty string means the PNG was written.
    const std::string error = cli::write_png_rgbx(*out, picture.data(), outWidth, outHeight);
    if (!error.empty()) return cli::fail("frame", *out + ": " + error);
    std::printf("%s: frame %lld of %s, %ux%u\n", out->c_str(), frame,
                cli::take_label(record).c_str(), outWidth, outHeight);
    return cli::kExitOk;
}

}  // namespace

REELBAY_CLI_COMMAND(frame, "save one frame of a take as the player shows it (PNG)", run_frame);
