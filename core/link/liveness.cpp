// The light check that the station found last still answers: one PH16 question on a
// connection of its own, so it never waits behind a catalogue read or a download.
#include "link/ph16.h"
#include "link/station_state.h"

#include <PhantomBridge.h>

#include <string>
#include <unistd.h>

extern "C" int32_t phantom_station_responds(int32_t timeoutSeconds) {
    const std::string ip = station_ip();
    if (ip.empty()) return 0;
    const int sock = tcp_connect(ip.c_str(), kPh16Port, timeoutSeconds < 1 ? 1 : timeoutSeconds);
    if (sock < 0) return 0;
    std::string reply;
    const bool ok = ph16_command(sock, "get info.model", reply) && !reply.empty();
    close(sock);
    return ok ? 1 : 0;
}
