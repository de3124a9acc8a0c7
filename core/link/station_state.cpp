#include "link/station_state.h"

#include <cstdio>

char g_stationIP[64] = "172.16.18.212";
char g_lastInterface[32] = "";
std::mutex g_cameraMutex;

void set_station_ip(const char* ip) {
    std::snprintf(g_stationIP, sizeof g_stationIP, "%s", ip ? ip : "");
}
