// The machine's wired Ethernet ports, as the connection manager sees them.
#pragma once

#include <QList>
#include <QString>

struct WiredInterface {
    QString bsdName;  // kernel interface name, e.g. "enp3s0"
    QString portName; // readable port name, e.g. "Intel X550 10GbE" or "Ethernet (enp3s0)"
    bool operator==(const WiredInterface&) const = default;
};

// Physical Ethernet ports (a `device` entry in sysfs and no `wireless` one: no bridges,
// veth or container links), in name order. When REELBAY_INTERFACES is set, exactly the
// ports it names that exist, whatever their kind. Safe on any thread.
QList<WiredInterface> wiredInterfaces();

// True when NAME counts as a wired port by the rule above.
bool isWiredInterface(const QString& name);
