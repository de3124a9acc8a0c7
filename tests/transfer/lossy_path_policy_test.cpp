// When retries and the raw path stop paying against TCP, from measured times alone.
#include <gtest/gtest.h>

#include <functional>

#include "transfer/lossy_path_policy.h"

namespace {

// Frame size in bytes; a batch is 16 frames, 20,480,000 bytes, the amount every batchDone call
// below reports.
constexpr uint64_t kFrame = 1280000;
constexpr uint64_t kBatch = 16 * kFrame;

// TCP at the given MB/s, measured on one frame.
void tcp_at(LossyPathPolicy& p, double mbps) {
    // Reports one frame read over TCP, taking bytes / (MB/s * 10^6) seconds: at 17 MB/s that is
    // 1,280,000 / 17e6 ≈ 0.075 s, at 100 MB/s 0.0128 s.
    p.tcpRead(kFrame, kFrame / (mbps * 1e6));
}

// Every case starts from a fresh policy, so only its own history counts; retry cost is weighed per
// completed frame, e.g. 0.05 s over 11 frames ≈ 4.5 ms against 75 ms a frame over TCP.
TEST(LossyPathPolicy, RetriesOnlyWhileTheyBeatTcp) {
    const struct {
        const char* name;
        std::function<void(LossyPathPolicy&)> history;
        bool firstPass, laterPass;
    } cases[] = {
        {"nothing known: one pass, then TCP", [](auto&) {}, true, false},
        {"TCP unknown, retries measured: still one pass only",
         [](auto& p) { p.retryPass(10, 10, 0.02); }, true, false},
        {"TCP known, retries not yet measured: one pass", [](auto& p) { tcp_at(p, 17); }, true,
         false},
        {"retries far cheaper than slow TCP: further passes too",
         [](auto& p) {
             tcp_at(p, 17);              // 75 ms a frame
             p.retryPass(12, 11, 0.05);  // under 5 ms a frame
         },
         true, true},
        {"retries dearer than fast TCP: the first pass only",
         [](auto& p) {
             tcp_at(p, 1000);           // 1.3 ms a frame
             p.retryPass(12, 3, 0.06);  // 20 ms a completed frame
         },
         true, false},
        {"a pass that completed nothing counts its whole time",
         [](auto& p) {
             tcp_at(p, 100);             // 12.8 ms a frame
             p.retryPass(16, 0, 0.032);  // 2 ms a try, nothing completed: 32 ms
         },
         true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LossyPathPolicy p(kFrame);
        c.history(p);
        EXPECT_EQ(p.retryPays(0), c.firstPass);
        EXPECT_EQ(p.retryPays(1), c.laterPass);
        EXPECT_EQ(p.retryPays(2), c.laterPass);
        // No batch is reported in these cases, so the raw path stays worth trying whatever the
        // retry history says.
        EXPECT_TRUE(p.fastPathWorthIt());
    }
}

TEST(LossyPathPolicy, TheRestOfTheTakeGoesOverTcpWhenBatchesLoseAgainstIt) {
    // TCP at 100 MB/s: a batch takes 0.2048 s over TCP alone.
    constexpr double kTcpBatch = kBatch / 100e6;
    const struct {
        const char* name;
        std::vector<double> batchSeconds;  // in order
        bool tcpOnly;
    } cases[] = {
        {"faster than TCP", {0.05, 0.06, 0.05, 0.07}, false},
        {"one batch a little slower (a burst), the others fast",
         {0.05, kTcpBatch * 1.2, 0.05},
         false},
        {"slow batches, but never two in a row",
         {kTcpBatch * 1.2, 0.05, kTcpBatch * 1.2, 0.05},
         false},
        {"two slow batches in a row", {0.05, kTcpBatch * 1.1, kTcpBatch * 1.1}, true},
        {"one batch that lost half a TCP batch", {0.05, kTcpBatch * 1.6}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LossyPathPolicy p(kFrame);
        tcp_at(p, 100);
        for (const double s : c.batchSeconds)
            p.batchDone(kBatch, s);
        EXPECT_EQ(p.fastPathWorthIt(), !c.tcpOnly);
        // Once the rest of the take goes over TCP, not even a first retry pass is allowed.
        if (c.tcpOnly) {
            EXPECT_FALSE(p.retryPays(0));
        }
    }

    SCOPED_TRACE("without a TCP measurement nothing is judged");
    // Batches of 10 s, about 50 times a TCP batch, still change nothing while TCP was never
    // measured.
    LossyPathPolicy p(kFrame);
    for (int i = 0; i < 10; ++i)
        p.batchDone(kBatch, 10.0);
    EXPECT_TRUE(p.fastPathWorthIt());
}

}  // namespace
