// Every setting the station answers to "get", as ordered (dotted path, value) lists.
#pragma once

#include <string>

#include "take_definition.h"

namespace station {

// "info.model", "info.serial", "info.hwver", "info.swver", "mag.id", "mag.size",
// "mag.used", "mag.takes".
LeafList station_leaves(const StationSpec& station);

// A take's leaves, relative to its PH16 name: frame range and size ("firstfr", "lastfr",
// "frsize", "res"), "rate", "exp", "edrexp", "ptframes", "info.*", "trigtime.*",
// "meta.name" and the viewing area, and the whole ".adj" look (defaults where the take
// sets none). A take's own leaves override the derived ones of the same path.
LeafList take_leaves(const StationSpec& station, const TakeSpec& take);

// Numbers as the station writes them: integers plainly, others in the shortest form that
// reads back to the same double.
std::string number_text(double value);

// A value the reply grammar can carry: printable, and none of the characters that end or
// structure a value (',', '\\', '"', ':', '{', '}').
bool representable_value(const std::string& value);

}  // namespace station
