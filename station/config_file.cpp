/*
 * Parses the station configuration text. parse_station_config starts from default_station_spec and
 * feeds each line to a Parser, which tracks the current section, applies [station] keys straight
 * to the spec and collects [take] keys into a TakeSpec. finish_take checks and appends that take
 * when the next section header arrives or the input ends. The first [take] drops the built-in
 * takes unless builtin-takes = yes came before it. Afterwards one frame of every take is summed
 * against kMaxTotalFrameBytes; load_station_config reads the file under a size limit and prefixes
 * errors with its path.
 */
#include "config_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "leaves.h"
#include "text/c_number.h"
#include "request.h"

namespace station {

namespace {

constexpr size_t kMaxConfigBytes = 4 * 1024 * 1024;
constexpr size_t kMaxTakes = 1000;

// Strips spaces, tabs and the CR left by CRLF files; an all-blank line becomes empty.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Lowercase letters, digits, underscores and single dots between parts: "adj.gain" passes,
// "adj..gain", "adj." and "Adj.gain" fail. key[i - 1] is only read for a dot, which cannot be at
// index 0.
bool leaf_path(const std::string& key) {
    if (key.empty() || key.front() == '.' || key.back() == '.') return false;
    for (size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        (c == '.' && key[i - 1] != '.');
        if (!ok) return false;
    }
    return true;
}

// Two fixed keys plus anything under four namespaces that is also a well-formed leaf path.
bool configurable_leaf(const std::string& key) {
    if (key == "edrexp" || key == "ptframes") return true;
    for (const char* prefix : {"adj.", "meta.", "info.", "trigtime."}) {
        if (key.rfind(prefix, 0) == 0) return leaf_path(key);
    }
    return false;
}

// The whole text must be consumed and the value finite: "12fps" and "1e999" are refused.
bool real_number(const std::string& text, double& out) {
    char* end = nullptr;
    errno = 0;
    const double v = c_strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(v)) return false;
    out = v;
    return true;
}

class Parser {
  public:
    explicit Parser(StationSpec& spec) : spec_(spec) {}

    // Handles one line; comments start with # or ;, and a section header first closes any take in
    // progress.
    bool line(const std::string& raw, std::string& error) {
        const std::string text = trimmed(raw);
        if (text.empty() || text[0] == '#' || text[0] == ';') return true;
        if (text[0] == '[') {
            if (!finish_take(error)) return false;
            if (text == "[station]") {
                section_ = Section::Station;
            } else if (text == "[take]") {
                // The built-in takes are dropped on the first [take] only; later takes append to
                // the ones read from the file.
                if (!sawTake_ && !keepBuiltin_) spec_.takes.clear();
                sawTake_ = true;
                if (spec_.takes.size() >= kMaxTakes) {
                    error = "more than " + std::to_string(kMaxTakes) + " takes";
                    return false;
                }
                section_ = Section::Take;
                take_ = TakeSpec{};
                // The default name counts takes already held plus one, so the third take is
                // "Take3" unless named.
                take_.name = "Take" + std::to_string(spec_.takes.size() + 1);
                take_.triggerSecs = 1714000000;
            } else {
                error = "unknown section " + text + " (expected [station] or [take])";
                return false;
            }
            return true;
        }
        const auto eq = text.find('=');
        if (eq == std::string::npos) {
            error = "expected KEY = VALUE, got '" + text + "'";
            return false;
        }
        const std::string key = trimmed(text.substr(0, eq));
        const std::string value = trimmed(text.substr(eq + 1));
        // Checked before the section, so an unrepresentable value is refused wherever it appears.
        if (!representable_value(value)) {
            error = key + ": value may not contain , \\ \" : { } or control characters";
            return false;
        }
        switch (section_) {
            case Section::None:
                error = "'" + key + "' before any [station] or [take] section";
                return false;
            case Section::Station:
                return station_key(key, value, error);
            case Section::Take:
                return take_key(key, value, error);
        }
        return true;
    }

    bool finish_take(std::string& error) {
        if (section_ != Section::Take) return true;
        // The section is reset before validation, so a second call does nothing and a header after
        // a rejected take is not applied to it.
        section_ = Section::None;
        const std::string problem = check_take(take_);
        if (!problem.empty()) {
            error = "take " + std::to_string(spec_.takes.size()) + " ('" + take_.name +
                    "'): " + problem;
            return false;
        }
        spec_.takes.push_back(take_);
        return true;
    }

  private:
    enum class Section { None, Station, Take };

    bool integer(const std::string& key, const std::string& value, int64_t& out, std::string& error,
                 int64_t low = INT64_MIN, int64_t high = INT64_MAX) {
        // The range appears in the message only when a lower bound was given, e.g. serial = -1
        // reports "from 0 to 2147483647".
        const auto v = parse_integer(value);
        if (!v || *v < low || *v > high) {
            error = key + ": expected an integer" +
                    (low == INT64_MIN
                         ? std::string{}
                         : " from " + std::to_string(low) + " to " + std::to_string(high)) +
                    ", got '" + value + "'";
            return false;
        }
        out = *v;
        return true;
    }

    bool station_key(const std::string& key, const std::string& value, std::string& error) {
        int64_t n = 0;
        if (key == "model") {
            spec_.model = value;
        } else if (key == "serial") {
            if (!integer(key, value, n, error, 0, INT32_MAX)) return false;
            spec_.serial = n;
        } else if (key == "hwver") {
            if (!integer(key, value, n, error, 0, UINT32_MAX)) return false;
            spec_.hwVersion = n;
        } else if (key == "swver") {
            if (!integer(key, value, n, error, 0, UINT32_MAX)) return false;
            spec_.swVersion = n;
        } else if (key == "mag.id") {
            spec_.magId = value;
        } else if (key == "mag.size") {
            if (!integer(key, value, spec_.magSizeKiB, error, 0)) return false;
        } else if (key == "mag.used") {
            if (!integer(key, value, spec_.magUsedKiB, error, 0)) return false;
        } else if (key == "time-record-size") {
            // Both a value outside 8 to 28 and an in-range size that valid_time_record_size
            // rejects get the same message.
            if (!integer(key, value, n, error, 8, 28) || !valid_time_record_size(int(n))) {
                error = "time-record-size must be 8, 12 or 28";
                return false;
            }
            spec_.timeRecordSize = static_cast<int>(n);
        } else if (key == "builtin-takes") {
            if (value != "yes" && value != "no") {
                error = "builtin-takes must be yes or no";
                return false;
            }
            // Must precede the first [take], because that header is where the built-in takes are
            // dropped or kept.
            if (sawTake_) {
                error = "builtin-takes must come before the first [take]";
                return false;
            }
            keepBuiltin_ = value == "yes";
        } else {
            error = "unknown station key '" + key + "'";
            return false;
        }
        return true;
    }

    bool take_key(const std::string& key, const std::string& value, std::string& error) {
        TakeSpec& t = take_;
        int64_t n = 0;
        // Both keys set the same name.
        if (key == "name" || key == "meta.name") {
            t.name = value;
        } else if (key == "res") {
            unsigned w = 0, h = 0;
            char tail = 0;
            // Exactly two conversions means nothing follows the height: "1920 x 1080" gives 2,
            // "1920 x 1080p" gives 3 and is refused.
            if (std::sscanf(value.c_str(), "%u x %u %c", &w, &h, &tail) != 2) {
                error = "res: expected 'W x H', got '" + value + "'";
                return false;
            }
            t.width = w;
            t.height = h;
        } else if (key == "firstfr") {
            if (!integer(key, value, t.firstFrame, error)) return false;
        } else if (key == "lastfr") {
            if (!integer(key, value, t.lastFrame, error)) return false;
        } else if (key == "rate") {
            if (!real_number(value, t.rate)) {
                error = "rate: expected a number, got '" + value + "'";
                return false;
            }
        } else if (key == "exp") {
            if (!integer(key, value, t.exposureNs, error)) return false;
        } else if (key == "trigtime.secs") {
            if (!integer(key, value, t.triggerSecs, error)) return false;
        } else if (key == "trigtime.frac") {
            if (!integer(key, value, t.triggerFracUs, error)) return false;
        } else if (key == "info.cfa") {
            if (!integer(key, value, n, error, 0, 255)) return false;
            t.cfa = static_cast<int>(n);
        } else if (key == "info.model") {
            t.model = value;
        } else if (key == "info.serial") {
            if (!integer(key, value, t.serial, error, 0, INT32_MAX)) return false;
        } else if (key == "scene") {
            if (!parse_scene_name(value, t.scene)) {
                error = "scene must be splash or balloon, got '" + value + "'";
                return false;
            }
        } else if (key == "time-record-size") {
            if (!integer(key, value, n, error, 8, 28) || !valid_time_record_size(int(n))) {
                error = "time-record-size must be 8, 12 or 28";
                return false;
            }
            t.timeRecordSize = static_cast<int>(n);
        } else if (key == "frsize") {
            // The frame size is derived from the resolution, so setting it is an error rather than
            // ignored.
            error = "frsize follows from res and cannot be set";
            return false;
        } else if (configurable_leaf(key)) {
            // Remaining adj., meta., info. and trigtime. leaves are stored as text.
            t.set_leaf(key, value);
        } else {
            error = "unknown take key '" + key + "'";
            return false;
        }
        return true;
    }

    StationSpec& spec_;
    Section section_ = Section::None;
    TakeSpec take_;
    bool sawTake_ = false;
    bool keepBuiltin_ = false;
};

}  // namespace

bool parse_station_config(const std::string& text, StationSpec& spec, std::string& error) {
    // spec is reset to defaults first, so on failure it holds whatever was parsed up to the
    // failing line.
    spec = default_station_spec();
    Parser parser(spec);
    std::istringstream in(text);
    std::string raw;
    // Line numbers are 1-based; an error from the closing finish_take is reported at the last
    // line.
    int number = 0;
    while (std::getline(in, raw)) {
        ++number;
        std::string why;
        if (!parser.line(raw, why)) {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
    }
    std::string why;
    if (!parser.finish_take(why)) {
        error = "line " + std::to_string(number) + ": " + why;
        return false;
    }
    // Summed in 64 bits: two takes of 600 MiB per frame exceed the limit together though each
    // alone fits.
    uint64_t total = 0;
    for (const TakeSpec& t : spec.takes)
        total += t.frame_bytes();
    if (total > kMaxTotalFrameBytes) {
        error = "one frame of every take adds up to more than 1 GiB";
        return false;
    }
    return true;
}

bool load_station_config(const std::string& path, StationSpec& spec, std::string& error) {
    // Binary mode keeps CR bytes, which trimmed removes per line.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    std::string text;
    char chunk[65536];
    // The final short read still appends its gcount bytes; the size is checked after each 64 KiB
    // chunk.
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
        text.append(chunk, static_cast<size_t>(file.gcount()));
        if (text.size() > kMaxConfigBytes) {
            error = path + ": larger than 4 MiB";
            return false;
        }
    }
    // bad separates a real read error from the end of file that ended the loop.
    if (file.bad()) {
        error = path + ": read error";
        return false;
    }
    std::string why;
    if (!parse_station_config(text, spec, why)) {
        error = path + ": " + why;
        return false;
    }
    return true;
}

}  // namespace station
