/*
 * Opens a file with O_NOFOLLOW and O_NONBLOCK, keeps the descriptor only after fstat shows a
 * regular file, then makes it blocking again. read_small_file builds on that open and reads the
 * whole file under a size cap. It sizes the buffer from fstat but keeps reading in 64 KiB steps,
 * up to one byte past the limit, so a file that grows during the read is still caught.
 */
#include "cine/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace cine {

int open_regular(const std::string& path, int flags, mode_t mode, std::string& error) {
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) {
        // Saved because building the message may change errno; ELOOP is what O_NOFOLLOW gives when
        // the last path component is a link.
        const int saved = errno;
        error = path + ": " +
                (saved == ELOOP ? std::string("a symbolic link, not followed")
                                : std::string(std::strerror(saved)));
        // Restored so read_small_file can tell ENOENT (Missing) from other failures.
        errno = saved;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + ": not a regular file";
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

SmallFileEnd read_small_file(const std::string& path, std::string& bytes, std::string& error,
                             std::size_t limit) {
    bytes.clear();
    const int fd = open_regular(path, O_RDONLY, 0, error);
    if (fd < 0) return errno == ENOENT ? SmallFileEnd::Missing : SmallFileEnd::Refused;
    const auto refuse = [&](const std::string& why) {
        error = path + ": " + why;
        bytes.clear();
        bytes.shrink_to_fit();
        ::close(fd);
        return SmallFileEnd::Refused;
    };
    struct stat st {};
    ::fstat(fd, &st);
    // The limit is shown in whole MiB: the default 64 << 20 prints as 64.
    const std::string tooLarge = "larger than " + std::to_string(limit >> 20) + " MiB, not read";
    if (static_cast<uint64_t>(st.st_size) > limit) return refuse(tooLarge);
    try {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        for (;;) {
            // The file may grow while it is read: read on to the limit, not past it.
            if (done == bytes.size()) {
                if (bytes.size() > limit) return refuse(tooLarge);
                // Grows to at most limit + 1 bytes. With limit 100 and a 90-byte file the buffer
                // grows to 101, and a 101st byte read means the file grew past the limit.
                bytes.resize(std::min(limit + 1, bytes.size() + 65536));
            }
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return refuse(std::strerror(errno));
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        if (done > limit) return refuse(tooLarge);
        bytes.resize(done);
    } catch (const std::bad_alloc&) {
        return refuse("not enough memory to read it");
    }
    ::close(fd);
    return SmallFileEnd::Read;
}

}  // namespace cine
