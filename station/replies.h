// PH16 reply texts. A reply is one or more lines ending LF; a line whose last non-blank
// character is a backslash announces another. Values sit after "key : "; texts that are
// not plain numbers are written in double quotes; groups are "name : { ... }" with one
// entry per line, the closing brace on a line of its own.
#pragma once

#include <string>

#include "take_definition.h"

namespace station {

// "key : value" as one line.
std::string leaf_reply(const std::string& key, const std::string& value);

// The group of entries (paths relative to the group; nested paths become nested groups).
std::string group_reply(const std::string& name, const LeafList& entries);

// The reply to "get fcN": "STR" (unless left out) and the catalogue keys.
struct TakeSummary {
    std::string ph16Name;  // "fc3"
    bool stored = true;    // false: the take's state is not "STR"
    LeafList keys;         // firstfr, lastfr, frsize, name, res, rate, secs, frac, exp, ...
};
std::string take_summary_reply(const TakeSummary& summary);

// A value as written in a reply (quoted unless a plain number or a "W x H" size).
std::string reply_value(const std::string& value);

}  // namespace station
