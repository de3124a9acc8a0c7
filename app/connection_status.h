// The connection state the main window shows: disconnected, connecting, connected, or an
// error with its text.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

// Q_GADGET exposes kind and errorText to QML as read-only properties without a QObject, and
// Q_DECLARE_METATYPE lets the value travel in a QVariant.
class ConnectionStatus {
    Q_GADGET
    Q_PROPERTY(Kind kind READ kind)
    Q_PROPERTY(QString errorText READ errorText)
  public:
    enum class Kind { Disconnected, Connecting, Connected, Error };
    Q_ENUM(Kind)

    ConnectionStatus() = default;  // disconnected
    // A default-constructed value is already Disconnected with empty text.
    static ConnectionStatus disconnected() { return {}; }
    static ConnectionStatus connecting() { return ConnectionStatus(Kind::Connecting, {}); }
    static ConnectionStatus connected() { return ConnectionStatus(Kind::Connected, {}); }
    // This is the only factory that sets text. The constructor is private, so every other kind
    // keeps an empty errorText.
    static ConnectionStatus error(const QString& text) {
        return ConnectionStatus(Kind::Error, text);
    }

    Kind kind() const { return kind_; }
    // The error's text; empty for the other kinds.
    QString errorText() const { return text_; }

    bool isDisconnected() const { return kind_ == Kind::Disconnected; }
    bool isConnecting() const { return kind_ == Kind::Connecting; }
    bool isConnected() const { return kind_ == Kind::Connected; }
    bool isError() const { return kind_ == Kind::Error; }

    // The comparison covers both kind and text, so two errors with different texts are unequal.
    bool operator==(const ConnectionStatus&) const = default;

  private:
    ConnectionStatus(Kind kind, QString text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_ = Kind::Disconnected;
    QString text_;
};

Q_DECLARE_METATYPE(ConnectionStatus)
