// Appends one batch of frames to the file on a thread of its own, so that the next batch
// streams in from the station while this one is written.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class BatchAppender {
  public:
    // Appends count frames, the first of them frame number first, from buffer; false when
    // a frame could not be written.
    using AppendBatch = std::function<bool(uint8_t* buffer, int64_t first, int count)>;

    explicit BatchAppender(AppendBatch append);
    ~BatchAppender();  // waits for the batch in hand
    BatchAppender(const BatchAppender&) = delete;
    BatchAppender& operator=(const BatchAppender&) = delete;

    // Hands over a batch; the buffer must stay untouched until wait() has returned.
    // Only one batch is in hand at a time: call wait() first.
    void submit(uint8_t* buffer, int64_t first, int count);

    // Waits until the batch in hand (if any) is written. False once any batch failed.
    bool wait();

  private:
    void run();

    AppendBatch append_;
    std::mutex mutex_;
    std::condition_variable changed_;
    uint8_t* buffer_ = nullptr;
    int64_t first_ = 0;
    int count_ = 0;
    bool busy_ = false;
    bool failed_ = false;
    bool quit_ = false;
    std::thread thread_;  // last: starts once everything above is set up
};
