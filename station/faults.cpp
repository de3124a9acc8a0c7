/*
 * Fills StationFaults from one --fault NAME=VALUE knob and answers, for the request handlers,
 * whether a configured fault applies. Repeatable knobs append to lists that the query methods scan
 * in order; every other knob overwrites one field, so the last one given wins. The queries are
 * const. The only mutable state they touch is the img-err hit counter, held by shared_ptr so that
 * copies of the struct count together.
 */
#include "faults.h"

#include "request.h"

namespace station {

bool StationFaults::err_path(const std::string& path) const {
    for (const auto& p : errPaths) {
        if (p == path) return true;
    }
    return false;
}

bool StationFaults::no_str(int64_t take) const {
    for (const int64_t t : noStrTakes) {
        if (t == take) return true;
    }
    return false;
}

bool StationFaults::close_on(const std::string& command) const {
    for (const auto& c : closeOn) {
        // A pattern ending in '*' matches any command that starts with the text before the star.
        // For example, "get*" matches "get fc0.rate", and a lone "*" matches every command.
        if (!c.empty() && c.back() == '*') {
            if (command.compare(0, c.size() - 1, c, 0, c.size() - 1) == 0) return true;
        } else if (c == command) {
            return true;
        }
    }
    return false;
}

bool StationFaults::img_err(int64_t take, int64_t first, int64_t count) const {
    for (const auto& [t, f] : imgErrFrames) {
        // A take of -1 matches any take. The frame must lie in [first, first+count): with
        // img-err=5 and a request for frames 0 to 9, 5-0 < 10 matches. Only the first matching
        // entry decides. With a limit, each match draws a ticket from the shared counter, so
        // img-err-times=1 makes the first match true (ticket 0) and every later one false.
        if ((t < 0 || t == take) && f >= first && f - first < count)
            return imgErrTimes < 0 || imgErrHits->fetch_add(1) < imgErrTimes;
    }
    return false;
}

namespace {

// Only these exact lowercase words and digits are accepted; anything else leaves out unchanged and
// fails.
bool flag(const std::string& value, bool& out) {
    if (value == "1" || value == "yes" || value == "true") {
        out = true;
        return true;
    }
    if (value == "0" || value == "no" || value == "false") {
        out = false;
        return true;
    }
    return false;
}

}  // namespace

bool parse_station_fault(const std::string& knob, StationFaults& f, std::string& error) {
    const auto eq = knob.find('=');
    if (eq == std::string::npos) {
        error = "fault '" + knob + "' is not NAME=VALUE";
        return false;
    }
    const std::string name = knob.substr(0, eq);
    const std::string value = knob.substr(eq + 1);
    // Parsed once up front. Knobs that want a number use it, the rest ignore it. For img-err
    // without a take, this is the frame itself.
    const auto number = parse_integer(value);
    const auto bad = [&] {
        error = "fault " + name + ": unusable value '" + value + "'";
        return false;
    };

    if (name == "err-path") {
        if (value.empty()) return bad();
        f.errPaths.push_back(value);
    } else if (name == "no-str") {
        if (!number || *number < 0) return bad();
        f.noStrTakes.push_back(*number);
    } else if (name == "close-on") {
        if (value.empty()) return bad();
        f.closeOn.push_back(value);
    } else if (name == "silent") {
        if (!flag(value, f.silent)) return bad();
    } else if (name == "split") {
        if (!number || *number < 1 || *number > 65536) return bad();
        f.splitBytes = static_cast<int>(*number);
    } else if (name == "crlf") {
        if (!flag(value, f.crlf)) return bad();
    } else if (name == "img-err") {
        // With a colon, the text before it is the take and the text after it is the frame. Only
        // the take is checked for sign.
        const auto colon = value.find(':');
        int64_t take = -1;
        std::optional<int64_t> frame;
        if (colon == std::string::npos) {
            frame = number;
        } else {
            const auto t = parse_integer(value.substr(0, colon));
            if (!t || *t < 0) return bad();
            take = *t;
            frame = parse_integer(value.substr(colon + 1));
        }
        if (!frame) return bad();
        // Without a colon, take stays -1, the any-take marker that img_err tests.
        f.imgErrFrames.emplace_back(take, *frame);
    } else if (name == "img-err-times") {
        if (!number || *number < 0) return bad();
        f.imgErrTimes = *number;
    } else if (name == "data-close-after") {
        if (!number || *number < 0) return bad();
        f.dataCloseAfter = *number;
    } else if (name == "data-stall-after") {
        if (!number || *number < 0) return bad();
        f.dataStallAfter = *number;
    } else if (name == "time-err") {
        if (!flag(value, f.timeErr)) return bad();
    } else if (name == "time-wrong-cnt") {
        if (!flag(value, f.timeWrongCnt)) return bad();
    } else if (name == "time-small-size") {
        // Limited to 1 to 7, so the announced size is always below an 8-byte record.
        if (!number || *number < 1 || *number > 7) return bad();
        f.timeSmallSize = static_cast<int>(*number);
    } else if (name == "attach-err") {
        if (!flag(value, f.attachErr)) return bad();
    } else if (name == "ximg-refuse") {
        if (!flag(value, f.ximgRefuse)) return bad();
    } else if (name == "ximg-no-ssrc") {
        if (!flag(value, f.ximgNoSsrc)) return bad();
    } else if (name == "ximg-same-ssrc") {
        if (!flag(value, f.ximgSameSsrc)) return bad();
    } else if (name == "ximg-other-take") {
        if (!number || *number < 0) return bad();
        f.ximgOtherTake = *number;
    } else {
        // Reached for any name not handled above; nothing in f has changed.
        error = "unknown fault '" + name + "'";
        return false;
    }
    return true;
}

}  // namespace station
