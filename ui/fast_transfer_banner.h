// The strip under the header while fast transfer is off: what it means and the Enable
// button.
#pragma once

#include <QPointer>
#include <QWidget>

class CineManager;
class QPushButton;
class QToolButton;

class FastTransferBanner : public QWidget {
    Q_OBJECT
  public:
    explicit FastTransferBanner(CineManager* manager, QWidget* parent = nullptr);
    QPushButton* enableButton() const { return enable_; }
    // Hides the banner until the next launch.
    QToolButton* dismissButton() const { return dismiss_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void refresh();
    QPointer<CineManager> manager_;
    QPushButton* enable_;
    QToolButton* dismiss_;
    bool dismissed_ = false;
};
