// Feeds arbitrary bytes to the capture record walk and the ximg reassembly.
// Input: 8 bytes of request (count, frame size, stream identifier), then either one
// receive-ring block (first byte even) or a run of packets, each preceded by its
// 2-byte big-endian length (first byte odd).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/packet_ring.h"
#include "transfer/ximg_reassembly.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9) return 0;
    const int count = 1 + data[0] % 32;
    const uint64_t frameBytes = 1 + (uint64_t{data[1]} << 8 | data[2]) * (1 + data[3] % 8);
    const uint32_t ssrc =
        uint32_t{data[4]} << 24 | uint32_t{data[5]} << 16 | uint32_t{data[6]} << 8 | data[7];
    const bool asBlock = data[8] % 2 == 0;
    data += 9;
    size -= 9;

    std::vector<uint8_t> buffer(count * frameBytes);
    std::vector<uint8_t> done(count, 0);
    XimgReassembly response(ssrc, count, frameBytes, buffer.data(), done.data());
    if (asBlock) {
        // The walk reads the block in place, as it does in the ring; keep it aligned.
        std::vector<uint64_t> aligned((size + 7) / 8);
        std::copy(data, data + size, reinterpret_cast<uint8_t*>(aligned.data()));
        platform::walk_ring_block(reinterpret_cast<const uint8_t*>(aligned.data()), size, response);
    } else {
        while (size >= 2) {
            const size_t len = std::min<size_t>(size - 2, size_t{data[0]} << 8 | data[1]);
            std::vector<uint8_t> packet(data + 2, data + 2 + len);
            response.frame(packet.data(), static_cast<uint32_t>(packet.size()));
            data += 2 + len;
            size -= 2 + len;
        }
    }
    // Frames reported done must have been reported consistently.
    if (response.failed()) {
        for (uint8_t d : done) {
            if (d) __builtin_trap();
        }
    }
    return 0;
}
