// reelbay-cli status: whether the magazine in the station is safe to erase, take by take.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PhantomBridge.h"
#include "ReelbayCore.hpp"
#include "args.h"

namespace {

const char kUsage[] =
    "usage: reelbay-cli status [--station ADDR] --to DIR [--to DIR2 ...] [--copies N]\n"
    "\n"
    "Says whether the magazine in the station is safe to erase: every take on it, whole,\n"
    "has a verified copy in at least N of the folders. A copy counts when the folder's\n"
    "offload record and hash list history list it, it was read back when it was written\n"
    "(a download without read-back never counts), it is unchanged since (and 'verify DIR'\n"
    "found nothing wrong with it), and no other counted copy of the take is on the same\n"
    "file system. Prints one line per take and the verdict. Nothing on the station is\n"
    "erased or changed.\n"
    "\n"
    "  --station ADDR  the CineStation's address (default: search the wired interfaces)\n"
    "  --to DIR        a destination folder (repeatable)\n"
    "  --copies N      verified copies each take needs, 1 to 3 (default 2)\n"
    "  -h, --help      this text\n"
    "\n"
    "Exit status: 0 when the magazine is safe to erase, 1 when it is not (or the station\n"
    "cannot be read), 2 for a usage error.\n";

// An exit status from check_options ends the command before anything else runs.
int run_status(const cli::Args& args) {
    const cli::Options options(args, {"station", "to", "copies"}, {});
    if (const auto status = cli::check_options(options, "status", kUsage)) return *status;
    const std::vector<std::string> tos = options.values("to");
    // --to may repeat; all its values go to erase_verdict, and at least one is required.
    if (tos.empty()) return cli::usage_error("status", "give the destinations with --to DIR");
    int copies = 2;
    if (const auto c = options.value("copies")) {
        char* end = nullptr;
        // The text must be non-empty and parse completely, so "2x" leaves end at 'x' and is
        // refused. The number must also lie within the library's bounds for verified copies.
        const long n = std::strtol(c->c_str(), &end, 10);
        if (c->empty() || *end != '\0' || n < reelbay::kMinVerifiedCopies ||
            n > reelbay::kMaxVerifiedCopies)
            return cli::usage_error("status", "--copies takes a number from 1 to 3");
        copies = static_cast<int>(n);
    }
    // Failing to select the station or load its takes exits with kExitFailed, the same status as
    // an unsafe verdict.
    if (!cli::select_station("status", options.value("station"))) return cli::kExitFailed;
    const auto catalogue = cli::load_takes("status");
    if (!catalogue) return cli::kExitFailed;
    PhantomStationInfo station{};
    // When the station info call returns nonzero, the verdict is still computed, with a null
    // station pointer.
    const bool haveStation = phantom_get_station_info(&station) == 0;
    const reelbay::EraseVerdict verdict =
        reelbay::erase_verdict(*catalogue, haveStation ? &station : nullptr, tos, copies);
    // One line per take gives the file name, "safe" or "not yet", and the verdict's text, all
    // passed through printable.
    for (const reelbay::TakeVerdict& t : verdict.takes) {
        std::printf("%s: %s: %s\n", cli::printable(t.take.fileName).c_str(),
                    t.safe ? "safe" : "not yet", cli::printable(t.text).c_str());
    }
    std::printf("%s\n", cli::printable(verdict.summary).c_str());
    // Only a safe verdict exits kExitOk.
    return verdict.safe ? cli::kExitOk : cli::kExitFailed;
}

}  // namespace

// Registers run_status under "status" through a static Registrar built during static
// initialisation.
REELBAY_CLI_COMMAND(status, "say whether the magazine is safe to erase", run_status);
