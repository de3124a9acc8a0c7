/*
 * Finds the station by trying candidate addresses on the PH16 port: first an optional hint, then,
 * for each local interface in list_interfaces order, the neighbour-table entries in its subnet and
 * finally a sweep of that subnet. Every candidate list goes through first_phantom, which runs
 * non-blocking connects in parallel batches and then asks each responder in turn for its model.
 * The first hit is recorded by finish_discover in the caller's device record, the process-wide
 * station address and the last interface, which later connections use. phantom_connect runs the
 * same search and keeps only those recorded side effects.
 */
#include "link/discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "link/interfaces.h"
#include "link/ph16.h"
#include "link/station_state.h"
#include "platform/neighbours.h"

namespace {

// These are the connect windows per batch. The single hint gets the longest. A /22 sweep of 1021
// hosts runs 8 batches of 128, so it can take 8 × 400 ms = 3.2 s per interface.
constexpr int kHintTimeoutMs = 800;
constexpr int kArpTableTimeoutMs = 800;
constexpr int kSweepTimeoutMs = 400;
constexpr int kModelCheckSeconds = 2;

bool in_subnet(uint32_t ip, const LocalInterface& r) {
    return ((r.addr ^ ip) & r.mask) == 0;
}

// Starts a non-blocking connect to ip:7115; the socket, or -1 when it failed at once.
int start_connect(uint32_t ip) {
    // SOCK_NONBLOCK makes connect return at once with EINPROGRESS, so a whole batch of connects
    // can be in flight together.
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (sock < 0) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(kPh16Port);
    sa.sin_addr.s_addr = htonl(ip);
    if (connect(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 || errno == EINPROGRESS) {
        return sock;
    }
    close(sock);
    return -1;
}

// Which candidates of one batch accept a TCP connection on 7115 within timeoutMs.
std::vector<bool> check_batch(const uint32_t* ips, size_t count, int timeoutMs) {
    // waiting and owner are parallel arrays. The in-place compaction below moves both together so
    // that owner[k] always names the candidate behind waiting[k].
    std::vector<bool> answered(count, false);
    std::vector<pollfd> waiting;
    std::vector<size_t> owner;  // candidate of each waiting socket
    waiting.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const int sock = start_connect(ips[i]);
        if (sock < 0) continue;
        waiting.push_back({sock, POLLOUT, 0});
        owner.push_back(i);
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!waiting.empty()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // duration_cast truncates, so less than a millisecond left counts as 0, and the batch ends
        // rather than polling with a zero time-out.
        if (left < 1) break;
        const int ready = poll(waiting.data(), waiting.size(), static_cast<int>(left));
        // A poll error or time-out ends the batch. Candidates still pending count as not answered.
        if (ready <= 0) break;
        size_t keep = 0;
        for (size_t k = 0; k < waiting.size(); ++k) {
            const pollfd& p = waiting[k];
            if (p.revents == 0) {
                waiting[keep] = p;
                owner[keep] = owner[k];
                ++keep;
                continue;
            }
            int error = 0;
            socklen_t len = sizeof error;
            // A refused connect also wakes poll, as POLLOUT with POLLERR. Only a zero SO_ERROR
            // marks a real connection.
            if (getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
            if (error == 0 && (p.revents & POLLOUT)) answered[owner[k]] = true;
            close(p.fd);
        }
        waiting.resize(keep);
        owner.resize(keep);
    }
    // Sockets still pending at the deadline are closed here. Their answered entries stay false.
    for (const pollfd& p : waiting)
        close(p.fd);
    return answered;
}

// True when ip answers "get info.model" with a model naming a Phantom.
bool is_phantom(uint32_t ip) {
    // This opens a fresh connection because check_batch closed its probe. A responder that is not
    // a Phantom can cost up to 2 s to connect plus 2 s for the reply.
    const int sock = tcp_connect(dotted_ipv4(ip).c_str(), kPh16Port, kModelCheckSeconds);
    if (sock < 0) return false;
    std::string reply;
    const bool ok =
        ph16_command(sock, "get info.model", reply) && reply.find("Phantom") != std::string::npos;
    close(sock);
    return ok;
}

}  // namespace

// The model check runs only after all batches, in candidate order. So the earliest Phantom in the
// list wins, not the first to answer. An empty list returns false without opening any socket.
bool first_phantom(const std::vector<uint32_t>& candidates, int timeoutMs, uint32_t& found) {
    if (candidates.empty()) return false;
    std::vector<uint32_t> responders;
    for (size_t start = 0; start < candidates.size(); start += kConnectBatch) {
        // The last batch takes the remainder. For example, 300 candidates give batches of 128, 128
        // and 44.
        const size_t count = std::min(kConnectBatch, candidates.size() - start);
        const std::vector<bool> answered = check_batch(&candidates[start], count, timeoutMs);
        for (size_t i = 0; i < count; ++i) {
            if (answered[i]) responders.push_back(candidates[start + i]);
        }
    }
    for (const uint32_t ip : responders) {
        if (is_phantom(ip)) {
            found = ip;
            return true;
        }
    }
    return false;
}

void finish_discover(PhantomDevice* device, uint32_t stationIp, const char* interfaceName) {
    const std::string text = dotted_ipv4(stationIp);
    std::snprintf(device->ipAddress, sizeof device->ipAddress, "%s", text.c_str());
    device->port = kPh16Port;
    device->isFound = 1;
    set_station_ip(text.c_str());
    set_last_interface(interfaceName);
}

std::vector<uint32_t> arp_table_candidates(const std::vector<uint32_t>& neighbours,
                                           const LocalInterface& record) {
    std::vector<uint32_t> out;
    // For a /24 the host bits are 0xFF, and entries ending in .0 or .255 are dropped. With a /32
    // the host bits are 0, so every entry is skipped.
    const uint32_t hostBits = ~record.mask;
    for (const uint32_t ip : neighbours) {
        if (!in_subnet(ip, record) || ip == record.addr) continue;
        if ((ip & hostBits) == 0 || (ip & hostBits) == hostBits) continue;
        out.push_back(ip);
    }
    return out;
}

std::vector<uint32_t> sweep_hosts(const LocalInterface& record) {
    constexpr uint32_t kSlash22 = 0xFFFFFC00u;
    const uint32_t mask = record.mask >= kSlash22 ? record.mask : 0xFFFFFF00u;
    const uint32_t base = record.addr & mask;
    const uint64_t size = uint64_t{~mask} + 1;
    std::vector<uint32_t> hosts;
    // A /31 gives size 2 and a /32 gives size 1. Neither has any host between the network and
    // broadcast numbers.
    if (size < 3) return hosts;
    hosts.reserve(size - 2);
    for (uint64_t n = 1; n <= size - 2; ++n) {
        const uint32_t ip = base | static_cast<uint32_t>(n);
        if (ip != record.addr) hosts.push_back(ip);
    }
    return hosts;
}

extern "C" int32_t phantom_auto_discover(const char* hintAddress, PhantomDevice* device) {
    if (device == nullptr) return -1;
    *device = PhantomDevice{};
    set_last_interface("");
    const std::vector<LocalInterface> interfaces = list_interfaces();

    in_addr hint{};
    // A hint that does not parse as dotted IPv4 is ignored, and the search goes on as if none had
    // been given.
    if (hintAddress != nullptr && hintAddress[0] != '\0' &&
        inet_pton(AF_INET, hintAddress, &hint) == 1) {
        const uint32_t ip = ntohl(hint.s_addr);
        uint32_t found = 0;
        // The hint is tried even outside every local subnet. In that case name stays null, and the
        // interface is recorded as empty.
        if (first_phantom({ip}, kHintTimeoutMs, found)) {
            const char* name = nullptr;
            for (const auto& r : interfaces) {
                if (in_subnet(found, r)) {
                    name = r.name.c_str();
                    break;
                }
            }
            finish_discover(device, found, name);
            return 0;
        }
    }
    // An interface list left empty by REELBAY_INTERFACES also ends the search here.
    if (interfaces.empty()) return -1;

    // Interfaces come fastest first, so a station reachable over two links is found on the faster
    // one.
    for (const auto& record : interfaces) {
        std::vector<uint32_t> neighbours;
        platform::resolved_ipv4_neighbours(neighbours);  // unreadable: no candidates
        uint32_t found = 0;
        // The sweep runs only when no neighbour-table candidate is a Phantom, and it can re-check
        // those same addresses.
        if (first_phantom(arp_table_candidates(neighbours, record), kArpTableTimeoutMs, found) ||
            first_phantom(sweep_hosts(record), kSweepTimeoutMs, found)) {
            finish_discover(device, found, record.name.c_str());
            return 0;
        }
    }
    return -1;
}

extern "C" int32_t phantom_connect(const char* hintAddress) {
    PhantomDevice scratch{};
    return phantom_auto_discover(hintAddress, &scratch);
}
