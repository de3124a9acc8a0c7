/*
 * A single worker thread takes one batch at a time under mutex_. busy_ marks a batch that has been
 * handed over and not yet written. The one condition variable wakes both sides on every change.
 * submit and the destructor first wait for busy_ to clear, so a batch in hand is never overwritten
 * or abandoned.
 */
#include "transfer/batch_appender.h"

#include <utility>

BatchAppender::BatchAppender(AppendBatch append)
    : append_(std::move(append)), thread_([this] { run(); }) {}

BatchAppender::~BatchAppender() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !busy_; });
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void BatchAppender::submit(uint8_t* buffer, int64_t first, int count) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !busy_; });
        buffer_ = buffer;
        first_ = first;
        count_ = count;
        busy_ = true;
    }
    changed_.notify_all();
}

bool BatchAppender::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    return !failed_;
}

void BatchAppender::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return busy_ || quit_; });
        if (!busy_) return;  // quit with nothing in hand
        uint8_t* buffer = buffer_;
        const int64_t first = first_;
        const int count = count_;
        // Once a write has failed, later batches are marked done without calling append_.
        const bool skip = failed_;  // after a failed write the file is lost anyway
        // The lock is released during the append, so wait() and submit() can take the mutex and
        // sleep on the condition variable meanwhile.
        lock.unlock();
        const bool ok = skip || append_(buffer, first, count);
        lock.lock();
        if (!ok) failed_ = true;
        busy_ = false;
        changed_.notify_all();
    }
}
