/*
 * Turns a command's argument list into flags, named values and positional arguments, and supplies
 * the shared steps commands take before their real work. Those steps are option checks that end in
 * a usage message or help text, picking the station by address or by discovery, loading its take
 * list, and finding a take by number or name. Failures are printed on stderr under the command's
 * name, and fail and usage_error also return the exit code the command should give back. The
 * remaining helpers build take labels, replace control characters and print sizes in decimal
 * units.
 */
#include "args.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PhantomBridge.h"

namespace cli {

// Scans left to right and stops at the first error, leaving error_ set and the rest unread. After
// -- every argument is positional, and a lone - is positional too, while any other single-dash
// word except -h is rejected. --name=value splits at the first =, and a value option without =
// takes the next argument whatever it looks like, so --out --x sets out to --x.
Options::Options(const Args& args, std::vector<std::string> valueOptions,
                 std::vector<std::string> flags) {
    auto takesValue = [&](const std::string& n) {
        return std::find(valueOptions.begin(), valueOptions.end(), n) != valueOptions.end();
    };
    auto isFlag = [&](const std::string& n) {
        return std::find(flags.begin(), flags.end(), n) != flags.end();
    };
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsEnded) {
            positional_.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        if (a == "-h") {
            flags_.push_back("help");
            continue;
        }
        if (a.size() > 1 && a[0] == '-' && a.rfind("--", 0) != 0) {
            error_ = "unknown option " + a;
            return;
        }
        if (a.rfind("--", 0) != 0) {
            positional_.push_back(a);
            continue;
        }
        std::string name = a.substr(2);
        std::optional<std::string> inlineValue;
        if (auto eq = name.find('='); eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        if (takesValue(name)) {
            if (inlineValue) {
                values_.emplace_back(name, *inlineValue);
            } else if (i + 1 < args.size()) {
                values_.emplace_back(name, args[++i]);
            } else {
                error_ = "option --" + name + " needs a value";
                return;
            }
        } else if ((isFlag(name) || name == "help") && !inlineValue) {
            flags_.push_back(name);
        } else if (isFlag(name) || name == "help") {
            error_ = "option --" + name + " takes no value";
            return;
        } else {
            error_ = "unknown option --" + name;
            return;
        }
    }
}

bool Options::flag(const std::string& name) const {
    return std::find(flags_.begin(), flags_.end(), name) != flags_.end();
}

std::optional<std::string> Options::value(const std::string& name) const {
    // Scanned from the end so a repeated option keeps its last value: --rate 1 --rate 2 gives 2,
    // while values() returns both in order.
    for (auto it = values_.rbegin(); it != values_.rend(); ++it) {
        if (it->first == name) return it->second;
    }
    return std::nullopt;
}

std::vector<std::string> Options::values(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : values_) {
        if (n == name) out.push_back(v);
    }
    return out;
}

int fail(const std::string& command, const std::string& message) {
    std::fflush(stdout);  // what was printed before comes first when both go to one place
    std::fprintf(stderr, "reelbay-cli %s: %s\n", command.c_str(), message.c_str());
    return kExitFailed;
}

int usage_error(const std::string& command, const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "reelbay-cli %s: %s (see 'reelbay-cli %s --help')\n", command.c_str(),
                 message.c_str(), command.c_str());
    return kExitUsage;
}

std::optional<int> check_options(const Options& options, const std::string& command,
                                 const char* usage, size_t maxPositional) {
    // Parse errors come before help, so --help --bogus reports the unknown option, but help wins
    // over too many positionals. A returned status means the command should exit with it, and
    // nullopt means go on.
    if (!options.ok()) return usage_error(command, options.error());
    if (options.flag("help")) {
        std::fputs(usage, stdout);
        return kExitOk;
    }
    if (options.positional().size() > maxPositional) {
        // With maxPositional 1, the arguments a b report 'b', the first one beyond the limit.
        return usage_error(command,
                           "unexpected argument '" + options.positional()[maxPositional] + "'");
    }
    return std::nullopt;
}

std::optional<int> check_one_file(const Options& options, const std::string& command,
                                  const char* usage) {
    if (const auto status = check_options(options, command, usage, 1)) return status;
    if (options.positional().empty()) return usage_error(command, "give the FILE to read");
    return std::nullopt;
}

bool select_station(const std::string& command, const std::optional<std::string>& address) {
    if (address) {
        if (!reelbay::set_station_address(*address)) {
            fail(command, "'" + *address + "' is not an IPv4 address");
            return false;
        }
        return true;
    }
    // Without an address, discovery must succeed; the device it fills is not used here.
    PhantomDevice device{};
    if (phantom_auto_discover(nullptr, &device) != 0) {
        fail(command,
             "no CineStation found on the wired interfaces (give its address with "
             "--station ADDR)");
        return false;
    }
    return true;
}

std::optional<std::vector<reelbay::TakeRecord>> load_takes(const std::string& command) {
    const auto started = std::chrono::steady_clock::now();
    const reelbay::RefreshResult r = reelbay::refresh_catalogue();
    // The whole wait, the check of an unanswered connection included.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string station = "station " + reelbay::station_address();
    // Rounded to whole seconds for the message, so 4.6 s prints as 5.
    const std::string waited = std::to_string(static_cast<long>(seconds + 0.5));
    if (!r.connected) {
        if (r.connectError == ETIMEDOUT) {
            fail(command, station + " is unreachable: no answer (gave up after " + waited + " s)");
        } else {
            fail(command, station + " is unreachable: " + std::strerror(r.connectError));
        }
        return std::nullopt;
    }
    if (!r.answered) {
        // A wait that reached the catalogue limit counts as no answer; a shorter one means the
        // station replied, but only with errors.
        fail(command, station + " took the connection but gave no station summary" +
                          (r.seconds >= reelbay::catalogue_wait_seconds()
                               ? " (no answer; gave up after " + waited + " s)"
                               : std::string(" (it answered only with errors)")));
        return std::nullopt;
    }
    if (!r.tooSlow.empty()) {
        fail(command, station + ": " + r.tooSlow);
        return std::nullopt;
    }
    return reelbay::take_records();
}

namespace {

// "3" as a whole non-negative number, else -1.
long index_of(const std::string& text) {
    // At most nine digits, so the value fits a long even where long is 32-bit; signs, spaces and
    // empty text give -1.
    if (text.empty() || text.size() > 9) return -1;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
    }
    return std::strtol(text.c_str(), nullptr, 10);
}

}  // namespace

int resolve_take(const std::string& command, const std::vector<reelbay::TakeRecord>& takes,
                 const std::string& take) {
    const long index = index_of(take);
    // Numeric text is taken as a position in takes and returned as is. An out-of-range number,
    // such as 7 with three takes, skips name matching and is reported as missing.
    if (index >= 0 && static_cast<size_t>(index) < takes.size()) return static_cast<int>(index);
    if (index < 0) {
        for (const auto& t : takes) {
            // Station and file names win over take names, and the first such match is returned.
            if (t.stationName == take || t.fileName == take) return t.index;
        }
        std::vector<const reelbay::TakeRecord*> named;
        for (const auto& t : takes) {
            // Take names need not be unique, so one is used only when exactly one matches; an
            // empty take name never matches.
            if (!t.takeName.empty() && t.takeName == take) named.push_back(&t);
        }
        if (named.size() == 1) return named.front()->index;
        if (named.size() > 1) {
            std::string list;
            for (const auto* t : named)
                list += (list.empty() ? "" : ", ") + take_label(*t);
            fail(command,
                 "take name '" + take + "' is ambiguous: " + list + "; choose one by its number");
            return -1;
        }
    }
    fail(command, "no take '" + take + "' on the station (it lists " +
                      std::to_string(takes.size()) + " take" + (takes.size() == 1 ? "" : "s") +
                      "; see 'reelbay-cli list')");
    return -1;
}

std::string take_label(const reelbay::TakeRecord& take) {
    return "take " + std::to_string(take.index) + " (" + printable(take.fileName) + ")";
}

std::string printable(const std::string& text) {
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Control characters and DEL become ?, while bytes from 0x80 up are kept so UTF-8 names
        // pass through unchanged.
        out += (c < 0x20 || c == 0x7F) ? '?' : ch;
    }
    return out;
}

std::string decimal_size(double bytes) {
    char text[64];
    // Decimal units: 153,600,000 bytes prints 153.6 MB and 2,500,000,000 prints 2.5 GB.
    if (bytes < 1e9) {
        std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
    }
    return text;
}

}  // namespace cli
