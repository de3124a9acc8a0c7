// reelbay-cli: the scriptable side of Reelbay.
#include <cstdio>
#include <cstring>
#include <string>

#include "args.h"
#include "command.h"
#include "stop_signals.h"

namespace cli {

// Function-local static: the vector is built on the first call, so it exists whenever
// register_command first runs, even during another file's static initialization.
static std::vector<Command>& registry() {
    static std::vector<Command> all;
    return all;
}

void register_command(const Command& command) {
    registry().push_back(command);
}
const std::vector<Command>& commands() {
    return registry();
}

}  // namespace cli

static void print_overview(FILE* to) {
    std::fprintf(to,
                 "usage: reelbay-cli COMMAND [OPTIONS]   (COMMAND --help for details)\n"
                 "\n"
                 "Offloads takes from a CineStation and inspects .cine files.\n"
                 "\n"
                 "Commands:\n");
    // %-10s pads each name to ten columns so the summaries line up; a longer name pushes its
    // summary right.
    for (const auto& c : cli::commands())
        std::fprintf(to, "  %-10s %s\n", c.name, c.summary);
    std::fprintf(to,
                 "\n"
                 "Options:\n"
                 "  -h, --help     this text\n"
                 "  --version      the version\n"
                 "\n"
                 "Exit status: 0 success, 1 failure, 2 usage error, 130 or 143 when stopped by\n"
                 "SIGINT or SIGTERM. Results go to standard output, errors to standard error.\n");
}

// The stop handlers are installed before anything else, so SIGINT or SIGTERM at any later point
// reaches the tool's own handler.
int main(int argc, char** argv) {
    cli::install_stop_signals();
    // No command at all is a usage error, shown on standard error; help that is asked for goes to
    // standard output and succeeds.
    if (argc < 2) {
        print_overview(stderr);
        return cli::kExitUsage;
    }
    const std::string first = argv[1];
    if (first == "--help" || first == "-h" || first == "help") {
        print_overview(stdout);
        return cli::kExitOk;
    }
    if (first == "--version") {
        std::printf("reelbay-cli %s\n", REELBAY_VERSION);
        return cli::kExitOk;
    }
    // Names are matched exactly, in registration order; the first match runs with argv[2] onward,
    // and its return is the exit status.
    for (const auto& c : cli::commands()) {
        if (first == c.name) {
            cli::Args args(argv + 2, argv + argc);
            return c.run(args);
        }
    }
    // rfind("-", 0) == 0 tests for a leading dash, so "--verbose" is reported as an unknown option
    // and "list" as an unknown command.
    std::fprintf(stderr, "reelbay-cli: unknown %s '%s' (see 'reelbay-cli --help')\n",
                 first.rfind("-", 0) == 0 ? "option" : "command", first.c_str());
    return cli::kExitUsage;
}
