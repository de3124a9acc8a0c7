// reelbay-cli discover: searches for the station and prints where it is.
#include <arpa/inet.h>

#include <cstdio>
#include <string>

#include "PhantomBridge.h"
#include "args.h"

namespace {

constexpr const char* kUsage =
    "usage: reelbay-cli discover [--hint ADDR]\n"
    "\n"
    "Searches the wired interfaces for a CineStation: the hint address first, then the\n"
    "hosts the system already knows on each interface's subnet, then a sweep of it.\n"
    "Prints the station's address and the interface it was found through ('-' when it\n"
    "lies on no local subnet). REELBAY_INTERFACES=name,... limits the interfaces searched.\n"
    "\n"
    "  --hint ADDR  try this IPv4 address first\n"
    "  --help       this text\n";

int run_discover(const cli::Args& args) {
    const cli::Options options(args, {"hint"}, {"help"});
    if (!options.ok()) return cli::fail("discover", options.error());
    if (options.flag("help")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!options.positional().empty()) {
        return cli::fail("discover", "unexpected argument '" + options.positional()[0] + "'");
    }
    const auto hint = options.value("hint");
    in_addr parsed{};
    if (hint && inet_pton(AF_INET, hint->c_str(), &parsed) != 1) {
        return cli::fail("discover", "'" + *hint + "' is not an IPv4 address");
    }

    PhantomDevice device{};
    if (phantom_auto_discover(hint ? hint->c_str() : nullptr, &device) != 0) {
        char interfaces[512];
        phantom_describe_interfaces(interfaces, sizeof interfaces);
        return cli::fail("discover", std::string("no CineStation found (interfaces searched: ") +
                                         (interfaces[0] ? interfaces : "none") + ")");
    }
    const char* name = phantom_last_interface();
    std::printf("%s %s\n", device.ipAddress, name[0] ? name : "-");
    return 0;
}

}  // namespace

REELBAY_CLI_COMMAND(discover, "search the wired interfaces for the station", run_discover);
