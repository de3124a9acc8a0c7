/*
 * Builds kSlots message headers once, each with one iovec over its own slotBytes slice of a single
 * buffer, so every read is one recvmmsg that reuses them. Frame i is always at offset i *
 * slotBytes.
 */
#include "platform/packet_batch.h"

#include <algorithm>
#include <cerrno>

namespace platform {

PacketBatchReader::PacketBatchReader(size_t slotBytes)
    : slotBytes_(slotBytes), slots_(kSlots * slotBytes), iov_(kSlots), msgs_(kSlots) {
    for (size_t i = 0; i < kSlots; ++i) {
        iov_[i] = {slots_.data() + i * slotBytes_, slotBytes_};
        msgs_[i] = {};
        msgs_[i].msg_hdr.msg_iov = &iov_[i];
        msgs_[i].msg_hdr.msg_iovlen = 1;
    }
}

size_t PacketBatchReader::read(int fd, FrameVisitor& visitor) {
    // MSG_WAITFORONE blocks only for the first frame; no time-out argument is passed, so the
    // socket's receive time-out bounds that wait.
    const int n = recvmmsg(fd, msgs_.data(), kSlots, MSG_WAITFORONE, nullptr);
    if (n <= 0) return 0;  // time-out, interruption or error: nothing this time
    for (int i = 0; i < n; ++i) {
        // Clamped to slotBytes so the visitor never reads past its slot into the next one.
        visitor.frame(slots_.data() + i * slotBytes_,
                      static_cast<uint32_t>(std::min<size_t>(msgs_[i].msg_len, slotBytes_)));
    }
    return static_cast<size_t>(n);
}

}  // namespace platform
