/*
 * Turns the command line into StationOptions and supplies the help text. parse_options walks the
 * arguments once, accepting each known option as "--name VALUE" or "--name=VALUE". It checks and
 * stores each value as it goes, and hands fault knobs to the station and raw-Ethernet fault
 * parsers. Rules that span options (a required --bind, the combinations that are not allowed) are
 * checked only after the whole line is read. The first error stops parsing with a message; options
 * stored before it stay set.
 */
#include "options.h"

#include <arpa/inet.h>

#include <cmath>
#include <cstdlib>

#include "text/c_number.h"
#include "request.h"
#include "take_definition.h"

namespace station {

std::string usage_text() {
    return "usage: reelbay-station --bind ADDR [options]\n"
           "\n"
           "A simulated CineStation: PH16 commands on ADDR:7115, data on ADDR:7116.\n"
           "Prints 'ready' once both ports listen; stops on SIGTERM or SIGINT.\n"
           "\n"
           "  --bind ADDR                IPv4 address to listen on (e.g. 127.0.0.2)\n"
           "  --config FILE              takes and station identity (see README)\n"
           "  --cine-dir DIR             serve the .cine files in DIR as the takes\n"
           "  --iface NAME               stream \"ximg\" requests as raw Ethernet on NAME\n"
           "  --rate-limit MBPS          limit TCP payload to MBPS megabytes (10^6) a second\n"
           "  --time-record-size 8|12|28 bytes per \"time\" record (default 12)\n"
           "  --takes N                  serve N takes: the magazine's takes repeated in order,\n"
           "                             the repeats named Splash2, Balloon2, ... (1 to 9999)\n"
           "  --ximg-chunk BYTES         payload bytes per raw-Ethernet packet\n"
           "  --ximg-rate-limit MBPS     limit the raw-Ethernet stream\n"
           "  --ximg-fault NAME=VALUE    raw-Ethernet packet fault (repeatable)\n"
           "  --connection-log FILE      append a line to FILE for each command connection\n"
           "  --request-log FILE         append \"VERB TAKE START COUNT\" to FILE for each frame\n"
           "                             request (img, ximg)\n"
           "  --fault NAME=VALUE         station fault (repeatable), one of:\n"
           "      err-path=PATH no-str=N close-on=COMMAND silent=1 split=N crlf=1\n"
           "      img-err=[T:]F img-err-times=N data-close-after=N data-stall-after=N\n"
           "      time-err=1 time-wrong-cnt=1 time-small-size=N attach-err=1 ximg-refuse=1\n"
           "      ximg-no-ssrc=1 ximg-same-ssrc=1 ximg-other-take=T\n"
           "  --help                     this text\n";
}

namespace {

// The whole text must parse, and the value must be finite and above zero; !(v > 0) also rejects
// NaN. For example, "12.5" gives 12.5, while "12x" and "0" fail.
bool positive_number(const std::string& text, double& out) {
    char* end = nullptr;
    const double v = c_strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || !(v > 0) || !std::isfinite(v)) {
        return false;
    }
    out = v;
    return true;
}

}  // namespace

bool parse_options(const std::vector<std::string>& args, StationOptions& o, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        // Only arguments starting with "--" are split, at the first '=': "--fault=split=4" gives
        // name --fault and value split=4. A separate value such as "split=4" stays whole.
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        // Help is noted and parsing goes on, so later bad options still fail. "--help=x" also
        // counts as help, with its value ignored.
        if (name == "--help" || name == "-h") {
            o.help = true;
            continue;
        }
        static const char* const kWithValue[] = {
            "--bind",       "--config",          "--iface",
            "--cine-dir",   "--rate-limit",      "--time-record-size",
            "--ximg-chunk", "--ximg-rate-limit", "--ximg-fault",
            "--fault",      "--connection-log",  "--request-log",
            "--takes"};
        bool known = false;
        // Every known option takes a value; a name outside kWithValue is rejected.
        for (const char* k : kWithValue)
            known = known || name == k;
        if (!known) {
            error = "unknown option '" + args[i] + "'";
            return false;
        }
        // The next argument becomes the value even if it starts with "--": "--config --bind" sets
        // the config path to "--bind".
        if (!hasValue) {
            if (i + 1 >= args.size()) {
                error = name + " needs a value";
                return false;
            }
            value = args[++i];
        }

        if (name == "--bind") {
            in_addr a{};
            // Only dotted-quad IPv4 text passes. The text is stored as given, not the parsed
            // address.
            if (inet_pton(AF_INET, value.c_str(), &a) != 1) {
                error = "--bind: not an IPv4 address: '" + value + "'";
                return false;
            }
            o.bind = value;
        } else if (name == "--connection-log") {
            o.connectionLog = value;
        } else if (name == "--request-log") {
            o.requestLog = value;
        } else if (name == "--config") {
            o.configPath = value;
        } else if (name == "--iface") {
            // --iface also names the raw-Ethernet interface, and a non-empty iface is what makes
            // main open the streamer.
            o.iface = value;
            o.ximg.interfaceName = value;
        } else if (name == "--cine-dir") {
            o.cineDir = value;
        } else if (name == "--rate-limit") {
            double mbps = 0;
            if (!positive_number(value, mbps)) {
                error = "--rate-limit: not a positive number: '" + value + "'";
                return false;
            }
            // Megabytes are decimal: 12.5 gives 12,500,000 bytes a second.
            o.rateLimitBytesPerSec = mbps * 1e6;
        } else if (name == "--time-record-size") {
            const auto size = parse_integer(value);
            if (!size || !valid_time_record_size(static_cast<int>(*size))) {
                error = "--time-record-size must be 8, 12 or 28";
                return false;
            }
            // main applies this only when it is non-zero, so leaving the option out keeps the
            // spec's own size.
            o.timeRecordSize = static_cast<int>(*size);
        } else if (name == "--ximg-chunk") {
            const auto bytes = parse_integer(value);
            if (!bytes || *bytes < 1 || *bytes > 65535) {
                error = "--ximg-chunk must be 1 to 65535 bytes";
                return false;
            }
            // The range 1 to 65535 fits the uint32_t cast without loss.
            o.ximg.chunkBytes = static_cast<uint32_t>(*bytes);
        } else if (name == "--ximg-rate-limit") {
            double mbps = 0;
            if (!positive_number(value, mbps)) {
                error = "--ximg-rate-limit: not a positive number: '" + value + "'";
                return false;
            }
            o.ximg.rateLimitBytesPerSec = mbps * 1e6;
        } else if (name == "--ximg-fault") {
            if (!parse_ximg_fault(value, o.ximg.faults)) {
                error = "--ximg-fault: unknown or unusable '" + value + "'";
                return false;
            }
        } else if (name == "--takes") {
            const auto count = parse_integer(value);
            if (!count || *count < 1 || *count > 9999) {
                error = "--takes must be 1 to 9999";
                return false;
            }
            // The range starts at 1, so 0 stays main's marker for "not given".
            o.takeCount = static_cast<int>(*count);
        } else if (name == "--fault") {
            std::string why;
            // Faults add up across repeated --fault options; the parser's reason is passed on with
            // the option name in front.
            if (!parse_station_fault(value, o.faults, why)) {
                error = "--fault: " + why;
                return false;
            }
        }
    }
    // Checked after the loop, so --bind may appear anywhere; with --help it may be left out.
    if (!o.help && o.bind.empty()) {
        error = "--bind ADDR is required";
        return false;
    }
    // Like the check above, this runs after every option is read, so the order on the line does
    // not matter.
    if (!o.configPath.empty() && !o.cineDir.empty()) {
        error = "--config and --cine-dir cannot be combined";
        return false;
    }
    if (o.takeCount > 0 && !o.cineDir.empty()) {
        error = "--takes and --cine-dir cannot be combined";
        return false;
    }
    return true;
}

}  // namespace station
