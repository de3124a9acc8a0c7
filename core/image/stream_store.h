// Copies of finished picture bytes to a large picture that bypass the caches: the
// processor writes whole lines without reading them first, and the picture does not push
// the decoder's own working rows out of the caches.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Copies bytes from src (in the cache) to dst with non-temporal stores where dst is
// 16-byte aligned, ordinary ones for the ends. Call stream_fence() before another thread
// may read dst.
inline void stream_store(uint8_t* dst, const uint8_t* src, size_t bytes) {
#if defined(__SSE2__)
    const size_t head = std::min(bytes, (16 - reinterpret_cast<uintptr_t>(dst) % 16) % 16);
    std::memcpy(dst, src, head);
    size_t i = head;
    for (; i + 16 <= bytes; i += 16) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
    }
    std::memcpy(dst + i, src + i, bytes - i);
#else
    std::memcpy(dst, src, bytes);
#endif
}

// Stores one 32-bit value at a 4-byte aligned place with a non-temporal store (the
// processor gathers consecutive ones into whole lines).
inline void stream_store32(uint32_t* at, uint32_t value) {
#if defined(__SSE2__)
    _mm_stream_si32(reinterpret_cast<int*>(at), static_cast<int>(value));
#else
    *at = value;
#endif
}

// Makes the non-temporal stores so far visible before the stores after it.
inline void stream_fence() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}
