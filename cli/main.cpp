// reelbay-cli: the scriptable side of Reelbay.
#include <cstdio>
#include <cstring>
#include <string>

#include "command.h"

namespace cli {

static std::vector<Command>& registry() {
    static std::vector<Command> all;
    return all;
}

void register_command(const Command& command) { registry().push_back(command); }
const std::vector<Command>& commands() { return registry(); }

}  // namespace cli

static void print_overview(FILE* to) {
    std::fprintf(to, "usage: reelbay-cli COMMAND [OPTIONS]   (COMMAND --help for details)\n\n");
    for (const auto& c : cli::commands()) std::fprintf(to, "  %-10s %s\n", c.name, c.summary);
}

int main(int argc, char** argv) {
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") ||
        !std::strcmp(argv[1], "help")) {
        print_overview(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    for (const auto& c : cli::commands()) {
        if (std::strcmp(c.name, argv[1]) == 0) {
            cli::Args args(argv + 2, argv + argc);
            return c.run(args);
        }
    }
    std::fprintf(stderr, "reelbay-cli: unknown command '%s'\n\n", argv[1]);
    print_overview(stderr);
    return 2;
}
