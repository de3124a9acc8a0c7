// Batched reads of a packet socket: one recvmmsg fills up to kSlots fixed-size slots, so
// one system call delivers a burst of frames.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/frame_visitor.h"

namespace platform {

// Owns the slots and message headers of batched reads (not the socket).
class PacketBatchReader {
  public:
    static constexpr size_t kSlots = 256;

    // slotBytes: the largest frame kept whole (longer ones arrive cut to this length).
    explicit PacketBatchReader(size_t slotBytes);
    PacketBatchReader(const PacketBatchReader&) = delete;
    PacketBatchReader& operator=(const PacketBatchReader&) = delete;

    // Waits as long as the socket's receive time-out for the first frame, takes whatever
    // else is queued up to kSlots frames, and hands each to visitor. Returns the count.
    size_t read(int fd, FrameVisitor& visitor);

  private:
    size_t slotBytes_;
    std::vector<uint8_t> slots_;
    std::vector<iovec> iov_;
    std::vector<mmsghdr> msgs_;
};

}  // namespace platform
