// Files a program finds in a folder that others can write to (a destination's offload
// record, its hash list history) are opened only as what they claim to be: never through
// a symbolic link, never blocking on a pipe or a device, only a regular file, and read
// only up to a size limit, so a planted FIFO, a link to /dev/zero or a huge file gives a
// clear error instead of a hang, a gigabyte read or an abort.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace cine {

// The largest such file read whole: far above what any record or manifest grows to.
constexpr std::size_t kSmallFileLimit = std::size_t{64} << 20;

// Opens path with flags (O_RDONLY, O_RDWR | O_CREAT | O_APPEND, ...) plus O_NOFOLLOW,
// O_NONBLOCK and O_CLOEXEC, and keeps it only when it is a regular file; the descriptor
// is returned blocking again. -1 with error ("PATH: ...") and errno set otherwise.
int open_regular(const std::string& path, int flags, mode_t mode, std::string& error);

enum class SmallFileEnd { Read, Missing, Refused };

// Reads the whole regular file path into bytes. Missing when there is no such file (error
// set all the same); Refused with error for a link, a non-regular file, one larger than
// limit, a read error or too little memory.
SmallFileEnd read_small_file(const std::string& path, std::string& bytes, std::string& error,
                             std::size_t limit = kSmallFileLimit);

}  // namespace cine
