// Tells when what the destination folders hold may have changed under the application: a
// copy deleted, renamed or added by another program, or the offload record edited or
// removed. Watches each folder and its offload record, and reports a burst of changes once.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QStringList>
#include <QTimer>

class DestinationWatch : public QObject {
    Q_OBJECT

  public:
    explicit DestinationWatch(QObject* parent = nullptr);

    // The folders to watch (those before are no longer watched).
    void setFolders(const QStringList& folders);

  signals:
    // Something in a watched folder changed; sent once after a burst settles.
    void changed();

  private:
    // Adds the folders and their records that exist and are not watched yet (a record
    // written for the first time, or written anew by replacing it, is watched again).
    void watchWhatIsThere();

    QFileSystemWatcher watcher_;
    QStringList folders_;
    QTimer settle_;
};
