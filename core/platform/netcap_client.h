// Raw Ethernet capture for a process that may not open packet sockets: the small
// privileged helper reelbay-netcap (installed with CAP_NET_RAW by the fast-transfer
// set-up) keeps the packet socket and passes the frames it receives through a shared
// memory ring; it sends ARP probes on request. This process never holds a socket that
// could send a frame.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/frame_visitor.h"

namespace netcap {
struct Request;
struct Reply;
}  // namespace netcap

namespace platform {

// Where the helper may be, in the order tried: the package's libexec folder (so that a
// package update takes effect at once), the copy the fast-transfer set-up installs
// (/usr/local/libexec/reelbay), and beside this program's binaries (<dir of the
// executable>/../libexec/reelbay, a build tree).
std::vector<std::string> netcap_helper_paths();

// One running helper session: frames of one EtherType on one interface.
class NetcapChannel {
  public:
    ~NetcapChannel();  // ends the session and reaps the helper
    NetcapChannel(const NetcapChannel&) = delete;
    NetcapChannel& operator=(const NetcapChannel&) = delete;

    // Starts the helper at helperPath for etherType (0x88B7 or 0x0806 only) on
    // interfaceName with a shared ring of about ringBytes (1 to 256 MiB). Null (errno set,
    // EPERM when the helper could not help) on failure.
    static std::unique_ptr<NetcapChannel> start(const std::string& helperPath,
                                                const std::string& interfaceName,
                                                uint16_t etherType, uint64_t ringBytes);

    // Waits up to timeoutMs for frames, then hands every frame received so far to
    // visitor, in order. Returns the count.
    size_t read(int timeoutMs, FrameVisitor& visitor);
    // Discards every frame received so far, in the helper's kernel ring too.
    bool flush();
    // Frames lost so far for want of room (the helper's kernel ring or the shared ring).
    uint64_t drops();
    // ARP sessions: has the helper probe hosts first .. last of the /24 prefix24 (host
    // order, low byte 0). False when it refused (an address the station search may not
    // probe) or is gone.
    bool probe(uint32_t prefix24, uint8_t first, uint8_t last);
    // False once the helper has gone or misbehaved.
    bool alive() const { return !broken_; }

  private:
    NetcapChannel() = default;
    bool exchange(const netcap::Request& request, netcap::Reply& reply);

    pid_t pid_ = -1;
    int control_ = -1;
    int event_ = -1;
    uint8_t* map_ = nullptr;
    size_t mapBytes_ = 0;
    uint64_t dataBytes_ = 0;
    uint64_t read_ = 0;
    bool broken_ = false;
};

// A session with the first helper that starts one (see NetcapChannel::start).
std::unique_ptr<NetcapChannel> netcap_open_channel(const std::string& interfaceName,
                                                   uint16_t etherType, uint64_t ringBytes);

// Captures go through the helper even where this process could open packet sockets
// itself (tests and benchmarks of the helper's path as root).
void netcap_set_always(bool always);
bool netcap_always();

}  // namespace platform
