#include "transfer/readback.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/io_pacing.h"

namespace {

std::atomic<StorageFaultHook> g_faultHook{nullptr};

// Writes the file's dirty pages out and waits for them, step by step where the system can,
// asking stop in between: one fdatasync of a just-written take can take seconds on a slow
// drive and cannot be cut short. False with stopped set, or with error set.
bool flush(int fd, const std::string& path, const ReadBackStop& stop, bool& stopped,
           std::string& error) {
    stopped = false;
    const auto fail = [&] {
        error = path + ": " + std::strerror(errno);
        return false;
    };
#ifdef __linux__
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail();
    // The next step's write-back is started before this step's is waited for, so the
    // drive never idles between steps.
    constexpr off_t kStep = 64 * 1024 * 1024;
    const auto sync = [&](off_t at, unsigned flags) {
        return ::sync_file_range(fd, at, std::min<off_t>(kStep, st.st_size - at), flags) == 0;
    };
    constexpr unsigned kWriteAndWait =
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    for (off_t at = 0; at < st.st_size; at += kStep) {
        if (stop && stop()) {
            stopped = true;
            return false;
        }
        const off_t next = at + kStep;
        if ((next >= st.st_size || sync(next, SYNC_FILE_RANGE_WRITE)) && sync(at, kWriteAndWait))
            continue;
        // A filesystem without ranged flushes is left to fdatasync; a write error is the
        // file's, and reported once: here.
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail();
        break;
    }
#endif
    if (stop && stop()) {
        stopped = true;
        return false;
    }
    // The steps leave the drive's own cache and the file's size to this; it only waits
    // for what they did not write.
    if (::fdatasync(fd) != 0) return fail();
    pace_flush(fd);
    return true;
}

}  // namespace

void set_storage_fault_hook(StorageFaultHook hook) {
    g_faultHook.store(hook);
}

cine::FileHashEnd read_back(int fd, const std::string& path, cine::HashKind kind,
                            const ReadBackStop& stop, std::string& hex, std::string& error,
                            const ReadBackProgress& progress) {
    if (progress) progress(0.0f, 0.0f);
    bool stopped = false;
    if (!flush(fd, path, stop, stopped, error))
        return stopped ? cine::FileHashEnd::Stopped : cine::FileHashEnd::Failed;
    if (const StorageFaultHook hook = g_faultHook.load()) hook(path.c_str());
    cine::FileReadOptions options;
    options.dropCache = true;
    options.stop = stop;

    // Only the reads are measured: the flush's length depends on how much the system still
    // held unwritten, which no bar can know ahead. One report per 100 ms keeps a fast drive
    // (a 4 MiB read every few milliseconds) from flooding whoever draws it.
    using Clock = std::chrono::steady_clock;
    struct stat st {};
    const uint64_t size = ::fstat(fd, &st) == 0 && st.st_size > 0 ? uint64_t(st.st_size) : 0;
    const Clock::time_point start = Clock::now();
    Clock::time_point lastReport = start;
    const auto speed = [&](uint64_t bytes, Clock::time_point now) {
        const double seconds = std::chrono::duration<double>(now - start).count();
        return seconds > 0 ? float(double(bytes) / 1048576.0 / seconds) : 0.0f;
    };
    if (progress && size > 0) {
        options.read = [&](uint64_t bytesRead) {
            const Clock::time_point now = Clock::now();
            if (now - lastReport < std::chrono::milliseconds(100) || bytesRead >= size) return;
            lastReport = now;
            progress(float(double(bytesRead) / double(size)), speed(bytesRead, now));
        };
    }
    const cine::FileHashEnd end = cine::hash_file(path, kind, options, hex, error);
    if (progress && end == cine::FileHashEnd::Done) progress(1.0f, speed(size, Clock::now()));
    return end;
}
