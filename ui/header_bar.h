// The top of the main window: the application's icon and name, the connection pill, the
// station address field and the Connect/Refresh button.
#pragma once

#include <QPointer>
#include <QWidget>

class BusySpinner;
class CineManager;
class ConnectionPill;
class ElidedLabel;
class QLabel;
class QLineEdit;
class QPushButton;

class HeaderBar : public QWidget {
    Q_OBJECT
  public:
    explicit HeaderBar(CineManager* manager, QWidget* parent = nullptr);

    ConnectionPill* pill() const { return pill_; }
    ElidedLabel* tagline() const { return subtitle_; }
    QLineEdit* addressField() const { return address_; }
    QPushButton* connectButton() const { return connect_; }
    // Under the address field: why a typed address cannot be used, or that it did not answer.
    QLabel* addressNote() const { return note_; }
    BusySpinner* spinner() const { return spinner_; }

  private:
    void refresh();

    QPointer<CineManager> manager_;
    ConnectionPill* pill_;
    QLineEdit* address_;
    QLabel* note_;
    ElidedLabel* subtitle_;
    QPushButton* connect_;
    BusySpinner* spinner_;
};
