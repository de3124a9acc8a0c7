/*
 * Opens a path read-only and replaces the held descriptor, closing the old one; failure leaves it
 * -1.
 */
#include "cine/file_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

namespace cine {

bool FileDescriptor::openReadOnly(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    reset(fd);
    return fd >= 0;
}

void FileDescriptor::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

}  // namespace cine
