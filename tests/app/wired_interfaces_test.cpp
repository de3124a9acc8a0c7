// Which ports count as wired: the sysfs rule, and REELBAY_INTERFACES confining the
// application to named ports whatever their kind.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "platform/wired_interfaces.h"

namespace {

// Saves REELBAY_INTERFACES before each test and restores or unsets it afterwards, because the
// tests set and clear this process-wide variable.
class WiredInterfaces : public ::testing::Test {
  protected:
    void SetUp() override {
        // Presence is kept apart from the value, since an empty variable and an unset one select
        // different ports.
        hadVariable_ = qEnvironmentVariableIsSet("REELBAY_INTERFACES");
        saved_ = qgetenv("REELBAY_INTERFACES");
    }
    void TearDown() override {
        if (hadVariable_)
            qputenv("REELBAY_INTERFACES", saved_);
        else
            qunsetenv("REELBAY_INTERFACES");
    }
    bool hadVariable_ = false;
    QByteArray saved_;
};

TEST_F(WiredInterfaces, TheVariableNamesExactlyThePortsThatExist) {
    struct Case {
        const char* value;
        QStringList expected;
    };
    // Covers a single port, unknown names and a repeat with mixed comma and space separators, only
    // a missing name, and an empty value.
    const QList<Case> cases = {
        {"lo", {QStringLiteral("lo")}},
        {"nosuch0, lo lo", {QStringLiteral("lo")}},  // missing ports and repeats drop out
        {"nosuch0", {}},
        {"", {}},  // set but empty: no port at all, not every port
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        qputenv("REELBAY_INTERFACES", c.value);
        QStringList names;
        for (const WiredInterface& w : wiredInterfaces()) {
            names.append(w.bsdName);
            // Each listed port is named after its interface, e.g. lo becomes "Ethernet (lo)".
            EXPECT_EQ(w.portName, QStringLiteral("Ethernet (%1)").arg(w.bsdName));
            EXPECT_TRUE(isWiredInterface(w.bsdName));
        }
        EXPECT_EQ(names, c.expected);
        // A port that does not exist is refused whatever the variable names.
        EXPECT_FALSE(isWiredInterface(QStringLiteral("nosuch0")));
    }
}

TEST_F(WiredInterfaces, WithoutTheVariableOnlyPhysicalEthernetPorts) {
    qunsetenv("REELBAY_INTERFACES");
    EXPECT_FALSE(isWiredInterface(QStringLiteral("lo")));
    EXPECT_FALSE(isWiredInterface(QStringLiteral("nosuch0")));
    // A name with a path part is expected to be refused, so it cannot point outside
    // /sys/class/net.
    EXPECT_FALSE(isWiredInterface(QStringLiteral("../lo")));
    const QList<WiredInterface> ports = wiredInterfaces();
    QStringList names;
    for (const WiredInterface& w : ports) {
        names.append(w.bsdName);
        // The rule being checked: a listed port has a device entry and no wireless entry under
        // /sys/class/net.
        const QString base = QStringLiteral("/sys/class/net/") + w.bsdName;
        EXPECT_TRUE(QFileInfo::exists(base + QStringLiteral("/device"))) << w.bsdName.toStdString();
        EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("/wireless")))
            << w.bsdName.toStdString();
        EXPECT_FALSE(w.portName.isEmpty());
    }
    QStringList sorted = names;
    sorted.sort();
    // The list must come back sorted by interface name.
    EXPECT_EQ(names, sorted);
    // Every port the rule accepts is listed, and nothing else.
    for (const QString& name : QDir(QStringLiteral("/sys/class/net"))
                                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System))
        EXPECT_EQ(isWiredInterface(name), names.contains(name)) << name.toStdString();
}

}  // namespace
