#include "transfer/transfer_state.h"

#include "PhantomBridge.h"

std::atomic<uint8_t> g_cancel{0};
std::atomic<uint8_t> g_lastTransferFast{0};

extern "C" void phantom_cancel_download(void) {
    g_cancel.store(1, std::memory_order_seq_cst);
}
