// Process-wide station state: exactly one station is served at a time.
#pragma once

#include <mutex>
#include <string>

// Dotted IPv4 text of the station every connection goes to.
extern char g_stationIP[64];
// Interface through which the station was last found; empty when unknown.
extern char g_lastInterface[32];
// Guards g_stationIP and g_lastInterface: a search writes them while a download on another
// thread reads them. Read them through station_ip() and last_interface().
extern std::mutex g_stationMutex;
// Held for the whole of every operation that talks to the station through a session or
// the catalogue (refresh, download, thumbnail, each player call). Timed, so that a download
// waiting behind another operation can still honour a stop request.
extern std::timed_mutex g_cameraMutex;

// Points every later operation at the given station (dotted IPv4), without a search.
// Used by the CLI and tests when the address is known. Truncates to fit.
void set_station_ip(const char* ip);
// Records the interface through which the station was found (empty when null).
void set_last_interface(const char* name);
// Copies taken under g_stationMutex.
std::string station_ip();
std::string last_interface();
