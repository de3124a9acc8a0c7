// reelbay-cli list: the station summary and the takes on its magazine.
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "PhantomBridge.h"
#include "args.h"
#include "json_writer.h"
#include "link/catalogue.h"
#include "link/ph16.h"
#include "link/station_state.h"

namespace {

constexpr const char* kUsage =
    "usage: reelbay-cli list [--station ADDR] [--json]\n"
    "\n"
    "Prints the station summary and a table of the takes on its magazine.\n"
    "\n"
    "  --station ADDR  the station's IPv4 address (default: search the wired interfaces)\n"
    "  --json          one JSON object: {\"station\": {...}, \"takes\": [...]}\n"
    "  --help          this text\n";

// Device-given text as it may appear on a terminal: no control characters.
std::string printable(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        out += (c < 0x20 || c == 0x7F) ? '?' : *p;
    }
    return out;
}

std::string utc_time(int64_t secs) {
    const time_t t = static_cast<time_t>(secs);
    tm parts{};
    char text[32];
    if (gmtime_r(&t, &parts) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) == 0) {
        return std::to_string(secs);
    }
    return text;
}

void print_json(const PhantomStationInfo& s) {
    cli::JsonWriter j;
    j.begin_object().key("station").begin_object();
    j.field("model", s.model).field("serial", s.serial).field("magId", s.magId);
    j.field("magSize", s.magSize).field("magUsed", s.magUsed).field("takes", s.takes);
    j.end_object().key("takes").begin_array();
    for (const RemoteClip& c : g_realClips) {
        j.begin_object();
        j.field("index", c.index).field("fileName", c.fileName);
        j.field("totalFrames", c.totalFrames).field("fileSizeMB", c.fileSizeMB);
        j.field("cineName", c.cineName).field("totalBytes", c.totalBytes);
        j.field("width", c.width).field("height", c.height).field("frameRate", c.frameRate);
        j.field("firstFrame", c.firstFrame).field("lastFrame", c.lastFrame);
        j.field("triggerSecs", c.triggerSecs).field("exposureNs", c.exposureNs);
        j.field("cameraModel", c.cameraModel).field("serial", c.serial);
        j.field("viewX", c.viewX).field("viewY", c.viewY);
        j.field("viewWidth", c.viewWidth).field("viewHeight", c.viewHeight);
        j.field("squeeze", c.squeeze).field("displayAspect", c.displayAspect);
        j.end_object();
    }
    j.end_array().end_object();
    std::printf("%s\n", j.text().c_str());
}

void print_table(const PhantomStationInfo& s) {
    std::printf("Station   %s at %s, serial %d\n", printable(s.model).c_str(), g_stationIP,
                s.serial);
    std::printf("Magazine  %s, %.1f GB, %.1f GB used, %d takes\n", printable(s.magId).c_str(),
                s.magSize / 1048576.0, s.magUsed / 1048576.0, s.takes);
    if (g_realClips.empty()) {
        std::printf("\nNo takes.\n");
        return;
    }
    std::printf("\n%3s  %-6s %-32s %9s %8s %10s %9s  %-19s %7s\n", "#", "TAKE", "FILE NAME",
                "SIZE MB", "FRAMES", "RATE fps", "EXP us", "TRIGGER (UTC)", "SQUEEZE");
    for (const RemoteClip& c : g_realClips) {
        std::printf("%3d  %-6s %-32s %9lld %8lld %10.1f %9.1f  %-19s %7.2f\n", c.index,
                    c.cineName.c_str(), c.fileName, static_cast<long long>(c.fileSizeMB),
                    static_cast<long long>(c.totalFrames), c.frameRate, c.exposureNs / 1000.0,
                    utc_time(c.triggerSecs).c_str(), c.squeeze);
    }
}

int run_list(const cli::Args& args) {
    const cli::Options options(args, {"station"}, {"json", "help"});
    if (!options.ok()) return cli::fail("list", options.error());
    if (options.flag("help")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!options.positional().empty()) {
        return cli::fail("list", "unexpected argument '" + options.positional()[0] + "'");
    }
    if (!cli::select_station(options.value("station"))) return 1;

    // The catalogue reads an unreachable station as an empty one; tell the two apart.
    const int probe = tcp_connect(g_stationIP, kPh16Port, 5);
    if (probe < 0) {
        return cli::fail("list", std::string("station ") + g_stationIP +
                                     " is unreachable on port " + std::to_string(kPh16Port));
    }
    close(probe);

    phantom_get_clip_count();
    PhantomStationInfo s{};
    phantom_get_station_info(&s);
    if (g_realClips.empty() && s.model[0] == '\0' && s.magId[0] == '\0' && s.serial == 0 &&
        s.takes == 0 && s.magSize == 0 && s.magUsed == 0) {
        return cli::fail("list",
                         std::string("station ") + g_stationIP + " gave no station summary");
    }
    if (options.flag("json")) {
        print_json(s);
    } else {
        print_table(s);
    }
    return 0;
}

}  // namespace

REELBAY_CLI_COMMAND(list, "print the station summary and the takes", run_list);
