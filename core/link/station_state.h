// Process-wide station state: exactly one station is served at a time.
#pragma once

#include <mutex>

// Dotted IPv4 text of the station every connection goes to.
extern char g_stationIP[64];
// Interface through which the station was last found; empty when unknown.
extern char g_lastInterface[32];
// Held for the whole of every operation that talks to the station through a session or
// the catalogue (refresh, download, thumbnail, each player call).
extern std::mutex g_cameraMutex;

// Points every later operation at the given station (dotted IPv4), without a search.
// Used by the CLI and tests when the address is known. Truncates to fit.
void set_station_ip(const char* ip);
