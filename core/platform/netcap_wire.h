// What reelbay-netcap and the application say to each other. Header only: the helper
// builds without the core.
//
// The helper keeps the packet socket. It passes the frames it receives to the application
// through a shared memory ring (a sealed memfd: a header page, then the data area) and
// wakes it through an eventfd; both go over the control socket (SOCK_SEQPACKET, the
// helper's standard input) in the first message. After that the control socket carries
// only fixed-size requests and their replies.
//
// Ring records start at 8-byte boundaries and never wrap: a record header (length, kind)
// and, for a frame, its bytes from the Ethernet header on. A pad record fills the end of
// the data area when the next frame does not fit there. Positions are byte counts since
// the start, taken modulo the data area's size. Only the helper writes frames, `write`
// and `drops`; only the application writes `read`.
#pragma once

#include <cstddef>
#include <cstdint>

namespace netcap {

inline constexpr uint32_t kMagic = 0x52424e43;  // "RBNC"
inline constexpr size_t kHeaderBytes = 4096;
inline constexpr size_t kRecordAlign = 8;
inline constexpr uint32_t kMaxFrameBytes = 65536 + 64;

// Shared ring size asked for on the command line, in MiB.
inline constexpr unsigned kMinRingMiB = 1;
inline constexpr unsigned kMaxRingMiB = 256;

struct RingHeader {
    uint32_t magic;
    uint32_t reserved;
    uint64_t dataBytes;  // size of the data area, a multiple of kRecordAlign
    uint64_t write;      // helper: end of the last complete record
    uint64_t drops;      // helper: frames lost so far (its kernel ring full, this ring full)
    uint64_t pad1[6];    // keep the two positions on separate cache lines
    uint64_t read;       // application: everything before it is consumed
    uint64_t pad2[7];
};

struct RecordHeader {
    uint32_t length;  // frame bytes that follow (0 for a pad record)
    uint32_t kind;
};
inline constexpr uint32_t kRecordFrame = 1;
inline constexpr uint32_t kRecordPad = 2;

inline constexpr size_t record_bytes(uint32_t frameBytes) {
    return (sizeof(RecordHeader) + frameBytes + kRecordAlign - 1) / kRecordAlign * kRecordAlign;
}

// Requests: exactly this size; anything else ends the session.
struct Request {
    uint32_t op;
    uint32_t address;  // kProbe: the /24 prefix, host order, low byte 0
    uint8_t first;     // kProbe: host numbers first .. last of that /24
    uint8_t last;
    uint8_t zero[6];
};
inline constexpr uint32_t kFlush = 1;  // discard what came so far; reply: the ring position
inline constexpr uint32_t kProbe = 3;  // ARP sessions only: probe hosts; reply: probes sent

struct Reply {
    uint32_t op;      // the request's
    uint32_t status;  // 0 done, otherwise one of the statuses below
    uint64_t value;
};
inline constexpr uint32_t kStatusRefused = 1;  // addresses outside what may be probed

// The first message: kReady, the data area's size, and two descriptors (memfd, eventfd).
inline constexpr uint32_t kReady = 0x100;

}  // namespace netcap
