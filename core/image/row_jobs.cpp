// The row worker pool.
//
// Workers block on a condition variable between calls rather than spinning: on a machine
// whose cores are busy with other work, spinning waiters take the cores away from the
// rows still to be decoded.
#include "image/row_jobs.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Splits a row count into runs of kRowsPerRun rows, which the calling thread and the pool's
// workers claim from one shared atomic counter until every row is taken. run puts the job, the
// count and a quota of helpers in the shared fields under mutex_, raises generation_ to wake
// workers, takes runs itself, then waits on finished_ until active_ is zero. callMutex_ keeps
// calls one at a time, so the shared fields describe a single call.
constexpr int32_t kRowsPerRun = 8;

class RowPool {
  public:
    RowPool() {
        // hardware_concurrency may report 0, so at least 1 is assumed. The caller counts as one
        // thread, so 8 hardware threads give 7 workers.
        const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 1; i < hw; ++i)
            workers_.emplace_back([this] { work(); });
    }
    ~RowPool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under mutex_ so that a worker between checking its wait condition and blocking
            // cannot miss it.
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& w : workers_)
            w.join();
    }

    int capacity() const { return static_cast<int>(workers_.size()) + 1; }

    void run(int32_t count, int threads, const std::function<void(int32_t, int32_t)>& job) {
        std::lock_guard<std::mutex> serial(callMutex_);
        // With threads 4 and capacity 8, 3 helpers are woken.
        const int helpers = std::min(threads, capacity()) - 1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = &job;
            count_ = count;
            next_.store(0);
            helpersWanted_ = helpers;
            active_ = 0;
            ++generation_;
        }
        if (helpers > 0) wake_.notify_all();
        take_runs(job, count);
        std::unique_lock<std::mutex> lock(mutex_);
        // The wait returns only once no worker still holds the pointer to job, which belongs to
        // the caller and ends with this call.
        helpersWanted_ = 0;  // late wakers join no more
        finished_.wait(lock, [&] { return active_ == 0; });
        job_ = nullptr;
    }

  private:
    void take_runs(const std::function<void(int32_t, int32_t)>& job, int32_t count) {
        for (;;) {
            // The counter may run past count. For count 20 the runs are [0,8), [8,16) and [16,20),
            // and the next claim (24) ends the loop.
            const int32_t first = next_.fetch_add(kRowsPerRun);
            if (first >= count) return;
            job(first, std::min(first + kRowsPerRun, count));
        }
    }

    void work() {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock,
                       [&] { return stopping_ || (generation_ != seen && helpersWanted_ > 0); });
            if (stopping_) return;
            // Remembering the generation lets each worker join any one call at most once.
            seen = generation_;
            --helpersWanted_;
            ++active_;
            const auto* job = job_;
            const int32_t count = count_;
            lock.unlock();
            take_runs(*job, count);
            lock.lock();
            if (--active_ == 0) finished_.notify_all();
        }
    }

    std::vector<std::thread> workers_;
    std::mutex callMutex_;  // one call at a time
    std::mutex mutex_;      // guards the fields below
    std::condition_variable wake_, finished_;
    const std::function<void(int32_t, int32_t)>* job_ = nullptr;
    int32_t count_ = 0;
    std::atomic<int32_t> next_{0};
    int helpersWanted_ = 0;
    int active_ = 0;
    uint64_t generation_ = 0;
    bool stopping_ = false;
};

RowPool& pool() {
    static RowPool instance;
    return instance;
}

}  // namespace

void run_row_jobs(int32_t count, int threads,
                  const std::function<void(int32_t first, int32_t last)>& job) {
    if (count <= 0) return;
    RowPool& p = pool();
    const int wanted = threads > 0 ? threads : p.capacity();
    // A count of 8 rows or fewer runs inline on the caller, without the pool.
    if (wanted <= 1 || count <= kRowsPerRun) {
        job(0, count);
        return;
    }
    p.run(count, wanted, job);
}
