#include "platform/packet_ring.h"

#include <linux/if_packet.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace platform {
namespace {

// ~28 jumbo frames per block: the kernel hands a block over when the next frame does not
// fit or when its retire timer fires, whichever comes first; on a slow stream every timer
// tick hands over a part-filled block, so smaller blocks waste less of the ring.
constexpr size_t kBlockBytes = 1 << 18;
constexpr size_t kSmallBlockBytes = 1 << 16;  // for rings below 512 KiB
constexpr unsigned kFrameBytes = 1 << 11;     // only sizes the ring bookkeeping in V3

uint32_t load_status(const tpacket_block_desc* desc) {
    return std::atomic_ref<const uint32_t>(desc->hdr.bh1.block_status)
        .load(std::memory_order_acquire);
}

}  // namespace

size_t walk_ring_block(const uint8_t* block, size_t blockBytes, FrameVisitor& visitor,
                       uint32_t skip) {
    if (!block || blockBytes < sizeof(tpacket_block_desc)) return 0;
    const auto* desc = reinterpret_cast<const tpacket_block_desc*>(block);
    const uint32_t count = desc->hdr.bh1.num_pkts;
    uint64_t offset = desc->hdr.bh1.offset_to_first_pkt;
    size_t visited = 0;
    for (uint32_t n = 0; n < count; ++n) {
        if (offset < sizeof(tpacket_block_desc) || offset % 4 != 0 ||
            offset + sizeof(tpacket3_hdr) > blockBytes) {
            break;
        }
        const auto* hdr = reinterpret_cast<const tpacket3_hdr*>(block + offset);
        const uint64_t start = offset + hdr->tp_mac;
        if (n >= skip && hdr->tp_mac >= sizeof(tpacket3_hdr) &&
            start + hdr->tp_snaplen <= blockBytes) {
            visitor.frame(block + start, hdr->tp_snaplen);
            ++visited;
        }
        if (hdr->tp_next_offset == 0) break;
        offset += hdr->tp_next_offset;
    }
    return visited;
}

PacketRing::~PacketRing() {
    if (map_) munmap(map_, bytes());
}

bool PacketRing::attach(int fd, size_t totalBytes, size_t minBytes, unsigned retireMs) {
    if (map_ || fd < 0) {
        errno = EINVAL;
        return false;
    }
    const int version = TPACKET_V3;
    if (setsockopt(fd, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0) return false;

    int lastError = ENOMEM;
    for (size_t want = totalBytes; want >= minBytes && want > 0; want /= 2) {
        const size_t blockBytes = want >= 2 * kBlockBytes ? kBlockBytes : kSmallBlockBytes;
        const size_t total = (want + blockBytes - 1) / blockBytes * blockBytes;
        tpacket_req3 req{};
        req.tp_block_size = static_cast<unsigned>(blockBytes);
        req.tp_block_nr = static_cast<unsigned>(total / blockBytes);
        req.tp_frame_size = kFrameBytes;
        req.tp_frame_nr = static_cast<unsigned>(total / kFrameBytes);
        req.tp_retire_blk_tov = retireMs;
        if (setsockopt(fd, SOL_PACKET, PACKET_RX_RING, &req, sizeof req) != 0) {
            lastError = errno;
            continue;
        }
        void* map = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
        if (map == MAP_FAILED) {
            lastError = errno;
            tpacket_req3 none{};
            setsockopt(fd, SOL_PACKET, PACKET_RX_RING, &none, sizeof none);
            continue;
        }
        fd_ = fd;
        map_ = static_cast<uint8_t*>(map);
        blockBytes_ = blockBytes;
        blockCount_ = req.tp_block_nr;
        next_ = 0;
        staleBlock_ = SIZE_MAX;
        staleFrames_ = 0;
        return true;
    }
    errno = lastError;
    return false;
}

bool PacketRing::ready(size_t i) const {
    const auto* desc = reinterpret_cast<const tpacket_block_desc*>(block(i));
    return (load_status(desc) & TP_STATUS_USER) != 0;
}

void PacketRing::release(size_t i) {
    auto* desc = reinterpret_cast<tpacket_block_desc*>(block(i));
    std::atomic_ref<uint32_t>(desc->hdr.bh1.block_status)
        .store(TP_STATUS_KERNEL, std::memory_order_release);
}

size_t PacketRing::read(int timeoutMs, FrameVisitor& visitor) {
    if (!map_) return 0;
    if (!ready(next_)) {
        pollfd p{fd_, POLLIN | POLLERR, 0};
        const int r = poll(&p, 1, timeoutMs);
        if (r <= 0 || !ready(next_)) return 0;
    }
    size_t visited = 0;
    for (size_t n = 0; n < blockCount_ && ready(next_); ++n) {
        uint32_t skip = 0;
        if (next_ == staleBlock_) {
            skip = staleFrames_;
            staleBlock_ = SIZE_MAX;
        }
        visited += walk_ring_block(block(next_), blockBytes_, visitor, skip);
        release(next_);
        next_ = (next_ + 1) % blockCount_;
    }
    return visited;
}

void PacketRing::flush() {
    if (!map_) return;
    for (size_t n = 0; n < blockCount_ && ready(next_); ++n) {
        release(next_);
        next_ = (next_ + 1) % blockCount_;
    }
    // The kernel fills blocks in ring order, so the block it is filling now is the next
    // one we read; whatever it counts already arrived before this flush. The count only
    // grows while the kernel adds frames, so reading it early never skips a later frame.
    const auto* desc = reinterpret_cast<const tpacket_block_desc*>(block(next_));
    staleBlock_ = next_;
    staleFrames_ =
        std::atomic_ref<const uint32_t>(desc->hdr.bh1.num_pkts).load(std::memory_order_acquire);
}

uint64_t PacketRing::drops() {
    if (fd_ < 0) return 0;
    tpacket_stats_v3 stats{};
    socklen_t len = sizeof stats;
    if (getsockopt(fd_, SOL_PACKET, PACKET_STATISTICS, &stats, &len) != 0) return 0;
    return stats.tp_drops;
}

}  // namespace platform
