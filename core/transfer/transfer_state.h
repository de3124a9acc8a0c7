// Process-wide flags shared by downloads, thumbnails and the player.
#pragma once

#include <atomic>
#include <cstdint>

// 1 = a stop applies to the operation holding the camera lock. Raised by every stop
// request; set afresh by each operation right after it takes the lock (see
// claim_stop_flag), so a stop never outlives the operation it reached.
extern std::atomic<uint8_t> g_cancel;
extern std::atomic<uint8_t> g_lastTransferFast;  // 1 = last download opened a capture

// Stop requests are counted. A download is stopped by every request counted after its
// ticket; the ticket is the count of requests already settled when the download was
// called, so a stop that arrived while no download was running reaches the next one.
extern std::atomic<uint64_t> g_stopRequests;
extern std::atomic<uint64_t> g_stopsSettled;

uint64_t stop_ticket();
bool stop_requested_since(uint64_t ticket);
// Requests up to the count seen now will not stop any later download.
void settle_stop_requests();
// Right after taking the camera lock: g_cancel = 1 exactly when a request since ticket
// applies; operations that are not downloads pass no ticket and start with g_cancel = 0.
void claim_stop_flag(const uint64_t* ticket);
