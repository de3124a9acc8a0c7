/*
 * Answers interface questions from two sources: a getifaddrs list, taken fresh on each call
 * through an owning wrapper, for IPv4 entries, hardware addresses and link state, and sysfs or an
 * ioctl for speed and MTU. Nothing is kept between calls, so each answer reflects the system at
 * the moment of the call.
 */
#include "platform/net_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// Owns one getifaddrs list.
class InterfaceList {
  public:
    // A failed getifaddrs leaves head_ null, which valid() reports; the destructor frees only a
    // list that was actually obtained.
    InterfaceList() {
        if (getifaddrs(&head_) != 0) head_ = nullptr;
    }
    ~InterfaceList() {
        if (head_) freeifaddrs(head_);
    }
    InterfaceList(const InterfaceList&) = delete;
    InterfaceList& operator=(const InterfaceList&) = delete;

    bool valid() const { return head_ != nullptr; }
    const ifaddrs* head() const { return head_; }

  private:
    ifaddrs* head_ = nullptr;
};

// Callers pass only AF_INET addresses and their netmasks, which is what makes the cast to
// sockaddr_in hold.
uint32_t ipv4_of(const sockaddr* sa) {
    return ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
}

bool is_link_layer(const ifaddrs* ifa) {
    return ifa->ifa_addr && ifa->ifa_addr->sa_family == AF_PACKET && ifa->ifa_name;
}

}  // namespace

bool usable_ipv4_entries(std::vector<Ipv4Entry>& out) {
    out.clear();
    InterfaceList list;
    if (!list.valid()) return false;
    for (const ifaddrs* ifa = list.head(); ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET || !ifa->ifa_netmask ||
            !ifa->ifa_name) {
            continue;
        }
        const unsigned flags = ifa->ifa_flags;
        // Both flags are required, so an interface that is configured up but has no running link
        // is left out.
        if (!(flags & IFF_UP) || !(flags & IFF_RUNNING)) continue;
        if (flags & (IFF_LOOPBACK | IFF_POINTOPOINT)) continue;
        out.push_back({ifa->ifa_name, ipv4_of(ifa->ifa_addr), ipv4_of(ifa->ifa_netmask)});
    }
    return true;
}

uint64_t link_speed_bps(const std::string& name) {
    // The name becomes part of a sysfs path, so empty names, names with a slash, and "." or ".."
    // are refused before the path is built, keeping it a single entry under /sys/class/net.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        return 0;
    }
    const std::string path = "/sys/class/net/" + name + "/speed";
    std::FILE* f = std::fopen(path.c_str(), "re");
    if (!f) return 0;
    char text[32] = {};
    // Reading fails (EINVAL) for interfaces that do not report a speed.
    const bool ok = std::fgets(text, sizeof text, f) != nullptr;
    std::fclose(f);
    if (!ok) return 0;
    char* end = nullptr;
    const long long mbps = std::strtoll(text, &end, 10);
    if (end == text || mbps <= 0) return 0;  // -1 (SPEED_UNKNOWN) and garbage: unknown
    // sysfs reports megabits per second: a value of 1000 becomes 1000000000 bits per second.
    return static_cast<uint64_t>(mbps) * 1000000ull;
}

bool ethernet_address(const std::string& name, uint8_t mac[6]) {
    InterfaceList list;
    if (!list.valid()) return false;
    bool found = false;
    for (const ifaddrs* ifa = list.head(); ifa; ifa = ifa->ifa_next) {
        // The loop does not stop at a match, so when a name has several link-layer entries the
        // last Ethernet one is what mac holds.
        if (!is_link_layer(ifa) || name != ifa->ifa_name) continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(ifa->ifa_addr);
        // Only Ethernet hardware with a 6-byte address qualifies; entries of other hardware types
        // are passed over.
        if (ll->sll_hatype != ARPHRD_ETHER || ll->sll_halen != 6) continue;
        std::memcpy(mac, ll->sll_addr, 6);
        found = true;
    }
    return found;
}

int link_mtu(const std::string& name) {
    // ifr_name holds IFNAMSIZ bytes including its terminator, so a longer name cannot fit; the
    // zeroed request supplies the terminator for every shorter one.
    if (name.empty() || name.size() >= IFNAMSIZ) return 0;
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return 0;
    ifreq request{};
    std::memcpy(request.ifr_name, name.c_str(), name.size());
    const int r = ioctl(s, SIOCGIFMTU, &request);
    close(s);
    return r == 0 ? request.ifr_mtu : 0;
}

bool link_active(const std::string& name) {
    InterfaceList list;
    if (!list.valid()) return false;
    for (const ifaddrs* ifa = list.head(); ifa; ifa = ifa->ifa_next) {
        if (!is_link_layer(ifa) || name != ifa->ifa_name) continue;
        const unsigned flags = ifa->ifa_flags;
        // The first link-layer entry with the name decides; IFF_LOWER_UP is the carrier bit, so an
        // interface that is up but has no link reads as inactive.
        return (flags & IFF_UP) && (flags & IFF_LOWER_UP);
    }
    return false;
}

}  // namespace platform
