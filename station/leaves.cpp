/*
 * Builds the ordered (path, value) lists the station answers "get" with. Station leaves come
 * straight from the spec. A take's list is its derived leaves, then the default look leaves, then
 * the take's own leaves, which override or extend the earlier ones. Derived values such as frsize
 * and mag.used come from spec helpers, so they follow the spec.
 */
#include "leaves.h"

#include <charconv>
#include <cmath>

namespace station {

std::string number_text(double value) {
    char text[64];
    // to_chars without a format writes the shortest text that reads back to the same double, e.g.
    // 10000.0 gives "10000"; 64 chars holds any double.
    const auto r = std::to_chars(text, text + sizeof text, value);
    return std::string(text, r.ptr);
}

bool representable_value(const std::string& value) {
    for (const unsigned char c : value) {
        // Rejects control characters and every byte outside printable ASCII, which includes all
        // non-ASCII UTF-8 bytes.
        if (c < 0x20 || c >= 0x7F) return false;
        if (c == ',' || c == '\\' || c == '"' || c == ':' || c == '{' || c == '}') return false;
    }
    return true;
}

LeafList station_leaves(const StationSpec& s) {
    return {{"info.model", s.model},
            {"info.serial", std::to_string(s.serial)},
            {"info.hwver", std::to_string(s.hwVersion)},
            {"info.swver", std::to_string(s.swVersion)},
            {"mag.id", s.magId},
            {"mag.size", std::to_string(s.magSizeKiB)},
            {"mag.used", std::to_string(s.used_kib())},
            {"mag.takes", std::to_string(s.takes.size())}};
}

LeafList take_leaves(const StationSpec& s, const TakeSpec& t) {
    LeafList out = {
        {"firstfr", std::to_string(t.firstFrame)},
        {"lastfr", std::to_string(t.lastFrame)},
        {"frsize", std::to_string(t.frame_bytes())},
        {"res", std::to_string(t.width) + " x " + std::to_string(t.height)},
        {"rate", number_text(t.rate)},
        {"exp", std::to_string(t.exposureNs)},
        {"edrexp", "0"},
        {"ptframes", std::to_string(t.lastFrame)},
        {"info.model", s.take_model(t)},
        {"info.serial", std::to_string(s.take_serial(t))},
        {"info.cfa", std::to_string(t.cfa)},
        {"info.hwver", std::to_string(s.hwVersion)},
        {"info.swver", std::to_string(s.swVersion)},
        {"trigtime.secs", std::to_string(t.triggerSecs)},
        {"trigtime.frac", std::to_string(t.triggerFracUs)},
        {"meta.name", t.name},
    };
    for (const auto& leaf : default_look_leaves())
        out.push_back(leaf);
    // A take's leaf overwrites the first entry with the same path in place, whether derived or a
    // look default. For example, setting exp replaces the derived exposure. New paths are appended
    // in the take's order, and a later duplicate in the take overwrites an earlier one.
    for (const auto& [path, value] : t.leaves) {
        bool replaced = false;
        for (auto& [existing, v] : out) {
            if (existing == path) {
                v = value;
                replaced = true;
                break;
            }
        }
        if (!replaced) out.emplace_back(path, value);
    }
    return out;
}

}  // namespace station
