/*
 * Finds a camera station on one wired port using ARP alone, and picks an unused address beside it.
 * ArpCapture wraps either a direct packet-socket capture or a helper channel, and both searches go
 * through its probe and collect calls. phantom_find_on_link first listens passively, then probes
 * the port's own /24 and the fixed /16s in order, stopping once a good hit appears, and finally
 * chooses one sender. phantom_pick_local_ip probes candidate addresses near the station's and
 * returns the first one nobody answers for.
 */
#include "link/arp_search.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "PhantomBridge.h"
#include "link/arp.h"
#include "link/interfaces.h"
#include "platform/netcap_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kFirstListen{1200};
constexpr milliseconds kOwnSlash24Listen{300};
constexpr milliseconds kFinalListen{500};
constexpr milliseconds kListenStep{20};
// Pause between /24 blocks of a /16, so 256 blocks spend about 1.5 s in pauses alone.
constexpr milliseconds kBlockPause{6};
constexpr milliseconds kPickProbeGap{150};
constexpr uint32_t kFixedPrefixes[] = {0x64640000u /* 100.100.0.0 */, 0xC0A80000u /* 192.168 */,
                                       0xAC100000u /* 172.16 */, 0x0A000000u /* 10.0 */};

// Hands each captured ARP frame to arp_note_frame.
class HitNoter : public platform::FrameVisitor {
  public:
    HitNoter(const uint8_t* mac, std::vector<ArpHit>& hits) : mac_(mac), hits_(hits) {}
    void frame(const uint8_t* data, uint32_t length) override {
        arp_note_frame(data, length, mac_, hits_);
    }

  private:
    const uint8_t* mac_;
    std::vector<ArpHit>& hits_;
};

// The capture device of one search; closed on every way out. Without the right to open
// packet sockets the helper captures, and sends the probes, for us.
class ArpCapture {
  public:
    // The helper channel is used only when netcap_always is set or the direct open fails with
    // EPERM or EACCES. Any other failure leaves neither a socket nor a channel, so ok() is false.
    explicit ArpCapture(const char* interfaceName) {
        if (!platform::netcap_always()) {
            fd_ = bpf_open_arp(interfaceName, buffer_);
            if (fd_ >= 0 || (errno != EPERM && errno != EACCES)) return;
        }
        channel_ = platform::netcap_open_channel(interfaceName, kEtherTypeArp, kHelperRingBytes);
    }
    ~ArpCapture() {
        if (fd_ >= 0) close(fd_);
    }
    ArpCapture(const ArpCapture&) = delete;
    ArpCapture& operator=(const ArpCapture&) = delete;

    bool ok() const { return fd_ >= 0 || channel_ != nullptr; }
    // Probes hosts first .. last of the /24 prefix24; false when the helper refused.
    bool probe(const uint8_t mac[6], uint32_t prefix24, unsigned first, unsigned last) {
        if (channel_)
            return channel_->probe(prefix24, static_cast<uint8_t>(first),
                                   static_cast<uint8_t>(last));
        // Send failures are ignored on this path, so it always returns true.
        for (unsigned host = first; host <= last; ++host)
            arp_send_probe(fd_, mac, prefix24 | host);
        return true;
    }
    void collect(const uint8_t mac[6], std::vector<ArpHit>& hits) {
        if (channel_) {
            HitNoter noter(mac, hits);
            channel_->read(0, noter);
        } else {
            arp_collect(fd_, buffer_, mac, hits);
        }
    }

  private:
    static constexpr uint16_t kEtherTypeArp = 0x0806;
    static constexpr uint64_t kHelperRingBytes = 1 << 20;
    std::vector<uint8_t> buffer_;
    int fd_ = -1;
    std::unique_ptr<platform::NetcapChannel> channel_;
};

// A good hit has the station's hardware prefix and lies in a local subnet. Only good hits end
// listening and probing early.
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
        // The check comes before collecting, so a good hit already present returns at once without
        // sleeping.
        if (has_good_hit(hits)) return;
        capture.collect(mac, hits);
        std::this_thread::sleep_for(kListenStep);
    }
}

// Probes one prefix, hosts 1 to 254 of each /24 block, draining the capture after each
// block.
void probe_prefix(ArpCapture& capture, const uint8_t mac[6], const ProbePrefix& p,
                  std::vector<ArpHit>& hits) {
    const uint32_t blocks = p.ownSlash24 ? 1 : 256;
    for (uint32_t b = 0; b < blocks; ++b) {
        // A helper refusal abandons only this prefix. The caller moves on to the next one.
        if (!capture.probe(mac, p.prefix | (b << 8), 1, 254)) return;
        capture.collect(mac, hits);
        if (has_good_hit(hits)) return;
        std::this_thread::sleep_for(kBlockPause);
    }
}

// Preference order: a good hit, then any station hit even off-subnet, then the only sender if
// there is exactly one. Two unknown senders give nullptr. The returned pointer is valid only while
// hits is unchanged.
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
        // Each address of the interface contributes its own /24, and all of them come before the
        // fixed prefixes.
        if (r.name == interfaceName) out.push_back({r.addr & 0xFFFFFF00u, true});
    }
    for (const uint32_t prefix : kFixedPrefixes)
        out.push_back({prefix, false});
    return out;
}

std::vector<int> pick_candidates(int last) {
    std::vector<int> out;
    // For last = 3 this gives 4, 2, 5, 1, 6, 7, 8, … because 0 is skipped. That is at most 80
    // candidates.
    for (int k = 1; k <= 40; ++k) {
        for (const int c : {last + k, last - k}) {
            if (c >= 1 && c <= 254) out.push_back(c);
        }
    }
    return out;
}

extern "C" int32_t phantom_find_on_link(const char* interfaceName, char* outAddress,
                                        int32_t outSize, uint32_t* outLocal) {
    // 16 bytes hold the longest dotted quad plus its terminator. The function returns -1 for bad
    // input or no station found, and -2 when no capture could be opened.
    if (interfaceName == nullptr || outAddress == nullptr || outSize < 16) return -1;
    if (!interface_allowed(interfaceName)) return -1;
    uint8_t mac[6];
    if (!iface_mac(interfaceName, mac)) return -1;
    ArpCapture capture(interfaceName);
    if (!capture.ok()) return -2;

    std::vector<ArpHit> hits;
    // The station may already be heard before any probe is sent.
    listen(capture, mac, hits, kFirstListen);
    for (const ProbePrefix& p : probe_prefixes(interfaceName, list_interfaces())) {
        if (has_good_hit(hits)) break;
        probe_prefix(capture, mac, p, hits);
        if (p.ownSlash24) listen(capture, mac, hits, kOwnSlash24Listen);
    }
    // This returns immediately when a good hit is already in.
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
        // Stale replies are drained and discarded so that only answers to this candidate's probes
        // count.
        capture.collect(mac, hits);  // replies to earlier probes
        hits.clear();
        // A probe the helper refuses cannot tell whether the address is taken.
        if (!capture.probe(mac, base, static_cast<unsigned>(c), static_cast<unsigned>(c)))
            return -1;
        // Two probes 150 ms apart take about 300 ms per candidate, so up to about 24 s over 80
        // candidates.
        std::this_thread::sleep_for(kPickProbeGap);
        if (!capture.probe(mac, base, static_cast<unsigned>(c), static_cast<unsigned>(c)))
            return -1;
        std::this_thread::sleep_for(kPickProbeGap);
        capture.collect(mac, hits);
        bool taken = false;
        // The candidate counts as taken if any sender claims it, whatever its hardware address.
        for (const ArpHit& h : hits)
            taken = taken || h.ip == candidate;
        if (taken) continue;
        std::snprintf(outAddress, static_cast<size_t>(outSize), "%s",
                      dotted_ipv4(candidate).c_str());
        return 0;
    }
    return -1;
}
