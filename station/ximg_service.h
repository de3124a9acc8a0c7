// The station's use of its raw-Ethernet streamer: one stream at a time, a fresh stream
// identifier for every request.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "ximg_streamer.h"

namespace station {

class XimgService {
  public:
    explicit XimgService(std::unique_ptr<XimgStreamer> streamer = nullptr);

    bool available() const { return streamer_ != nullptr; }
    uint32_t next_ssrc() { return nextSsrc_.fetch_add(1, std::memory_order_relaxed); }
    bool stream(const uint8_t dest[6], uint32_t ssrc, int64_t start, int count, uint64_t frameBytes,
                const FrameFetch& fetch);

  private:
    std::unique_ptr<XimgStreamer> streamer_;
    std::mutex mutex_;  // the packet socket serves one response at a time
    std::atomic<uint32_t> nextSsrc_;
};

}  // namespace station
