// reelbay-cli list: the station summary and the takes on its magazine.
#include <cstdio>
#include <ctime>
#include <string>

#include "PhantomBridge.h"
#include "ReelbayCore.hpp"
#include "args.h"
#include "json_writer.h"

namespace {

constexpr const char* kUsage =
    "usage: reelbay-cli list [--station ADDR] [--json] [--take T [--frames A..B]]\n"
    "\n"
    "Prints the station summary and a table of the takes on its magazine: number, station\n"
    "name, file name, resolution, size, frames, rate, exposure, trigger time and squeeze.\n"
    "The station is read once, over one connection.\n"
    "\n"
    "  --station ADDR  the station's IPv4 address (default: search the wired interfaces)\n"
    "  --json          one JSON object: {\"station\": {...}, \"takes\": [...]}; the README\n"
    "                  lists every field with its unit\n"
    "  --take T        only take T (as 'download --take' names it)\n"
    "  --frames A..B   with --take: the frames 'download --frames A..B' would save; size\n"
    "                  and frames are the range's, and the JSON adds \"range\": {\"first\",\n"
    "                  \"last\"}\n"
    "  -h, --help      this text\n";

// Formats a trigger second as UTC with the given strftime format; if gmtime_r fails or the text
// does not fit the 32-byte buffer, the plain seconds count is returned instead.
std::string utc_time(int64_t secs, const char* format) {
    const time_t t = static_cast<time_t>(secs);
    tm parts{};
    char text[32];
    if (gmtime_r(&t, &parts) == nullptr || std::strftime(text, sizeof text, format, &parts) == 0) {
        return std::to_string(secs);
    }
    return text;
}

// Writes the station object, then every take in the order given; takesSkipped reports how many of
// the station's takes have no record here.
void print_json(const PhantomStationInfo& s, const std::vector<reelbay::TakeRecord>& takes,
                int32_t skipped) {
    cli::JsonWriter j;
    j.begin_object().key("station").begin_object();
    j.field("address", reelbay::station_address());
    j.field("model", s.model).field("serial", s.serial).field("magId", s.magId);
    j.field("magSizeKiB", s.magSize).field("magUsedKiB", s.magUsed).field("takes", s.takes);
    j.field("takesSkipped", skipped);
    j.end_object().key("takes").begin_array();
    for (const reelbay::TakeRecord& t : takes) {
        const PhantomClipDetails& d = t.details;
        j.begin_object();
        j.field("index", t.index).field("fileName", t.fileName).field("takeName", t.takeName);
        j.field("totalFrames", t.totalFrames).field("fileSizeMB", t.fileSizeMB);
        j.field("cineName", t.stationName).field("totalBytes", t.totalBytes);
        j.field("width", d.width).field("height", d.height).field("frameRate", d.frameRate);
        j.field("firstFrame", d.firstFrame).field("lastFrame", d.lastFrame);
        j.field("triggerSecs", d.triggerSecs);
        j.field("triggerTime", utc_time(d.triggerSecs, "%Y-%m-%dT%H:%M:%SZ"));
        j.field("exposureNs", d.exposureNs);
        j.field("cameraModel", d.cameraModel).field("serial", d.serial);
        j.field("viewX", d.viewX).field("viewY", d.viewY);
        j.field("viewWidth", d.viewWidth).field("viewHeight", d.viewHeight);
        j.field("squeeze", d.squeeze).field("displayAspect", d.displayAspect);
        // The range object appears only for a take narrowed by --frames, whose first and last then
        // differ from the take's own frames.
        if (t.range) {
            j.key("range").begin_object();
            j.field("first", t.range->first).field("last", t.range->last).end_object();
        }
        j.end_object();
    }
    j.end_array().end_object();
    std::printf("%s\n", j.text().c_str());
}

// Prints the station and magazine lines, then one aligned row per take; the header widths match
// the row format so columns line up.
void print_table(const PhantomStationInfo& s, const std::vector<reelbay::TakeRecord>& takes,
                 int32_t skipped) {
    std::printf("Station   %s at %s, serial %d\n", cli::printable(s.model).c_str(),
                reelbay::station_address().c_str(), s.serial);
    // The magazine sizes are in KiB, as the JSON names say; dividing by 1048576 gives units of
    // 2^30 bytes, so 2097152 KiB prints as 2.0.
    std::printf("Magazine  %s, %.1f GB, %.1f GB used, %d takes\n", cli::printable(s.magId).c_str(),
                s.magSize / 1048576.0, s.magUsed / 1048576.0, s.takes);
    if (skipped > 0) {
        std::printf(
            "          %d of the %d takes the station names were skipped (no take record)\n",
            skipped, s.takes);
    }
    // The station summary is still printed when there are no takes.
    if (takes.empty()) {
        std::printf("\nNo takes.\n");
        return;
    }
    std::printf("\n%3s  %-6s %-32s %11s %9s %8s %10s %9s  %-19s %7s\n", "#", "TAKE", "FILE NAME",
                "RESOLUTION", "SIZE MiB", "FRAMES", "RATE fps", "EXP us", "TRIGGER (UTC)",
                "SQUEEZE");
    for (const reelbay::TakeRecord& t : takes) {
        const PhantomClipDetails& d = t.details;
        const std::string resolution = std::to_string(d.width) + "x" + std::to_string(d.height);
        std::printf("%3d  %-6s %-32s %11s %9lld %8lld %10.1f %9.1f  %-19s %7.2f\n", t.index,
                    cli::printable(t.stationName).c_str(), cli::printable(t.fileName).c_str(),
                    resolution.c_str(), static_cast<long long>(t.fileSizeMB),
                    static_cast<long long>(t.totalFrames), d.frameRate, d.exposureNs / 1000.0,
                    utc_time(d.triggerSecs, "%Y-%m-%d %H:%M:%S").c_str(), d.squeeze);
        if (t.range) {
            // Shown under a take narrowed by --frames: the chosen frames, then the take's full
            // span.
            std::printf("     frames %lld\u2026%lld of %lld\u2026%lld\n",
                        static_cast<long long>(t.range->first), static_cast<long long>(t.range->last),
                        static_cast<long long>(d.firstFrame), static_cast<long long>(d.lastFrame));
        }
    }
}

int run_list(const cli::Args& args) {
    const cli::Options options(args, {"station", "take", "frames"}, {"json"});
    if (const auto status = cli::check_options(options, "list", kUsage)) return *status;
    // Checked before selecting the station so a usage error needs no connection.
    if (options.value("frames") && !options.value("take"))
        return cli::usage_error("list", "--frames goes with --take");
    if (!cli::select_station("list", options.value("station"))) return cli::kExitFailed;

    auto takes = cli::load_takes("list");
    if (!takes) return cli::kExitFailed;
    if (const auto t = options.value("take")) {
        const int index = cli::resolve_take("list", *takes, *t);
        if (index < 0) return cli::kExitFailed;
        // A copy, so narrowing it with with_frame_range leaves the loaded list untouched until it
        // is replaced below.
        reelbay::TakeRecord take = (*takes)[static_cast<size_t>(index)];
        if (const auto frames = options.value("frames")) {
            std::string error;
            const auto range = reelbay::parse_frame_range(*frames, take, error);
            if (!range) return cli::fail("list", error);
            take = reelbay::with_frame_range(take, *range);
        }
        // The list is cut to this one take so both printers show only it.
        takes->assign(1, take);
    }
    // Zero-initialised before the call; its return value is not checked.
    PhantomStationInfo s{};
    phantom_get_station_info(&s);
    // Station takes minus listed takes, never negative: 12 named by the station with 10 records
    // gives 2, and 9 records against 8 takes gives 0.
    const int32_t skipped = s.takes > static_cast<int32_t>(takes->size())
                                ? s.takes - static_cast<int32_t>(takes->size())
                                : 0;
    if (options.flag("json")) {
        print_json(s, *takes, skipped);
    } else {
        print_table(s, *takes, skipped);
    }
    return cli::kExitOk;
}

}  // namespace

REELBAY_CLI_COMMAND(list, "print the station summary and the takes", run_list);
