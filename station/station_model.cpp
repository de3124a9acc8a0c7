/*
 * Builds one served record per configured take and answers "get" paths from the resulting leaf
 * lists. A path that names a take by its "fc" number is looked up in that take's leaves; the bare
 * take name produces a summary of selected keys. Any other path goes to the station leaves. Within
 * a leaf list, an exact path yields a single-leaf reply, and otherwise the leaves under it form a
 * group reply.
 */
#include "station_model.h"

#include "leaves.h"
#include "replies.h"
#include "request.h"

namespace station {

namespace {

std::string last_component(const std::string& path) {
    const auto dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(dot + 1);
}

// Linear scan that returns the first exact key match; the pointer stays valid only while the list
// is unchanged.
const std::string* find_leaf(const LeafList& leaves, const std::string& path) {
    for (const auto& [key, value] : leaves) {
        if (key == path) return &value;
    }
    return nullptr;
}

// The leaves below path, relative to it; empty when path is no group.
LeafList group_below(const LeafList& leaves, const std::string& path) {
    LeafList out;
    // The trailing dot keeps "adj" from matching keys such as "adjx.y"; for path "adj", key
    // "adj.wbred" comes out as "wbred".
    const std::string prefix = path + ".";
    for (const auto& [key, value] : leaves) {
        if (key.compare(0, prefix.size(), prefix) == 0) {
            out.emplace_back(key.substr(prefix.size()), value);
        }
    }
    return out;
}

bool answer(const LeafList& leaves, const std::string& path, std::string& reply) {
    // An exact leaf wins over a group of the same name.
    if (const std::string* v = find_leaf(leaves, path)) {
        reply = leaf_reply(last_component(path), *v);
        return true;
    }
    LeafList group = group_below(leaves, path);
    if (group.empty()) return false;
    reply = group_reply(last_component(path), group);
    return true;
}

}  // namespace

StationModel::StationModel(StationSpec spec, std::vector<std::unique_ptr<TakeFrames>> frames)
    : spec_(std::move(spec)), stationLeaves_(station_leaves(spec_)) {
    takes_.reserve(spec_.takes.size());
    for (size_t i = 0; i < spec_.takes.size(); ++i) {
        StationTake t;
        t.number = static_cast<int64_t>(i);
        t.ph16Name = "fc" + std::to_string(i);
        t.spec = spec_.takes[i];
        t.leaves = take_leaves(spec_, t.spec);
        // The frames vector may be shorter than the takes or hold nulls; each such take falls back
        // to frames drawn from its own scene.
        t.frames = i < frames.size() && frames[i] ? std::move(frames[i])
                                                  : std::make_unique<SceneFrames>(t.spec);
        t.timeRecordSize = spec_.time_record_size(t.spec);
        t.yearStart = year_start(t.spec.triggerSecs);
        takes_.push_back(std::move(t));
    }
}

const StationTake* StationModel::take(int64_t number) const {
    if (number < 0 || number >= static_cast<int64_t>(takes_.size())) return nullptr;
    return &takes_[static_cast<size_t>(number)];
}

int64_t StationModel::take_number_of(const std::string& path) {
    if (path.size() < 3 || path.compare(0, 2, "fc") != 0) return -1;
    const auto dot = path.find('.');
    // For "fc3.adj.wbred", dot is 3 and the length dot - 2 gives "3"; with no dot, npos takes the
    // rest of the path.
    const std::string digits = path.substr(2, dot == std::string::npos ? dot : dot - 2);
    // Only the canonical spelling: "fc3", not "fc03" or "fc+3".
    if (digits.empty() || digits.size() > 9 || (digits.size() > 1 && digits[0] == '0')) {
        return -1;
    }
    for (const char c : digits) {
        if (c < '0' || c > '9') return -1;
    }
    // At most nine digits and no leading zero, so the value stays below 10^9.
    return *parse_integer(digits);
}

bool StationModel::get(const std::string& path, bool stored, std::string& reply) const {
    const int64_t number = take_number_of(path);
    if (number < 0) return answer(stationLeaves_, path, reply);
    const StationTake* t = take(number);
    // A well-formed number with no such take is not retried against the station leaves.
    if (!t) return false;
    const auto dot = path.find('.');
    if (dot == std::string::npos) {
        TakeSummary summary;
        summary.ph16Name = t->ph16Name;
        summary.stored = stored;
        const auto value = [&](const char* leaf) {
            const std::string* v = find_leaf(t->leaves, leaf);
            return v ? *v : std::string{};
        };
        summary.keys = {{"firstfr", value("firstfr")},
                        {"lastfr", value("lastfr")},
                        {"frsize", value("frsize")},
                        {"name", value("meta.name")},
                        {"res", value("res")},
                        {"rate", value("rate")},
                        {"secs", value("trigtime.secs")},
                        {"frac", value("trigtime.frac")},
                        {"exp", value("exp")},
                        {"model", value("info.model")},
                        {"serial", value("info.serial")},
                        {"cfa", value("info.cfa")}};
        reply = take_summary_reply(summary);
        return true;
    }
    const std::string sub = path.substr(dot + 1);
    // A trailing dot ("fc3.") names nothing.
    if (sub.empty()) return false;
    return answer(t->leaves, sub, reply);
}

}  // namespace station
