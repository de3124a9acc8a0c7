/*
 * Finds the machine's wired Ethernet ports and gives each a readable label. When the
 * interface-list environment variable is set, its names are taken as they stand, kept only if the
 * kernel knows them. Otherwise every entry under /sys/class/net is tested: it needs a device link
 * and Ethernet framing, and must have no wireless marker. The names are sorted, and each is
 * labelled from the udev hardware database or falls back to "Ethernet (name)". isWiredInterface
 * applies the same choice to one name.
 */
#include "platform/wired_interfaces.h"

#include <net/if.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <optional>

namespace {

constexpr const char* kSysClassNet = "/sys/class/net/";

// REELBAY_INTERFACES: names separated by commas or blanks; absent when unset.
std::optional<QStringList> configured_interfaces() {
    // Set but empty or blank yields an empty list, which means no ports at all rather than falling
    // back to the sysfs scan.
    if (!qEnvironmentVariableIsSet("REELBAY_INTERFACES")) return std::nullopt;
    const QString text = qEnvironmentVariable("REELBAY_INTERFACES");
    // Runs of commas and whitespace are one separator, so "eth0, eth1  eth2" gives three names.
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    return text.split(separators, Qt::SkipEmptyParts);
}

bool exists(const QString& name) {
    const QByteArray n = name.toLocal8Bit();
    // A name needs room for its terminating NUL within IFNAMSIZ; if_nametoindex returns 0 for a
    // name the kernel does not know.
    return n.size() < IFNAMSIZ && if_nametoindex(n.constData()) != 0;
}

// A physical Ethernet port: a device behind it, Ethernet framing, not a wireless one.
bool is_physical_ethernet(const QString& name) {
    // Rejects names that could leave the sysfs directory or point at hidden entries, because the
    // name is joined into a path.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        return false;
    const QString base = QLatin1String(kSysClassNet) + name;
    if (!QFileInfo::exists(base + QStringLiteral("/device"))) return false;
    if (QFileInfo::exists(base + QStringLiteral("/wireless")) ||
        QFileInfo::exists(base + QStringLiteral("/phy80211")))
        return false;
    QFile type(base + QStringLiteral("/type"));
    return type.open(QIODevice::ReadOnly) && type.readAll().trimmed() == "1";  // ARPHRD_ETHER
}

// The device's readable name from the udev hardware database, empty when it has none.
QString hardware_name(const QString& name) {
    // The udev data file is keyed by "n" plus the interface index, not by the name.
    const unsigned index = if_nametoindex(name.toLocal8Bit().constData());
    if (index == 0) return {};
    QFile data(QStringLiteral("/run/udev/data/n%1").arg(index));
    if (!data.open(QIODevice::ReadOnly)) return {};
    QString vendor, model;
    for (const QByteArray& line : data.readAll().split('\n')) {
        // The 26 and 25 passed to mid are the lengths of the two prefixes, so only the values
        // remain.
        if (line.startsWith("E:ID_VENDOR_FROM_DATABASE="))
            vendor = QString::fromUtf8(line.mid(26)).trimmed();
        else if (line.startsWith("E:ID_MODEL_FROM_DATABASE="))
            model = QString::fromUtf8(line.mid(25)).trimmed();
    }
    if (model.isEmpty()) return {};
    // Avoids doubling the vendor: vendor "Intel" with model "Intel X550" gives "Intel X550", while
    // model "X550" gives "Intel X550".
    if (vendor.isEmpty() || model.startsWith(vendor)) return model;
    return vendor + QLatin1Char(' ') + model;
}

WiredInterface describe(const QString& name) {
    QString port = hardware_name(name);
    if (port.isEmpty()) port = QStringLiteral("Ethernet (%1)").arg(name);
    return {name, port};
}

}  // namespace

// Configured names are deduplicated. Scanned names cannot repeat, because directory entries are
// unique.
QList<WiredInterface> wiredInterfaces() {
    QStringList names;
    if (const auto configured = configured_interfaces()) {
        for (const QString& name : *configured)
            if (exists(name) && !names.contains(name)) names.append(name);
    } else {
        const QStringList all =
            QDir(QLatin1String(kSysClassNet)).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
        for (const QString& name : all)
            if (is_physical_ethernet(name)) names.append(name);
    }
    // The configured order is not kept; the list always comes out sorted by name.
    names.sort();
    QList<WiredInterface> out;
    out.reserve(names.size());
    for (const QString& name : names) out.append(describe(name));
    return out;
}

bool isWiredInterface(const QString& name) {
    // Checks the raw configured list, so a name listed twice still counts. No kind test is made,
    // which means a bridge or wireless link is accepted if it is named.
    if (const auto configured = configured_interfaces())
        return configured->contains(name) && exists(name);
    return is_physical_ethernet(name);
}
