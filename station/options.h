// The station's command line.
#pragma once

#include <string>
#include <vector>

#include "faults.h"
#include "ximg_streamer.h"

namespace station {

struct StationOptions {
    std::string bind;                 // IPv4 address both ports listen on
    std::string configPath;           // takes and identity; empty: built-in defaults
    std::string iface;                // raw-Ethernet interface for "ximg"; empty: refused
    std::string cineDir;              // serve the .cine files of this folder instead
    double rateLimitBytesPerSec = 0;  // TCP payload limit, 0 = none
    int timeRecordSize = 0;           // 0: the configuration's (12 by default)
    XimgStreamConfig ximg;            // chunk, rate limit and packet faults
    StationFaults faults;
    std::string connectionLog;  // --connection-log FILE
    std::string requestLog;     // --request-log FILE
    int takeCount = 0;          // --takes N: the magazine's takes repeated to N; 0: as they are
    bool help = false;
};

// Parses argv; false with a one-line reason in error.
bool parse_options(const std::vector<std::string>& args, StationOptions& options,
                   std::string& error);

// The usage text printed by --help.
std::string usage_text();

}  // namespace station
