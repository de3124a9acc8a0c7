/*
 * Holds an optional streamer. Without one, stream returns false; otherwise one response goes out
 * at a time under the mutex. Stream identifiers start at a random odd value and count up.
 */
#include "ximg_service.h"

#include <random>

namespace station {

XimgService::XimgService(std::unique_ptr<XimgStreamer> streamer)
    : streamer_(std::move(streamer)), nextSsrc_(std::random_device{}() | 1u) {}

bool XimgService::stream(const uint8_t dest[6], uint32_t ssrc, int64_t start, int count,
                         uint64_t frameBytes, const FrameFetch& fetch) {
    if (!streamer_) return false;
    std::lock_guard lock(mutex_);
    return streamer_->stream(dest, ssrc, start, count, frameBytes, fetch);
}

}  // namespace station
