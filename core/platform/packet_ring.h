// A TPACKET_V3 receive ring on a packet socket: the kernel writes captured frames straight
// into blocks of a shared mapping and hands whole blocks over, so one wake-up delivers
// hundreds of frames without a copy into a separate read buffer.
// The capture reads with recvmmsg instead (bench/fastpath_bench.cpp measures both: on a
// busy veth the ring lost packets where batched reads lost none); kept for that
// comparison.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/frame_visitor.h"

namespace platform {

// Walks the records of one ring block (tpacket_block_desc followed by tpacket3_hdr
// records). Every offset and length is checked against blockBytes, so a damaged block
// ends the walk instead of reading outside it. Returns the number of frames visited.
size_t walk_ring_block(const uint8_t* block, size_t blockBytes, FrameVisitor& visitor);

// Owns the mapping of one socket's receive ring (not the socket).
class PacketRing {
  public:
    PacketRing() = default;
    ~PacketRing();
    PacketRing(const PacketRing&) = delete;
    PacketRing& operator=(const PacketRing&) = delete;

    // Installs a ring of about totalBytes on the packet socket (halving down to minBytes
    // when the kernel refuses) and maps it. Blocks the kernel has not filled are handed
    // over after retireMs. False (errno set) when no size worked.
    bool attach(int fd, size_t totalBytes, size_t minBytes, unsigned retireMs);
    bool attached() const { return map_ != nullptr; }
    size_t bytes() const { return blockBytes_ * blockCount_; }

    // Waits up to timeoutMs for a filled block, then walks every filled block in ring
    // order (at most one lap) and gives them back to the kernel. Returns the frames
    // visited; 0 after a time-out.
    size_t read(int timeoutMs, FrameVisitor& visitor);

    // Gives every filled block back to the kernel unread.
    void flush();

  private:
    uint8_t* block(size_t i) const { return map_ + i * blockBytes_; }
    bool ready(size_t i) const;
    void release(size_t i);

    int fd_ = -1;
    uint8_t* map_ = nullptr;
    size_t blockBytes_ = 0;
    size_t blockCount_ = 0;
    size_t next_ = 0;
};

}  // namespace platform
