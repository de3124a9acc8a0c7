// The station's configuration file: its identity and its takes.
//
//   # a comment (whole lines only)
//   [station]
//   model = Phantom VEO4K 990      # "info.model"
//   serial = 21345                 # "info.serial"
//   hwver = 7
//   swver = 1004
//   mag.id = CM512-0042
//   mag.size = 536870912           # KiB
//   mag.used = 1048576             # KiB; default: what the takes hold
//   time-record-size = 12          # 8, 12 or 28
//   builtin-takes = no             # keep the built-in takes before those below
//
//   [take]                         # one section per take: fc0, fc1, ... in file order
//   name = Splash                  # "name" and ".meta.name"
//   res = 1280 x 800
//   firstfr = -20
//   lastfr = 99
//   rate = 10000                   # frames per second
//   exp = 95000                    # nanoseconds
//   trigtime.secs = 1714055527     # seconds since 1970 UTC
//   trigtime.frac = 250000         # microseconds
//   info.cfa = 4                   # 4 or 3 colour, anything else monochrome
//   info.model = ...               # camera model and serial; default the station's
//   info.serial = ...
//   scene = splash                 # splash or balloon
//   time-record-size = 28          # default the station's
//   adj.wbred = 1.42               # any further leaf below adj., meta., info. or
//   meta.vw = 1280                 # trigtime., and edrexp and ptframes
//
// Without [take] sections the built-in takes are served. Values may not contain
// , \ " : { } (the reply grammar could not carry them).
#pragma once

#include <string>

#include "take_definition.h"

namespace station {

// Parses configuration text; false with "line N: reason" in error.
bool parse_station_config(const std::string& text, StationSpec& spec, std::string& error);

// Reads and parses a file; false with "FILE: ..." in error.
bool load_station_config(const std::string& path, StationSpec& spec, std::string& error);

}  // namespace station
