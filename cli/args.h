// Small helpers shared by the commands: option scanning, exit statuses, station and take
// selection, and the one way the tool names a take.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ReelbayCore.hpp"
#include "command.h"

namespace cli {

// Exit statuses shared by every command.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Scans args for "--name VALUE" / "--name=VALUE" options and bare flags; "-h" is --help.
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

// Prints "reelbay-cli <command>: <message>" to stderr; returns kExitFailed.
int fail(const std::string& command, const std::string& message);
// The same for a mistake in how the command was called, with a pointer to --help;
// returns kExitUsage.
int usage_error(const std::string& command, const std::string& message);

// The common start of every command: a bad option is a usage error (2), --help prints the
// usage to stdout (0), more positional arguments than allowed is a usage error. Returns
// that exit status, or nothing when the command goes on.
std::optional<int> check_options(const Options& options, const std::string& command,
                                 const char* usage, size_t maxPositional = 0);
// For the commands that take exactly one FILE.
std::optional<int> check_one_file(const Options& options, const std::string& command,
                                  const char* usage);

// Points the core at the station: the given address, or (when absent) the result of a
// station search. Prints a one-line reason to stderr and returns false on failure.
bool select_station(const std::string& command, const std::optional<std::string>& address);

// Reads the catalogue once (one command connection). On failure prints why (the station's
// address, the system's reason, or the wait it gave up after) and returns nothing.
std::optional<std::vector<reelbay::TakeRecord>> load_takes(const std::string& command);

// Resolves a take given as a catalogue index ("3"), station name ("fc3"), file name
// ("Burst_Take04.cine") or take name ("Burst"). Returns the catalogue index, or -1 with the
// reason on stderr (one wording for a take that is not there; the candidates when a name
// is ambiguous).
int resolve_take(const std::string& command, const std::vector<reelbay::TakeRecord>& takes,
                 const std::string& take);

// How the tool names a take everywhere: "take 3 (Burst_Take04.cine)".
std::string take_label(const reelbay::TakeRecord& take);

// Device- or file-given text as it may appear on a terminal: no control characters.
std::string printable(const std::string& text);

// "512.0 MB" below one decimal gigabyte, "12.3 GB" above.
std::string decimal_size(double bytes);

}  // namespace cli
