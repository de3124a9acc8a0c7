// A TPACKET_V3 receive ring on a packet socket: the kernel writes captured frames straight
// into blocks of a shared mapping and hands whole blocks over, so one wake-up delivers
// hundreds of frames without a copy into a separate read buffer. Sized to hold a whole
// burst (a batch of frames), it loses nothing while the reader is briefly away.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/frame_visitor.h"

namespace platform {

// Walks the records of one ring block (tpacket_block_desc followed by tpacket3_hdr
// records), skipping the first `skip` of them. Every offset and length is checked against
// blockBytes, so a damaged block ends the walk instead of reading outside it. Returns the
// number of frames visited.
size_t walk_ring_block(const uint8_t* block, size_t blockBytes, FrameVisitor& visitor,
                       uint32_t skip = 0);

// Owns the mapping of one socket's receive ring (not the socket).
class PacketRing {
  public:
    PacketRing() = default;
    ~PacketRing();
    PacketRing(const PacketRing&) = delete;
    PacketRing& operator=(const PacketRing&) = delete;

    // Installs a ring of at least totalBytes (rounded up to whole blocks) on the packet
    // socket, halving down to minBytes when the kernel refuses, and maps it. Blocks the
    // kernel has not filled are handed over after retireMs. False (errno set) when no size
    // worked.
    bool attach(int fd, size_t totalBytes, size_t minBytes, unsigned retireMs);
    bool attached() const { return map_ != nullptr; }
    size_t bytes() const { return blockBytes_ * blockCount_; }

    // Waits up to timeoutMs for a filled block, then walks every filled block in ring
    // order (at most one lap) and gives them back to the kernel. Returns the frames
    // visited; 0 after a time-out.
    size_t read(int timeoutMs, FrameVisitor& visitor);

    // Discards every frame received so far: filled blocks go back to the kernel unread,
    // and the frames already in the block the kernel is filling are skipped when that
    // block is handed over.
    void flush();

    // Frames the kernel dropped since the previous call because the ring was full.
    uint64_t drops();

  private:
    uint8_t* block(size_t i) const { return map_ + i * blockBytes_; }
    bool ready(size_t i) const;
    void release(size_t i);

    int fd_ = -1;
    uint8_t* map_ = nullptr;
    size_t blockBytes_ = 0;
    size_t blockCount_ = 0;
    size_t next_ = 0;
    size_t staleBlock_ = SIZE_MAX;  // block holding frames from before the last flush
    uint32_t staleFrames_ = 0;      // how many of its first frames those are
};

}  // namespace platform
