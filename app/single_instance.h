// Refuses a second Reelbay process: the camera lock inside the core only covers one process.
#pragma once

#include <QLockFile>
#include <QString>
#include <memory>

class SingleInstance {
  public:
    // LOCKPATH empty: "reelbay.lock" in the user's runtime folder (or the temporary folder).
    explicit SingleInstance(const QString& lockPath = {});
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when this process now holds the lock (a lock left by a dead process is taken
    // over). False while another live Reelbay holds it.
    bool tryAcquire();
    bool isHeld() const;
    QString lockPath() const { return path_; }
    // Process id of the instance holding the lock, 0 when unknown.
    qint64 holderPid() const;

  private:
    QString path_;
    std::unique_ptr<QLockFile> lock_;
};
