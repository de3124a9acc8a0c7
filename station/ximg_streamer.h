// The station's raw-Ethernet side: answers an "ximg" request by streaming the frames as
// EtherType 0x88B7 packets from the station's interface to the requester's hardware
// address.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace station {

// Packet-level fault knobs, for tests of the client's reassembly and retries.
struct XimgFaults {
    double dropFraction = 0;       // drop this fraction of packets (deterministic PRNG)
    int dropBurst = 1;             // ... in runs of this many packets in a row
    std::string dropPackets;       // packet indices of a response to drop: "0,17,100-199"
    double duplicateFraction = 0;  // send this fraction of packets twice
    int reorderWindow = 0;         // shuffle packets within windows of this many
    int strayPackets = 0;          // packets of another stream identifier mixed in
    std::string inconsistent;      // "startflag" or "framesize": one bad packet per response
    bool noisyHeader = false;      // fill the header bytes and flag bits clients must not read
    bool redirect = false;         // send to redirectTo instead of the requested address
    uint8_t redirectTo[6] = {};
    uint64_t seed = 1;
};

struct XimgStreamConfig {
    std::string interfaceName;        // the station's Ethernet interface
    uint32_t chunkBytes = 0;          // payload per packet; 0 = fill the interface MTU
    double rateLimitBytesPerSec = 0;  // 0 = as fast as possible
    bool bypassQdisc = true;          // hand frames straight to the driver
    XimgFaults faults;
};

// Fills out with the P10 bytes of one frame; false when the frame cannot be read.
using FrameFetch = std::function<bool(int64_t frame, uint8_t* out)>;

class XimgStreamer {
  public:
    virtual ~XimgStreamer() = default;
    // Streams frames start .. start+count-1 (frameBytes each) to dest under ssrc.
    // Returns false when sending failed.
    virtual bool stream(const uint8_t dest[6], uint32_t ssrc, int64_t start, int count,
                        uint64_t frameBytes, const FrameFetch& fetch) = 0;
    // Payload bytes per packet: the configured size, cut to what the interface MTU allows.
    virtual uint32_t chunkBytes() const = 0;
};

// Opens the station's packet socket on the interface; null (error set) on failure.
std::unique_ptr<XimgStreamer> open_ximg_streamer(const XimgStreamConfig& config,
                                                 std::string* error);

// Parses one "--ximg-fault NAME=VALUE" knob (names as the fields above, for example
// "dropFraction=0.02", "dropBurst=50", "dropPackets=0,17", "reorderWindow=8",
// "noisyHeader=1"); false if
// the name is unknown or the value does not parse.
bool parse_ximg_fault(const std::string& knob, XimgFaults& faults);

}  // namespace station
