// Watches the system's links and IPv4 addresses and reports the wired ports that are up.
#pragma once

#include <QObject>
#include <QStringList>

class NetworkMonitor : public QObject {
    Q_OBJECT
public:
    explicit NetworkMonitor(QObject* parent = nullptr);
    ~NetworkMonitor() override;

    // Opens the route socket and asks for a first dump; the first pathUpdated follows from
    // the event loop. False (see errorString) when the socket cannot be opened.
    bool start();
    QString errorString() const;

signals:
    // After every change of a link or an IPv4 address (and after the first dump): the
    // names of the wired ports (isWiredInterface) that are up, sorted.
    void pathUpdated(const QStringList& wiredNames);
};
