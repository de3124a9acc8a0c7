#include "transfer/part_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "transfer/resume_record.h"

namespace {

// NAME.part, then NAME.1.part ... NAME.<kPartNames - 1>.part.
constexpr int kPartNames = 100;

std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A part file left by an earlier run that may be reused: this user's, and nobody else may
// write to it.
bool adoptable(const struct stat& st) {
    return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Makes the folder entry of a renamed file durable. Some file systems cannot sync a
// folder; that is not an error of ours.
bool sync_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS || errno == EBADF;
    ::close(fd);
    return ok;
}

}  // namespace

PartFile::~PartFile() {
    discard();
}

bool PartFile::create() {
    return claimAny(false);
}

bool PartFile::createKeeping() {
    return claimAny(true);
}

bool PartFile::claimAny(bool keepContents) {
    discard();
    heldBefore_ = false;
    notKeptWhy_.clear();
    struct stat st {};
    if (::lstat(final_.c_str(), &st) == 0) {
        // Replacing a link would leave the link's target as it was and the name pointing
        // elsewhere; anything but a plain file is not ours to replace.
        if (!S_ISREG(st.st_mode)) return false;
        finalExisted_ = true;
        finalDev_ = st.st_dev;
        finalIno_ = st.st_ino;
    } else if (errno == ENOENT) {
        finalExisted_ = false;
    } else {
        return false;
    }
    for (int n = 0; n < kPartNames; ++n) {
        const std::string name =
            n == 0 ? final_ + ".part" : final_ + "." + std::to_string(n) + ".part";
        if (claim(name, keepContents)) return true;
    }
    return false;
}

bool PartFile::claim(const std::string& name, bool keepContents) {
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    const bool fresh = fd >= 0;
    if (!fresh) {
        if (errno != EEXIST) return false;
        // Left by another run, or in use by one. O_NOFOLLOW: a link is never opened;
        // O_NONBLOCK: a planted pipe does not hang us.
        fd = ::open(name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
    }
    struct stat held {};
    struct stat named {};
    // The lock tells a running owner from a gone one. After taking it the name must still
    // lead to this file and to it alone: an owner that finished meanwhile has moved or
    // linked it to its final name.
    // A leftover is taken over only when it is ours alone: in a folder others can write to,
    // a part file of another user (or one others may write to) would make the saved take
    // theirs to change afterwards.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) ||
        held.st_nlink != 1 || ::lstat(name.c_str(), &named) != 0 || !same_file(held, named)) {
        ::close(fd);
        return false;
    }
    if (!fresh && !adoptable(held)) {
        // Neither continued nor taken over: the download goes to the next part name.
        if (keepContents) {
            notKeptWhy_ = held.st_uid != ::geteuid() ? "left by another user"
                                                      : "writable by others";
        }
        ::close(fd);
        return false;
    }
    const bool keep = !fresh && keepContents;
    if (!fresh && !keep && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return false;
    }
    if (!fresh) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fd_ = fd;
    path_ = name;
    heldBefore_ = keep;
    return true;
}

bool PartFile::finalUnchanged() const {
    struct stat st {};
    return ::lstat(final_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == finalDev_ &&
           st.st_ino == finalIno_;
}

bool PartFile::moveToFinal() {
    struct stat st {};
    if (finalExisted_ && ::lstat(final_.c_str(), &st) == 0) {
        // The caller chose to replace this file; only it, not one put there since.
        return finalUnchanged() && std::rename(path_.c_str(), final_.c_str()) == 0;
    }
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, final_.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;  // EEXIST: taken
#endif
    // Without an exclusive rename: a hard link fails when the name is taken.
    if (::link(path_.c_str(), final_.c_str()) != 0) return false;
    ::unlink(path_.c_str());
    return true;
}

bool PartFile::commit() {
    if (fd_ < 0) return false;
    if (::fdatasync(fd_) != 0 || !moveToFinal()) return false;
    ::unlink(resume_record_path(path_).c_str());  // nothing left to continue
    path_.clear();  // the part name is gone; nothing for discard() to remove
    const bool synced = sync_folder(folder_of(final_));
    ::close(fd_);  // releases the lock
    fd_ = -1;
    return synced;
}

void PartFile::keep() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}

void PartFile::discard() {
    if (fd_ < 0) return;
    struct stat held {};
    struct stat named {};
    if (!path_.empty() && ::fstat(fd_, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
        same_file(held, named)) {
        ::unlink(path_.c_str());
        ::unlink(resume_record_path(path_).c_str());
    }
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}
