// Watches the system's links and IPv4 addresses and reports the wired ports that are up.
#pragma once

#include <QHash>
#include <QObject>
#include <QStringList>

#include <memory>

class QSocketNotifier;

class NetworkMonitor : public QObject {
    Q_OBJECT
public:
    explicit NetworkMonitor(QObject* parent = nullptr);
    ~NetworkMonitor() override;

    // Opens the route socket and asks for a first dump; the first pathUpdated follows from
    // the event loop. False (see errorString) when the socket cannot be opened.
    bool start();
    QString errorString() const;

    // The route socket's receive buffer in bytes (0: the system's default), for a start
    // that follows. A tiny one makes the kernel drop notifications, which the monitor
    // answers with a fresh dump; tests use it to see that happen.
    void setReceiveBufferBytes(int bytes) { receiveBufferBytes_ = bytes; }
    // How many times notifications were lost (ENOBUFS) and the state was dumped afresh.
    int resyncCount() const { return resyncs_; }

signals:
    // After every change of a link or an IPv4 address (and after the first dump): the
    // names of the wired ports (isWiredInterface) that are up, sorted.
    void pathUpdated(const QStringList& wiredNames);

private:
    struct Link {
        QString name;
        unsigned flags = 0;
    };
    bool openSocket();
    void closeSocket();
    bool requestDump();
    void readMessages();
    void resync();
    QStringList wiredUp() const;

    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    QString error_;
    int receiveBufferBytes_ = 0;
    int resyncs_ = 0;
    unsigned sequence_ = 0;
    unsigned dumpSequence_ = 0;
    bool dumping_ = false;
    QHash<int, Link> links_;      // by interface index, as last known
    QHash<int, Link> dumpLinks_;  // collected by the dump in progress
};
