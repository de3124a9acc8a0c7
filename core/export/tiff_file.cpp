/*
 * Routes libtiff's file input and output through static procedures that reach this object via the
 * client handle, so writes go to a descriptor it owns and messages land in error_. The constructor
 * opens the descriptor, then the TIFF handle. close() writes the directory and closes both, while
 * the destructor closes whatever is still open. Bytes registered with copy_from replace the next
 * matching strip write with a kernel-side copy from another file.
 */
#include "export/tiff_file.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// libtiff's handle is the TiffFile itself.
TiffFile* file_of(thandle_t handle) {
    return static_cast<TiffFile*>(handle);
}

}  // namespace

TiffFile::TiffFile(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        fail(std::strerror(errno));
        return;
    }
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    // The handler receives this object, so libtiff errors, including those raised while opening,
    // reach fail.
    TIFFOpenOptionsSetErrorHandlerExtR(options, &TiffFile::on_message, this);
    tif_ = TIFFClientOpenExt(path.c_str(), "w", this, &TiffFile::read_proc, &TiffFile::write_proc,
                             &TiffFile::seek_proc, &TiffFile::close_proc, &TiffFile::size_proc,
                             &TiffFile::map_proc, &TiffFile::unmap_proc, options);
    TIFFOpenOptionsFree(options);
    if (!tif_) fail("cannot be created");
}

TiffFile::~TiffFile() {
    if (tif_) TIFFClose(tif_);
    if (fd_ >= 0) ::close(fd_);
}

tmsize_t TiffFile::read_proc(thandle_t handle, void* data, tmsize_t size) {
    return ::read(file_of(handle)->fd_, data, static_cast<size_t>(size));
}

toff_t TiffFile::seek_proc(thandle_t handle, toff_t offset, int whence) {
    const off_t at = ::lseek(file_of(handle)->fd_, static_cast<off_t>(offset), whence);
    return at < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(at);
}

int TiffFile::close_proc(thandle_t) {
    return 0;  // the descriptor is closed by close() or the destructor
}

toff_t TiffFile::size_proc(thandle_t handle) {
    struct stat st {};
    if (::fstat(file_of(handle)->fd_, &st) != 0) return 0;
    return static_cast<toff_t>(st.st_size);
}

int TiffFile::map_proc(thandle_t, void**, toff_t*) {
    return 0;  // no mapping: libtiff reads through read_proc
}

void TiffFile::unmap_proc(thandle_t, void*, toff_t) {}

int TiffFile::on_message(TIFF*, void* self, const char*, const char* format, va_list ap) {
    auto* file = static_cast<TiffFile*>(self);
    char text[512];
    // Longer messages are cut to what the buffer holds rather than overflowing it.
    std::vsnprintf(text, sizeof text, format, ap);
    file->fail(text);
    return 1;  // handled: libtiff prints nothing
}

tmsize_t TiffFile::write_proc(thandle_t handle, void* data, tmsize_t size) {
    TiffFile* file = file_of(handle);
    if (size < 0) return -1;
    // A write is redirected only when both its pointer and its length match the registered marker,
    // and clearing marker first means it is used at most once.
    if (file->source_.marker && data == file->source_.marker &&
        static_cast<uint64_t>(size) == file->source_.size) {
        file->source_.marker = nullptr;
        return file->copy_source(size) ? size : -1;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    tmsize_t done = 0;
    while (done < size) {
        // The loop is needed because write may store fewer bytes than asked. A zero return is
        // reported as ENOSPC, and on failure the count done so far is returned, which libtiff sees
        // as a short write.
        const ssize_t n = ::write(file->fd_, bytes + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            file->fail(std::string("cannot write: ") + std::strerror(n < 0 ? errno : ENOSPC));
            return done;
        }
        done += n;
    }
    return done;
}

bool TiffFile::copy_source(tmsize_t size) {
    loff_t from = static_cast<loff_t>(source_.offset);
    uint64_t left = static_cast<uint64_t>(size);
    bool tryRange = true;
    while (left > 0) {
        ssize_t n = -1;
        if (tryRange) {
            n = ::copy_file_range(source_.fd, &from, fd_, nullptr, left, 0);
            // On EINTR, tryRange stays on and the retry below runs. Any other error switches to
            // sendfile for the rest, resuming at from, which copy_file_range has already advanced
            // past what it copied.
            if (n < 0 && errno != EINTR) {
                tryRange = false;  // across file systems, or not offered here
                continue;
            }
        } else {
            off_t at = static_cast<off_t>(from);
            n = ::sendfile(fd_, source_.fd, &at, left);
            if (n > 0) from = static_cast<loff_t>(at);
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            fail(std::string("cannot copy the frame: ") + std::strerror(errno));
            return false;
        }
        // A zero return means the source holds fewer than size bytes past offset.
        if (n == 0) {
            fail("the frame ends early: the source file was cut short");
            return false;
        }
        left -= static_cast<uint64_t>(n);
    }
    return true;
}

void TiffFile::fail(const std::string& what) {
    // Only the first error is kept, prefixed with the path, and later ones are dropped.
    if (error_.empty()) error_ = path_ + ": " + what;
}

bool TiffFile::close() {
    if (!tif_) return false;
    // Our write procedure reports every short write, so a full disk shows up here or in the
    // strip writes before.
    if (!TIFFWriteDirectory(tif_)) fail("cannot write the directory");
    TIFFClose(tif_);
    tif_ = nullptr;
    // close itself can report a delayed write error, so its result counts too.
    if (::close(fd_) != 0) fail(std::string("cannot close: ") + std::strerror(errno));
    fd_ = -1;
    return error_.empty();
}
