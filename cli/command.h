// reelbay-cli commands: each lives in its own cmd_*.cpp and registers itself.
#pragma once

#include <string>
#include <vector>

namespace cli {

using Args = std::vector<std::string>;  // the command's own arguments (after its name)

struct Command {
    const char* name;
    const char* summary;  // one line for the overview
    int (*run)(const Args& args);
};

void register_command(const Command& command);
const std::vector<Command>& commands();

struct Registrar {
    explicit Registrar(const Command& command) { register_command(command); }
};

}  // namespace cli

// REELBAY_CLI_COMMAND(list, "print the takes", run_list);
#define REELBAY_CLI_COMMAND(id, summary, fn) \
    static const ::cli::Registrar reelbay_cli_registrar_##id({#id, summary, fn})
