/*
 * Sends desktop notifications over D-Bus without blocking. notify() first asks the server for its
 * capabilities when a report path is given, then send() calls Notify and keeps the returned id
 * with its report path. The server's ActionInvoked signal, subscribed in the constructor, then
 * reaches onActionInvoked, which turns a matching id into openReportRequested. Every error goes
 * through fail(), which logs only the first.
 */
#include "desktop_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QPointer>
#include <QVariantMap>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// Pressing the notification itself runs the default action.
const QString kOpenAction = QStringLiteral("default");
// Each asynchronous call waits at most 15 seconds, after which its watcher finishes with an error
// that reaches fail().
constexpr int kTimeoutMs = 15000;
}  // namespace

DesktopNotifier::DesktopNotifier(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), bus_(bus) {
    // This subscription receives ActionInvoked for any notification on the bus, so onActionInvoked
    // must filter by id.
    bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(onActionInvoked(uint, QString)));
}

void DesktopNotifier::notify(const QString& title, const QString& body, const QString& reportPath) {
    if (!bus_.isConnected()) return fail(QStringLiteral("no session bus"));
    // Without a report there is no action to offer, so the capability query is skipped.
    if (reportPath.isEmpty()) return send(title, body, reportPath, false);
    // The action is offered only where the server says it shows actions.
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(ask, kTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, title, body, reportPath](QDBusPendingCallWatcher* w) {
                // The watcher is still in use inside this slot, so it is deleted only once control
                // returns to the event loop.
                w->deleteLater();
                const QDBusPendingReply<QStringList> reply = *w;
                if (reply.isError()) return fail(reply.error().message());
                send(title, body, reportPath, reply.value().contains(QStringLiteral("actions")));
            });
}

void DesktopNotifier::send(const QString& title, const QString& body, const QString& reportPath,
                           bool actions) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                       QStringLiteral("Notify"));
    const QStringList actionList =
        actions ? QStringList{kOpenAction, QStringLiteral("Open report")} : QStringList{};
    // Notify's arguments in order: application name, replaces-id 0 (a new notification), icon,
    // summary, body, action key/label pairs, hints, and expire timeout -1 (the server's default).
    call << QStringLiteral("Reelbay") << uint(0) << QStringLiteral("reelbay") << title << body
         << actionList << QVariantMap{} << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, reportPath, actions](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                const QDBusPendingReply<uint> reply = *w;
                if (reply.isError()) return fail(reply.error().message());
                // Only ids sent with an action are stored, so clicks on other notifications find
                // nothing in reports_.
                if (actions) reports_.insert(reply.value(), reportPath);
                emit sent(reply.value(), actions);
            });
}

void DesktopNotifier::fail(const QString& why) {
    // The warning is logged once per notifier, but failed() is emitted on every failure.
    if (!warned_) {
        warned_ = true;
        qWarning().noquote() << "Desktop notifications are not available:" << why;
    }
    emit failed(why);
}

void DesktopNotifier::onActionInvoked(uint id, const QString& action) {
    const auto it = reports_.constFind(id);
    if (it == reports_.constEnd() || action != kOpenAction) return;
    emit openReportRequested(it.value());
}
