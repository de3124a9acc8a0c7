/*
 * Holds the single station address and last interface. Every setter and getter copies under
 * g_stationMutex, so another thread never sees a half-written string.
 */
#include "link/station_state.h"

#include <cstdio>

char g_stationIP[64] = "172.16.18.212";
char g_lastInterface[32] = "";
std::mutex g_stationMutex;
std::timed_mutex g_cameraMutex;

void set_station_ip(const char* ip) {
    std::lock_guard<std::mutex> lock(g_stationMutex);
    // A null address is stored as empty, and text beyond 63 characters is cut off.
    std::snprintf(g_stationIP, sizeof g_stationIP, "%s", ip ? ip : "");
}

void set_last_interface(const char* name) {
    std::lock_guard<std::mutex> lock(g_stationMutex);
    std::snprintf(g_lastInterface, sizeof g_lastInterface, "%s", name ? name : "");
}

std::string station_ip() {
    std::lock_guard<std::mutex> lock(g_stationMutex);
    return g_stationIP;
}

std::string last_interface() {
    std::lock_guard<std::mutex> lock(g_stationMutex);
    return g_lastInterface;
}
