/*
 * Builds PH16 reply text from key/value pairs. reply_value decides whether a value goes out bare
 * or in double quotes, and leaf_reply and group_reply wrap values as one line or as a brace group.
 * take_summary_reply lays out a take's state and keys, three keys to a line. group_reply hands its
 * work to append_group, which recurses once for each distinct leading path component, so dotted
 * paths become nested groups.
 */
#include "replies.h"

#include <cstdlib>

#include "text/c_number.h"

namespace station {

namespace {

bool plain_number(const std::string& v) {
    // An empty value counts as plain and goes out unquoted. Otherwise c_strtod must consume the
    // whole text and no space or tab may appear, so "12.5" stays bare while "12.5 ms" or " 7" are
    // quoted.
    if (v.empty()) return true;
    char* end = nullptr;
    c_strtod(v.c_str(), &end);
    return end == v.c_str() + v.size() && v.find_first_of(" \t") == std::string::npos;
}

bool picture_size(const std::string& v) {
    unsigned w = 0, h = 0;
    char tail = 0;
    // The count is 3 when anything follows the height, so "1280 x 800" passes and "1280 x 800p" is
    // quoted.
    return std::sscanf(v.c_str(), "%u x %u%c", &w, &h, &tail) == 2;
}

// Example: entries a, b.c, b.d give "a : ..." and then a nested "b : { c : ..., d : ... }". The
// nested group is emitted once, at the first entry with that head, and done skips the later ones.
void append_group(std::string& out, const std::string& name, const LeafList& entries, bool nested) {
    out += name + " : { \\\n";
    std::vector<std::string> done;
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string& path = entries[i].first;
        const auto dot = path.find('.');
        if (dot == std::string::npos) {
            out += path + " : " + reply_value(entries[i].second) + ", \\\n";
            continue;
        }
        const std::string head = path.substr(0, dot);
        bool seen = false;
        for (const auto& d : done)
            seen = seen || d == head;
        if (seen) continue;
        done.push_back(head);
        LeafList inner;
        for (size_t k = i; k < entries.size(); ++k) {
            // The prefix is compared including the dot, so an entry "bx.y" is not pulled into
            // group "b".
            if (entries[k].first.compare(0, dot + 1, head + ".") == 0) {
                inner.emplace_back(entries[k].first.substr(dot + 1), entries[k].second);
            }
        }
        append_group(out, head, inner, true);
    }
    out += nested ? "}, \\\n" : "}\n";
}

}  // namespace

std::string reply_value(const std::string& value) {
    if (plain_number(value) || picture_size(value)) return value;
    return "\"" + value + "\"";
}

std::string leaf_reply(const std::string& key, const std::string& value) {
    return key + " : " + reply_value(value) + "\n";
}

std::string group_reply(const std::string& name, const LeafList& entries) {
    std::string out;
    append_group(out, name, entries, false);
    return out;
}

std::string take_summary_reply(const TakeSummary& summary) {
    std::string out =
        summary.ph16Name + " : { state : " + (summary.stored ? "STR" : "RDY") + ", \\\n";
    // Three or four keys a line, like the camera's own listing.
    size_t onLine = 0;
    for (const auto& [key, value] : summary.keys) {
        out += key + " : " + reply_value(value) + ", ";
        if (++onLine == 3) {
            out += "\\\n";
            onLine = 0;
        }
    }
    // The continuation is added only if the last line holds keys, so the closing brace stands
    // alone without an empty continued line.
    if (onLine != 0) out += "\\\n";
    out += "}\n";
    return out;
}

}  // namespace station
