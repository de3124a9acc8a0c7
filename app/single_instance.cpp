#include "single_instance.h"

#include <QDir>
#include <QStandardPaths>

namespace {
QString defaultLockPath() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QDir::tempPath();
    return QDir(dir).filePath(QStringLiteral("reelbay.lock"));
}
}  // namespace

SingleInstance::SingleInstance(const QString& lockPath)
    : path_(lockPath.isEmpty() ? defaultLockPath() : lockPath),
      lock_(std::make_unique<QLockFile>(path_)) {
    // A live holder never goes stale; only a dead process's file is taken over.
    lock_->setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::tryAcquire() {
    if (lock_->isLocked()) return true;
    if (lock_->tryLock(0)) return true;
    // tryLock already removes a file whose owner process is gone; try once more in case
    // it was removed between the two steps.
    if (lock_->error() == QLockFile::LockFailedError) return false;
    return lock_->tryLock(0);
}

bool SingleInstance::isHeld() const {
    return lock_->isLocked();
}

qint64 SingleInstance::holderPid() const {
    qint64 pid = 0;
    QString host, app;
    if (!lock_->getLockInfo(&pid, &host, &app)) return 0;
    return pid;
}
