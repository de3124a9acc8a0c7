// Process-wide flags shared by downloads, thumbnails and the player.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<uint8_t> g_cancel;            // 1 = stop requested
extern std::atomic<uint8_t> g_lastTransferFast;  // 1 = last download opened a capture
