/*
 * Turns file system notices about the destination folders and their offload records into one
 * changed signal per burst. Every directory or file notice restarts a single-shot timer. Once it
 * has been quiet for kSettleMs, the timeout watches any folder or record that now exists but is
 * not watched, then emits. setFolders replaces the whole watched set and rescans without emitting.
 */
#include "destination_watch.h"

#include <ReelbayCore.hpp>

#include <QDir>
#include <QFileInfo>

namespace {
// Copies arrive in many writes: one look at the folders once they have been quiet this long.
constexpr int kSettleMs = 300;
}  // namespace

DestinationWatch::DestinationWatch(QObject* parent) : QObject(parent) {
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    connect(&settle_, &QTimer::timeout, this, [this] {
        watchWhatIsThere();
        emit changed();
    });
    // Restarting a running single-shot timer pushes its timeout back, so a stream of writes gives
    // one signal kSettleMs after the last one.
    const auto noticed = [this](const QString&) { settle_.start(); };
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, noticed);
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, noticed);
}

void DestinationWatch::setFolders(const QStringList& folders) {
    if (folders == folders_) return;
    folders_ = folders;
    const QStringList watched = watcher_.files() + watcher_.directories();
    // Qt warns when removePaths is given an empty list, so it is skipped when nothing is watched.
    if (!watched.isEmpty()) watcher_.removePaths(watched);
    // A pending settle is dropped, so a folder change alone sends no changed signal.
    settle_.stop();
    watchWhatIsThere();
}

void DestinationWatch::watchWhatIsThere() {
    const QStringList watched = watcher_.files() + watcher_.directories();
    QStringList add;
    for (const QString& folder : folders_) {
        const QString record =
            QDir(folder).filePath(QString::fromLatin1(reelbay::OffloadRecord::kFileName));
        for (const QString& path : {folder, record})
            if (!watched.contains(path) && QFileInfo::exists(path)) add.append(path);
    }
    if (!add.isEmpty()) watcher_.addPaths(add);
}
