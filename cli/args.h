// Small helpers shared by the commands: option scanning, station and take selection.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "command.h"

namespace cli {

// Scans args for "--name VALUE" / "--name=VALUE" options and bare flags.
class Options {
  public:
    // valueOptions take a value; flags do not. Anything else is an error (see error()).
    Options(const Args& args, std::vector<std::string> valueOptions,
            std::vector<std::string> flags);

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    bool flag(const std::string& name) const;
    std::optional<std::string> value(const std::string& name) const;
    std::vector<std::string> values(const std::string& name) const;  // repeated options
    const std::vector<std::string>& positional() const { return positional_; }

  private:
    std::vector<std::pair<std::string, std::string>> values_;
    std::vector<std::string> flags_;
    std::vector<std::string> positional_;
    std::string error_;
};

// Points the core at the station: the given address, or (when absent) the result of a
// station search. Prints a one-line reason to stderr and returns false on failure.
bool select_station(const std::optional<std::string>& address);

// Resolves a take given as a catalogue index ("3") or a PH16 name ("fc3") against the
// catalogue the core holds. Returns the catalogue index or -1 (reason on stderr).
int resolve_take(const std::string& take);

// Prints "reelbay-cli <command>: <message>" to stderr; returns exit status 1.
int fail(const std::string& command, const std::string& message);

// The common start of a command that takes exactly one FILE: a bad option fails (1), --help
// prints usage to stdout (0), anything but one positional argument prints usage to stderr
// (2). Returns that exit status, or nothing when options.positional()[0] is the file.
std::optional<int> check_one_file(const Options& options, const std::string& command,
                                  const char* usage);

}  // namespace cli
