#include "args.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "PhantomBridge.h"
#include "link/catalogue.h"
#include "link/station_state.h"

namespace cli {

Options::Options(const Args& args, std::vector<std::string> valueOptions,
                 std::vector<std::string> flags) {
    auto takesValue = [&](const std::string& n) {
        return std::find(valueOptions.begin(), valueOptions.end(), n) != valueOptions.end();
    };
    auto isFlag = [&](const std::string& n) {
        return std::find(flags.begin(), flags.end(), n) != flags.end();
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.rfind("--", 0) != 0 || a == "--") {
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
        } else if (isFlag(name) && !inlineValue) {
            flags_.push_back(name);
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

bool select_station(const std::optional<std::string>& address) {
    if (address) {
        // Only a dotted IPv4 address: anything else would connect to 0.0.0.0.
        in_addr parsed{};
        if (inet_pton(AF_INET, address->c_str(), &parsed) != 1) {
            std::fprintf(stderr, "reelbay-cli: '%s' is not an IPv4 address\n", address->c_str());
            return false;
        }
        set_station_ip(address->c_str());
        return true;
    }
    PhantomDevice device{};
    if (phantom_auto_discover(nullptr, &device) != 0) {
        std::fprintf(stderr, "reelbay-cli: no CineStation found on the wired interfaces\n");
        return false;
    }
    return true;
}

int resolve_take(const std::string& take) {
    const int count = static_cast<int>(g_realClips.size());
    if (take.size() > 2 && take.rfind("fc", 0) == 0) {
        for (const auto& clip : g_realClips) {
            if (clip.cineName == take) return clip.index;
        }
        std::fprintf(stderr, "reelbay-cli: no take named %s on the station\n", take.c_str());
        return -1;
    }
    char* end = nullptr;
    const long index = std::strtol(take.c_str(), &end, 10);
    if (take.empty() || *end != '\0' || index < 0 || index >= count) {
        std::fprintf(stderr, "reelbay-cli: no take %s (the station lists %d)\n", take.c_str(),
                     count);
        return -1;
    }
    return static_cast<int>(index);
}

int fail(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "reelbay-cli %s: %s\n", command.c_str(), message.c_str());
    return 1;
}

std::optional<int> check_one_file(const Options& options, const std::string& command,
                                  const char* usage) {
    if (!options.ok()) return fail(command, options.error());
    if (options.flag("help")) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (options.positional().size() != 1) {
        std::fputs(usage, stderr);
        return 2;
    }
    return std::nullopt;
}

}  // namespace cli
