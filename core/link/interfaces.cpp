/*
 * Builds the inventory of local IPv4 interfaces that the searches use. It takes the platform's
 * usable entries, keeps those REELBAY_INTERFACES allows, tags each with its link speed and sorts
 * them fastest first. The subnet and station helpers call list_interfaces afresh, so each call
 * re-reads the platform and the environment. The rest formats that inventory for the C interface.
 */
#include "link/interfaces.h"

#include <arpa/inet.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "PhantomBridge.h"
#include "link/station_state.h"
#include "platform/net_interfaces.h"

namespace {

// The names REELBAY_INTERFACES confines the inventory to; nullopt when it is not set.
std::optional<std::set<std::string>> confined_names() {
    const char* env = std::getenv("REELBAY_INTERFACES");
    // An unset variable means no filter. A variable set to "" yields an empty set, which excludes
    // every interface.
    if (!env) return std::nullopt;
    std::set<std::string> names;
    std::string item;
    for (const char* p = env;; ++p) {
        // Empty items are skipped, so "en0,,en7," gives {en0, en7}. Spaces are not trimmed, so "
        // en7" does not match "en7".
        if (*p == ',' || *p == '\0') {
            if (!item.empty()) names.insert(item);
            item.clear();
            if (*p == '\0') break;
        } else {
            item.push_back(*p);
        }
    }
    return names;
}

bool parse_ipv4(const char* text, uint32_t& ip) {
    in_addr a{};
    if (inet_pton(AF_INET, text, &a) != 1) return false;
    ip = ntohl(a.s_addr);
    return true;
}

}  // namespace

std::vector<LocalInterface> list_interfaces() {
    std::vector<platform::Ipv4Entry> entries;
    // A platform failure looks the same to callers as having no interfaces at all.
    if (!platform::usable_ipv4_entries(entries)) return {};
    const auto allowed = confined_names();

    std::vector<LocalInterface> result;
    for (const auto& e : entries) {
        if (allowed && !allowed->count(e.name)) continue;
        result.push_back({e.name, e.addr, e.mask, 0});
    }
    // One speed per interface, shared by all of its addresses.
    std::map<std::string, uint64_t> speeds;
    for (auto& r : result) {
        // try_emplace queries link_speed_bps only once for each name, even when an interface has
        // several addresses.
        auto [it, fresh] = speeds.try_emplace(r.name, 0);
        if (fresh) it->second = platform::link_speed_bps(r.name);
        r.baudrate = it->second;
    }
    // stable_sort keeps the platform order among equal speeds. Interfaces of unknown speed (0) go
    // last.
    std::stable_sort(
        result.begin(), result.end(),
        [](const LocalInterface& a, const LocalInterface& b) { return a.baudrate > b.baudrate; });
    return result;
}

bool interface_allowed(const std::string& name) {
    const auto allowed = confined_names();
    return !allowed || allowed->count(name) > 0;
}

bool iface_mac(const char* name, uint8_t mac[6]) {
    if (!name || !mac) return false;
    return platform::ethernet_address(name, mac);
}

bool ip_in_local_subnet(uint32_t ip) {
    for (const auto& i : list_interfaces()) {
        if (((i.addr ^ ip) & i.mask) == 0) return true;
    }
    return false;
}

std::string interface_for_station() {
    uint32_t station = 0;
    // An unparsable station address returns empty and does not fall back to the last interface.
    if (!parse_ipv4(station_ip().c_str(), station)) return {};
    for (const auto& i : list_interfaces()) {
        if (((i.addr ^ station) & i.mask) == 0) return i.name;
    }
    return last_interface();
}

std::string dotted_ipv4(uint32_t ip) {
    in_addr a{};
    a.s_addr = htonl(ip);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

std::string interface_speed_label(uint64_t baudrate) {
    // Any speed from 4 Gb/s up is labelled "10G", so 5 Gb/s also shows as "10G". Below that, whole
    // megabits are used, so 2,500,000,000 gives "2500Mb".
    if (baudrate >= 4000000000ull) return "10G";
    return std::to_string(baudrate / 1000000ull) + "Mb";
}

std::string describe_interfaces(const std::vector<LocalInterface>& interfaces) {
    std::string text;
    for (const auto& i : interfaces) {
        char entry[128];
        // popcount gives the prefix length only for a contiguous mask. An entry longer than 127
        // characters is truncated.
        std::snprintf(entry, sizeof entry, "%s%s %s/%d %s", text.empty() ? "" : "; ",
                      i.name.c_str(), dotted_ipv4(i.addr).c_str(), std::popcount(i.mask),
                      interface_speed_label(i.baudrate).c_str());
        text += entry;
    }
    return text;
}

extern "C" int32_t phantom_interface_link_active(const char* interfaceName) {
    // Interface names are at most 15 characters; a longer one names nothing.
    if (!interfaceName || std::strlen(interfaceName) > 15) return 0;
    return platform::link_active(interfaceName) ? 1 : 0;
}

extern "C" int32_t phantom_describe_interfaces(char* buffer, int32_t size) {
    if (!buffer || size < 1) return -1;
    const std::string text = describe_interfaces(list_interfaces());
    std::snprintf(buffer, static_cast<size_t>(size), "%s", text.c_str());
    return 0;
}

extern "C" const char* phantom_last_interface(void) {
    // A copy per calling thread: it stays as it is while a search on another thread
    // records a new interface, until this thread calls again.
    thread_local char copy[sizeof g_lastInterface];
    std::snprintf(copy, sizeof copy, "%s", last_interface().c_str());
    return copy;
}
