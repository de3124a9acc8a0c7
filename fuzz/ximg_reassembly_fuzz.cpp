// Feeds arbitrary bytes to the capture record walk and the ximg reassembly.
// Input: 8 bytes of request (count, frame size, stream identifier), then either one
// receive-ring block (first byte even) or a run of packets, each preceded by its
// 2-byte big-endian length (first byte odd).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/packet_ring.h"
#include "transfer/ximg_reassembly.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define REELBAY_FUZZ_ASAN 1
#endif
#endif

namespace {

constexpr int kMaxCount = 32;
constexpr uint64_t kMaxFrameBytes = 1 + uint64_t{0xFFFF} * 8;
constexpr size_t kGuardBytes = 4096;

// Room for the largest batch, allocated once: a fresh batch-sized buffer for every input
// (up to 16 MiB, zero-filled) cost far more than the reassembly itself. Each input gets the
// end of it, so a write past its batch leaves the allocation, and the bytes just before
// the batch are poisoned, so a write before it is caught as well. What earlier inputs left
// in it does not matter: the reassembly only writes frames.
class BatchArena {
  public:
    uint8_t* take(size_t bytes) {
        uint8_t* start = memory_.get() + kCapacity - bytes;
#ifdef REELBAY_FUZZ_ASAN
        if (guard_) ASAN_UNPOISON_MEMORY_REGION(guard_, guardBytes_);
        guard_ = start - std::min(kGuardBytes, kCapacity - bytes);
        guardBytes_ = static_cast<size_t>(start - guard_);
        ASAN_POISON_MEMORY_REGION(guard_, guardBytes_);
#endif
        return start;
    }

  private:
    static constexpr size_t kCapacity = kMaxCount * kMaxFrameBytes;
    std::unique_ptr<uint8_t[]> memory_{new uint8_t[kCapacity]};
#ifdef REELBAY_FUZZ_ASAN
    uint8_t* guard_ = nullptr;
    size_t guardBytes_ = 0;
#endif
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9) return 0;
    const int count = 1 + data[0] % kMaxCount;
    const uint64_t frameBytes = 1 + (uint64_t{data[1]} << 8 | data[2]) * (1 + data[3] % 8);
    const uint32_t ssrc =
        uint32_t{data[4]} << 24 | uint32_t{data[5]} << 16 | uint32_t{data[6]} << 8 | data[7];
    const bool asBlock = data[8] % 2 == 0;
    data += 9;
    size -= 9;

    static BatchArena arena;
    uint8_t* buffer = arena.take(count * frameBytes);
    std::vector<uint8_t> done(count, 0);
    XimgReassembly response(ssrc, count, frameBytes, buffer, done.data());
    if (asBlock) {
        // The walk reads the block in place, as it does in the ring; keep it aligned.
        std::vector<uint64_t> aligned((size + 7) / 8);
        std::copy(data, data + size, reinterpret_cast<uint8_t*>(aligned.data()));
        platform::walk_ring_block(reinterpret_cast<const uint8_t*>(aligned.data()), size, response);
    } else {
        while (size >= 2) {
            // Each packet in its own allocation, so that reading past its length is caught.
            const size_t len = std::min<size_t>(size - 2, size_t{data[0]} << 8 | data[1]);
            std::vector<uint8_t> packet(data + 2, data + 2 + len);
            response.frame(packet.data(), static_cast<uint32_t>(packet.size()));
            data += 2 + len;
            size -= 2 + len;
        }
    }
    response.finish();
    // Frames reported done must have been reported consistently.
    if (response.failed()) {
        for (uint8_t d : done) {
            if (d) __builtin_trap();
        }
    }
    return 0;
}
