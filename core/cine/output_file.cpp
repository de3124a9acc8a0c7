/*
 * Writes a file forward through a heap buffer, always at explicit offsets with pwrite and pwritev,
 * never through the descriptor's own file position. Small appends are copied into the buffer; a
 * large one goes out together with the buffered bytes in one gathered write, and written_ plus
 * used_ gives the append position. writeAt and mapNext first send out the buffered bytes, so
 * nothing buffered lands after bytes written around it. mapNext grows the file and maps the next
 * range; the caller fills it and passes it to commitMapped, which moves the append position. Once
 * an append fails, failed_ stays set until close, create or adopt, and every later write, map or
 * commit is refused.
 */
#include "cine/output_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/io_pacing.h"

namespace cine {
namespace {

// Pieces at least this large skip the buffer.
constexpr std::size_t kDirectWrite = 64 * 1024;

}  // namespace

OutputFile::~OutputFile() {
    close();
}

bool OutputFile::create(const std::string& path, std::size_t bufferSize) {
    close();
    try {
        // The buffer is allocated before the file is opened, so running out of memory returns
        // false without creating or truncating anything.
        buffer_ = std::make_unique_for_overwrite<uint8_t[]>(bufferSize);
    } catch (const std::bad_alloc&) {
        return false;
    }
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        buffer_.reset();
        return false;
    }
    capacity_ = bufferSize;
    used_ = 0;
    written_ = 0;
    mappedEnd_ = 0;
    failed_ = false;
    return true;
}

bool OutputFile::adopt(int fd, std::size_t bufferSize) {
    close();
    // Past this check every failure closes fd, so the caller never keeps a descriptor it handed
    // over.
    if (fd < 0) return false;
    try {
        buffer_ = std::make_unique_for_overwrite<uint8_t[]>(bufferSize);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    capacity_ = bufferSize;
    used_ = 0;
    written_ = 0;
    failed_ = false;
    return true;
}

// Writes the buffered bytes followed by data[0, length) at the append position.
bool OutputFile::flushWith(const void* data, std::size_t length) {
    // Example: with 100 bytes buffered and 70000 passed, a first pwritev returning 50 leaves part
    // 0 at its last 50 bytes; a second returning 40000 finishes part 0 and leaves part 1 starting
    // 39950 bytes in.
    iovec parts[2] = {{buffer_.get(), used_}, {const_cast<void*>(data), length}};
    iovec* part = parts;
    int count = length > 0 ? 2 : 1;
    // Empty leading parts are dropped; with nothing buffered and no data, nothing is written and
    // the call still succeeds.
    while (count > 0 && part->iov_len == 0)
        ++part, --count;
    while (count > 0) {
        const ssize_t n = ::pwritev(fd_, part, count, static_cast<off_t>(written_));
        if (n < 0 && errno == EINTR) continue;
        // A return of zero also counts as failure, so a write that makes no progress cannot loop
        // forever; failed_ then blocks later appends because written_ no longer matches the file.
        if (n <= 0) {
            failed_ = true;
            return false;
        }
        pace_write(fd_, static_cast<uint64_t>(n));
        auto left = static_cast<std::size_t>(n);
        written_ += left;
        while (count > 0 && left >= part->iov_len)
            left -= part->iov_len, ++part, --count;
        if (count > 0) {
            part->iov_base = static_cast<uint8_t*>(part->iov_base) + left;
            part->iov_len -= left;
        }
    }
    used_ = 0;
    return true;
}

bool OutputFile::write(const void* data, std::size_t length) {
    if (fd_ < 0 || failed_) return false;
    if (length == 0) return true;
    // Example with a 1 MiB buffer: 1000 bytes with room left are copied; 1000 bytes without room
    // flush the buffer and start it afresh; 64 KiB or more go straight out with the buffered
    // bytes.
    if (length < kDirectWrite && length <= capacity_ - used_) {
        std::memcpy(buffer_.get() + used_, data, length);
        used_ += length;
        return true;
    }
    if (length < kDirectWrite) {
        if (!flushWith(nullptr, 0)) return false;
        std::memcpy(buffer_.get(), data, length);
        used_ = length;
        return true;
    }
    return flushWith(data, length);
}

bool OutputFile::writeAt(uint64_t offset, const void* data, std::size_t length) {
    // The buffered bytes go out first so they reach the file before this overwrite, keeping the
    // file's content in call order.
    if (fd_ < 0 || failed_ || (used_ > 0 && !flushWith(nullptr, 0))) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const ssize_t n = ::pwrite(fd_, p, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        pace_write(fd_, static_cast<uint64_t>(n));
        p += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

uint8_t* OutputFile::mapNext(std::size_t length) {
    if (fd_ < 0 || failed_ || length == 0 || (used_ > 0 && !flushWith(nullptr, 0))) return nullptr;
    // Batches may be mapped ahead of the one being committed.
    const uint64_t offset = std::max(written_, mappedEnd_);
    const long page = sysconf(_SC_PAGESIZE);
    // mmap needs a page-aligned file offset. Example with 4096-byte pages, offset 10500 and length
    // 1000: start 8192, end 11500, 3308 bytes mapped, pointer returned 2308 bytes in.
    const uint64_t start = offset / page * page;
    const uint64_t end = offset + length;
    struct stat st {};
    if (fstat(fd_, &st) != 0) return nullptr;
    // The file is only grown, never shrunk, so batches already mapped further ahead keep their
    // backing.
    if (static_cast<uint64_t>(st.st_size) < end && ftruncate(fd_, static_cast<off_t>(end)) != 0) {
        return nullptr;
    }
    void* map = mmap(nullptr, end - start, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                     static_cast<off_t>(start));
    if (map == MAP_FAILED) return nullptr;
#ifdef MADV_POPULATE_WRITE
    // The pages are made now, in one call, not one fault at a time as packets land.
    madvise(map, end - start, MADV_POPULATE_WRITE);
#endif
    mappedEnd_ = end;
    return static_cast<uint8_t*>(map) + (offset - start);
}

bool OutputFile::commitMapped(uint8_t* mapped, std::size_t length) {
    if (fd_ < 0 || failed_ || !mapped) return false;
    unmap(mapped, length);
    // Nothing checks that mapped lies at written_, so batches must come back in the order mapNext
    // handed them out.
    written_ += length;
    return true;
}

void OutputFile::unmap(uint8_t* mapped, std::size_t length) {
    if (!mapped) return;
    // The mapping starts at the page that holds its first byte.
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto address = reinterpret_cast<uintptr_t>(mapped);
    // Rounds down as mapNext did, so the unmapped range covers the whole mapping.
    const uintptr_t start = address / page * page;
    munmap(reinterpret_cast<void*>(start), address + length - start);
}

bool OutputFile::close() {
    if (fd_ < 0) return false;
    // The buffer is written out only if no append failed; after a failure the file is still closed
    // but false is returned.
    const bool flushed = !failed_ && (used_ == 0 || flushWith(nullptr, 0));
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    buffer_.reset();
    capacity_ = used_ = 0;
    written_ = 0;
    mappedEnd_ = 0;
    failed_ = false;
    return flushed && closed;
}

}  // namespace cine
