// reelbay-cli discover: searches for the station and prints where it is.
#include <arpa/inet.h>

#include <cstdio>
#include <string>

#include "PhantomBridge.h"
#include "args.h"
#include "json_writer.h"

namespace {

// The help text; check_options prints it to stdout for -h or --help and exits 0.
constexpr const char* kUsage =
    "usage: reelbay-cli discover [--hint ADDR] [--json]\n"
    "\n"
    "Searches the wired interfaces for a CineStation: the hint address first, then the\n"
    "hosts the system already knows on each interface's subnet, then a sweep of it.\n"
    "Prints the station's address and the interface it was found through ('-' when it\n"
    "lies on no local subnet). REELBAY_INTERFACES=name,... limits the interfaces searched.\n"
    "\n"
    "  --hint ADDR  try this IPv4 address first\n"
    "  --json       one JSON object: {\"address\", \"port\", \"interface\"}\n"
    "  -h, --help   this text\n";

// Takes no positional arguments, because check_options is called with the default maximum of zero,
// so any bare word is a usage error.
int run_discover(const cli::Args& args) {
    const cli::Options options(args, {"hint"}, {"json"});
    if (const auto status = cli::check_options(options, "discover", kUsage)) return *status;
    const auto hint = options.value("hint");
    in_addr parsed{};
    // The hint is checked before any search, so a mistyped address ends with usage status 2
    // instead of a failed search with status 1.
    if (hint && inet_pton(AF_INET, hint->c_str(), &parsed) != 1) {
        return cli::usage_error("discover", "'" + *hint + "' is not an IPv4 address");
    }

    PhantomDevice device{};
    if (phantom_auto_discover(hint ? hint->c_str() : nullptr, &device) != 0) {
        // The interface description is written into a fixed 512-byte buffer of the size passed; an
        // empty description (first byte NUL) is reported as "none".
        char interfaces[512];
        phantom_describe_interfaces(interfaces, sizeof interfaces);
        return cli::fail("discover", std::string("no CineStation found (interfaces searched: ") +
                                         (interfaces[0] ? interfaces : "none") + ")");
    }
    // In text mode an empty interface name prints as "-", while JSON carries the name as it is.
    const std::string name = phantom_last_interface();
    if (options.flag("json")) {
        cli::JsonWriter j;
        j.begin_object().field("address", device.ipAddress).field("port", device.port);
        j.field("interface", name).end_object();
        std::printf("%s\n", j.text().c_str());
    } else {
        std::printf("%s %s\n", device.ipAddress, name.empty() ? "-" : name.c_str());
    }
    return cli::kExitOk;
}

}  // namespace

// Registers the command under the name "discover" with its one-line summary and entry point.
REELBAY_CLI_COMMAND(discover, "search the wired interfaces for the station", run_discover);
