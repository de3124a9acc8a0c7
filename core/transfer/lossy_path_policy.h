// When the raw-Ethernet path stops paying on a lossy link: single-frame retries are made
// only while they are expected to beat reading the same frames over TCP, and the rest of
// a take goes over TCP once whole batches come in slower than TCP alone would have
// brought them. Pure bookkeeping on measured times, so it can be tested on its own.
#pragma once

#include <cstdint>

class LossyPathPolicy {
  public:
    explicit LossyPathPolicy(uint64_t frameBytes) : frameBytes_(frameBytes) {}

    // Whether to make retry pass number `pass` (0 = the first) for the frames still
    // missing. The first pass is made while the raw path is in use; later ones only when
    // TCP is known to be slower than what retries achieved.
    bool retryPays(int pass) const;
    // A retry pass tried `tried` frames in `seconds` and completed `completed` of them.
    void retryPass(int tried, int completed, double seconds);
    // Frames read over TCP: bytes in seconds.
    void tcpRead(uint64_t bytes, double seconds);
    // A batch is in: its bytes and every second spent on it (raw-Ethernet attempts and
    // TCP reads alike). May decide that the rest of the take goes over TCP.
    void batchDone(uint64_t bytes, double seconds);

    bool fastPathWorthIt() const { return !tcpOnly_; }
    bool tcpKnown() const { return tcpSeconds_ > 0 && tcpBytes_ > 0; }
    double tcpSecondsPerByte() const;

  private:
    double tcpSecondsFor(uint64_t bytes) const { return bytes * tcpSecondsPerByte(); }

    uint64_t frameBytes_;
    // TCP: totals of every read.
    uint64_t tcpBytes_ = 0;
    double tcpSeconds_ = 0;
    // Retries: seconds per completed frame, smoothed over passes (negative: none yet).
    double retrySecondsPerFrame_ = -1;
    // Batches slower than TCP in a row, and the time they lost against it.
    int slowBatches_ = 0;
    double lostSeconds_ = 0;
    bool tcpOnly_ = false;
};
