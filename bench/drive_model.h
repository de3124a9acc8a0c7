// A model of external drives for the offload benchmarks: every file on a modelled device
// (a tmpfs mounted for it) is paced as a drive of a given write and read speed would pace it.
//
// The core reports each write, read and flush of file bytes (platform/io_pacing.h). A drive
// is one queue of work in time: a write of n bytes adds n / write speed to it and returns
// at once, as a write into the page cache does, until the drive is more than dirtyLimit
// bytes behind: then the writer waits, as the kernel's dirty-page throttling makes it. A
// flush waits until the drive has written everything given to it. A read (the read-back)
// goes first: it takes n / read speed of the drive's time, which the queued writes wait
// for, and the reader waits for its bytes (the drive reading ahead while it hashes). So a read-back
// beside a download on the same drive shares that drive's time with the download's writes.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/io_pacing.h"

namespace benchsupport {

class DriveModel : public IoPacer {
  public:
    DriveModel(double writeBytesPerSecond, double readBytesPerSecond, double dirtyLimitBytes)
        : write_(writeBytesPerSecond), read_(readBytesPerSecond), dirty_(dirtyLimitBytes) {}

    // Files on the device holding folder are paced (call before the model is in use).
    void add_drive(const std::string& folder) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0) drives_[st.st_dev] = std::make_unique<Drive>();
    }

    void wrote(int fd, uint64_t bytes) override {
        Drive* d = drive(fd);
        if (!d) return;
        double wait;
        {
            std::lock_guard<std::mutex> lock(d->mutex);
            const double now = seconds();
            d->busyUntil = std::max(now, d->busyUntil) + double(bytes) / write_;
            wait = d->busyUntil - now - dirty_ / write_;
        }
        if (wait > 0) sleep_for(wait);
    }

    void read(int fd, uint64_t bytes) override {
        Drive* d = drive(fd);
        if (!d) return;
        double until;
        {
            std::lock_guard<std::mutex> lock(d->mutex);
            const double now = seconds();
            const double cost = double(bytes) / read_;
            d->busyUntil = std::max(now, d->busyUntil) + cost;
            // The drive reads ahead while the reader hashes: a reader slower than the
            // drive waits for nothing, a faster one for the drive. A stream that was idle
            // starts now.
            if (d->readerUntil < now - 0.05) d->readerUntil = now;
            d->readerUntil = std::max(d->readerUntil + cost, now);
            until = d->readerUntil;
        }
        sleep_until(until);
    }

    void flushed(int fd) override {
        Drive* d = drive(fd);
        if (!d) return;
        double until;
        {
            std::lock_guard<std::mutex> lock(d->mutex);
            until = d->busyUntil;
        }
        sleep_until(until);
    }

    // Waits until every drive has done all it was given.
    void settle() {
        for (auto& [dev, d] : drives_) {
            double until;
            {
                std::lock_guard<std::mutex> lock(d->mutex);
                until = d->busyUntil;
            }
            sleep_until(until);
        }
    }

  private:
    struct Drive {
        std::mutex mutex;
        double busyUntil = 0;    // when the drive has done all it was given
        double readerUntil = 0;  // when the reads asked for so far are done
    };

    static double seconds() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    static void sleep_for(double s) {
        std::this_thread::sleep_for(std::chrono::duration<double>(s));
    }
    static void sleep_until(double t) {
        const double left = t - seconds();
        if (left > 0) sleep_for(left);
    }

    Drive* drive(int fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return nullptr;
        const auto it = drives_.find(st.st_dev);
        return it == drives_.end() ? nullptr : it->second.get();
    }

    double write_, read_, dirty_;
    std::map<dev_t, std::unique_ptr<Drive>> drives_;
};

}  // namespace benchsupport
