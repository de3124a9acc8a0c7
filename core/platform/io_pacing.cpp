/*
 * Holds the process-wide pacer behind an atomic pointer; each report loads it with acquire
 * ordering and, only when one is set, hands it the descriptor and count.
 */
#include "platform/io_pacing.h"

#include <atomic>

namespace {

std::atomic<IoPacer*> g_pacer{nullptr};

}  // namespace

void set_io_pacer(IoPacer* pacer) {
    g_pacer.store(pacer);
}

void pace_write(int fd, uint64_t bytes) {
    if (IoPacer* p = g_pacer.load(std::memory_order_acquire)) p->wrote(fd, bytes);
}

void pace_read(int fd, uint64_t bytes) {
    if (IoPacer* p = g_pacer.load(std::memory_order_acquire)) p->read(fd, bytes);
}

void pace_flush(int fd) {
    if (IoPacer* p = g_pacer.load(std::memory_order_acquire)) p->flushed(fd);
}
