#include "transfer/transfer_state.h"

#include "PhantomBridge.h"

std::atomic<uint8_t> g_cancel{0};
std::atomic<uint8_t> g_lastTransferFast{0};
std::atomic<uint64_t> g_stopRequests{0};
std::atomic<uint64_t> g_stopsSettled{0};

static_assert(std::atomic<uint64_t>::is_always_lock_free &&
                  std::atomic<uint8_t>::is_always_lock_free,
              "phantom_cancel_download must stay usable from a signal handler");

uint64_t stop_ticket() {
    return g_stopsSettled.load(std::memory_order_seq_cst);
}

bool stop_requested_since(uint64_t ticket) {
    return g_stopRequests.load(std::memory_order_seq_cst) > ticket;
}

void settle_stop_requests() {
    const uint64_t seen = g_stopRequests.load(std::memory_order_seq_cst);
    uint64_t settled = g_stopsSettled.load(std::memory_order_seq_cst);
    while (settled < seen && !g_stopsSettled.compare_exchange_weak(settled, seen)) {
    }
}

void claim_stop_flag(const uint64_t* ticket) {
    // Cleared first, then raised again if a request since the ticket is already counted:
    // a request racing with this sees its own raise land after the clear, or is counted
    // before the check.
    g_cancel.store(0, std::memory_order_seq_cst);
    if (ticket != nullptr && stop_requested_since(*ticket)) {
        g_cancel.store(1, std::memory_order_seq_cst);
    }
}

extern "C" void phantom_cancel_download(void) {
    // Two lock-free atomic operations: safe from any thread and from a signal handler.
    g_stopRequests.fetch_add(1, std::memory_order_seq_cst);
    g_cancel.store(1, std::memory_order_seq_cst);
}

extern "C" void phantom_forget_stop_requests(void) {
    settle_stop_requests();
}
