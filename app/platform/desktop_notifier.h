// Desktop notifications through org.freedesktop.Notifications: the line that ends a run,
// with "Open report" as its action where the server offers actions. Where no server
// answers, that is logged once and the application goes on.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

class DesktopNotifier : public QObject {
    Q_OBJECT
  public:
    // bus: the session bus the desktop's server listens on (tests pass a private one).
    explicit DesktopNotifier(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                             QObject* parent = nullptr);

    // Shows title and body; reportPath (when not empty) is offered as "Open report". The
    // answer comes as sent() or failed().
    void notify(const QString& title, const QString& body, const QString& reportPath = QString());

  signals:
    void sent(uint id, bool withAction);
    void failed(const QString& why);
    // The user chose "Open report" on the notification that named path.
    void openReportRequested(const QString& path);

  private slots:
    void onActionInvoked(uint id, const QString& action);

  private:
    void send(const QString& title, const QString& body, const QString& reportPath, bool actions);
    void fail(const QString& why);

    QDBusConnection bus_;
    bool warned_ = false;
    QHash<uint, QString> reports_;  // notification id -> report path
};
