#include "link/arp_search.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "PhantomBridge.h"
#include "link/arp.h"
#include "link/interfaces.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kFirstListen{1200};
constexpr milliseconds kOwnSlash24Listen{300};
constexpr milliseconds kFinalListen{500};
constexpr milliseconds kListenStep{20};
constexpr milliseconds kBlockPause{6};
constexpr milliseconds kPickProbeGap{150};
constexpr uint32_t kFixedPrefixes[] = {0x64640000u /* 100.100.0.0 */, 0xC0A80000u /* 192.168 */,
                                       0xAC100000u /* 172.16 */, 0x0A000000u /* 10.0 */};

// The capture device of one search; closed on every way out.
class ArpCapture {
  public:
    explicit ArpCapture(const char* interfaceName) : fd_(bpf_open_arp(interfaceName, buffer_)) {}
    ~ArpCapture() {
        if (fd_ >= 0) close(fd_);
    }
    ArpCapture(const ArpCapture&) = delete;
    ArpCapture& operator=(const ArpCapture&) = delete;

    bool ok() const { return fd_ >= 0; }
    void probe(const uint8_t mac[6], uint32_t target) { arp_send_probe(fd_, mac, target); }
    void collect(const uint8_t mac[6], std::vector<ArpHit>& hits) {
        arp_collect(fd_, buffer_, mac, hits);
    }

  private:
    std::vector<uint8_t> buffer_;
    int fd_;
};

bool is_good_hit(const ArpHit& hit) {
    return is_station_hit(hit) && ip_in_local_subnet(hit.ip);
}

bool has_good_hit(const std::vector<ArpHit>& hits) {
    for (const ArpHit& h : hits) {
        if (is_good_hit(h)) return true;
    }
    return false;
}

// Listens for the given time, stopping early once a good hit is in.
void listen(ArpCapture& capture, const uint8_t mac[6], std::vector<ArpHit>& hits,
            milliseconds duration) {
    const auto deadline = Clock::now() + duration;
    while (Clock::now() < deadline) {
        if (has_good_hit(hits)) return;
        capture.collect(mac, hits);
        std::this_thread::sleep_for(kListenStep);
    }
}

// Probes one prefix, draining the capture after each /24 block.
void probe_prefix(ArpCapture& capture, const uint8_t mac[6], const ProbePrefix& p,
                  std::vector<ArpHit>& hits) {
    const uint32_t last = p.ownSlash24 ? 254 : 65534;
    for (uint32_t n = 1; n <= last; ++n) {
        const uint32_t low = n & 0xFF;
        if (low == 0 || low == 255) continue;
        capture.probe(mac, p.prefix | n);
        if (low == 254) {
            capture.collect(mac, hits);
            if (has_good_hit(hits)) return;
            std::this_thread::sleep_for(kBlockPause);
        }
    }
}

const ArpHit* choose(const std::vector<ArpHit>& hits) {
    for (const ArpHit& h : hits) {
        if (is_good_hit(h)) return &h;
    }
    for (const ArpHit& h : hits) {
        if (is_station_hit(h)) return &h;
    }
    return hits.size() == 1 ? &hits[0] : nullptr;
}

}  // namespace

std::vector<ProbePrefix> probe_prefixes(const std::string& interfaceName,
                                        const std::vector<LocalInterface>& inventory) {
    std::vector<ProbePrefix> out;
    for (const auto& r : inventory) {
        if (r.name == interfaceName) out.push_back({r.addr & 0xFFFFFF00u, true});
    }
    for (const uint32_t prefix : kFixedPrefixes)
        out.push_back({prefix, false});
    return out;
}

std::vector<int> pick_candidates(int last) {
    std::vector<int> out;
    for (int k = 1; k <= 40; ++k) {
        for (const int c : {last + k, last - k}) {
            if (c >= 1 && c <= 254) out.push_back(c);
        }
    }
    return out;
}

extern "C" int32_t phantom_find_on_link(const char* interfaceName, char* outAddress,
                                        int32_t outSize, uint32_t* outLocal) {
    if (interfaceName == nullptr || outAddress == nullptr || outSize < 16) return -1;
    if (!interface_allowed(interfaceName)) return -1;
    uint8_t mac[6];
    if (!iface_mac(interfaceName, mac)) return -1;
    ArpCapture capture(interfaceName);
    if (!capture.ok()) return -2;

    std::vector<ArpHit> hits;
    listen(capture, mac, hits, kFirstListen);
    for (const ProbePrefix& p : probe_prefixes(interfaceName, list_interfaces())) {
        if (has_good_hit(hits)) break;
        probe_prefix(capture, mac, p, hits);
        if (p.ownSlash24) listen(capture, mac, hits, kOwnSlash24Listen);
    }
    listen(capture, mac, hits, kFinalListen);

    const ArpHit* hit = choose(hits);
    if (hit == nullptr) return -1;
    std::snprintf(outAddress, static_cast<size_t>(outSize), "%s", dotted_ipv4(hit->ip).c_str());
    if (outLocal != nullptr) *outLocal = ip_in_local_subnet(hit->ip) ? 1 : 0;
    return 0;
}

extern "C" int32_t phantom_pick_local_ip(const char* interfaceName, const char* stationAddress,
                                         char* outAddress, int32_t outSize) {
    if (interfaceName == nullptr || stationAddress == nullptr || outAddress == nullptr ||
        outSize < 1) {
        return -1;
    }
    in_addr station{};
    if (inet_pton(AF_INET, stationAddress, &station) != 1) return -1;
    if (!interface_allowed(interfaceName)) return -1;
    uint8_t mac[6];
    if (!iface_mac(interfaceName, mac)) return -1;
    ArpCapture capture(interfaceName);
    if (!capture.ok()) return -2;

    const uint32_t ip = ntohl(station.s_addr);
    const uint32_t base = ip & 0xFFFFFF00u;
    for (const int c : pick_candidates(static_cast<int>(ip & 0xFF))) {
        const uint32_t candidate = base | static_cast<uint32_t>(c);
        std::vector<ArpHit> hits;
        capture.collect(mac, hits);  // replies to earlier probes
        hits.clear();
        capture.probe(mac, candidate);
        std::this_thread::sleep_for(kPickProbeGap);
        capture.probe(mac, candidate);
        std::this_thread::sleep_for(kPickProbeGap);
        capture.collect(mac, hits);
        bool taken = false;
        for (const ArpHit& h : hits)
            taken = taken || h.ip == candidate;
        if (taken) continue;
        std::snprintf(outAddress, static_cast<size_t>(outSize), "%s",
                      dotted_ipv4(candidate).c_str());
        return 0;
    }
    return -1;
}
