// reelbay-cli frame: one frame of a take as the player decodes it, saved as PNG.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PhantomBridge.h"
#include "args.h"
#include "command.h"
#include "png_file.h"

namespace {

const char kUsage[] =
    "usage: reelbay-cli frame [--station ADDR] --take T --frame F --out FILE.png\n"
    "\n"
    "Opens take T in the playback engine, reads frame F (an absolute frame number; frames\n"
    "before the trigger are negative) and saves the decoded picture: one pixel per 2x2\n"
    "block of the take's viewing area, coloured with the take's look.\n"
    "\n"
    "  --station ADDR  the CineStation's address (default: search the wired interfaces)\n"
    "  --take T        catalogue index as 'list' prints it, or a take name such as fc3\n"
    "  --frame F       the frame number\n"
    "  --out FILE      the PNG file to write\n";

// Closes the playback engine's take on every way out.
struct OpenTake {
    ~OpenTake() { phantom_player_close(); }
};

int run_frame(const cli::Args& args) {
    const cli::Options options(args, {"station", "take", "frame", "out"}, {"help"});
    if (!options.ok()) return cli::fail("frame", options.error());
    if (options.flag("help")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!options.positional().empty()) {
        return cli::fail("frame", "unexpected argument '" + options.positional().front() + "'");
    }
    const auto take = options.value("take");
    const auto frameText = options.value("frame");
    const auto out = options.value("out");
    if (!take || !frameText || !out || out->empty()) {
        return cli::fail("frame", "give --take, --frame and --out");
    }
    char* end = nullptr;
    errno = 0;
    const long long frame = std::strtoll(frameText->c_str(), &end, 10);
    if (frameText->empty() || *end != '\0' || errno == ERANGE) {
        return cli::fail("frame", "--frame must be a whole number");
    }

    if (!cli::select_station(options.value("station"))) return 1;
    if (phantom_refresh_clips() <= 0) {
        return cli::fail("frame", "the station lists no takes (or could not be reached)");
    }
    const int index = cli::resolve_take(*take);
    if (index < 0) return 1;

    uint32_t width = 0, height = 0;
    const OpenTake closer;
    const int32_t opened = phantom_player_open(index, &width, &height);
    if (opened == -2) return cli::fail("frame", "could not connect to the CineStation");
    if (opened != 0) return cli::fail("frame", "take " + *take + " cannot be played");

    std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 4);
    const int32_t got =
        phantom_player_read(frame, 1, picture.data(), static_cast<int64_t>(picture.size()));
    if (got == 0) {
        PhantomClipDetails d{};
        phantom_get_clip_details(index, &d);
        return cli::fail("frame", "frame " + *frameText + " is not in the take (frames " +
                                      std::to_string(d.firstFrame) + " to " +
                                      std::to_string(d.lastFrame) + ")");
    }
    if (got != 1) return cli::fail("frame", "the frame could not be read");
    const std::string error = cli::write_png_rgbx(*out, picture.data(), width, height);
    if (!error.empty()) return cli::fail("frame", *out + ": " + error);
    std::printf("%s: frame %lld of %s, %ux%u\n", out->c_str(), frame, take->c_str(), width, height);
    return 0;
}

}  // namespace

REELBAY_CLI_COMMAND(frame, "save one decoded frame of a take as PNG", run_frame);
