// The player's indeterminate progress indicator: a rotating arc, animated only while visible.
#pragma once

#include <QTimer>
#include <QWidget>

class PlayerSpinner : public QWidget {
    Q_OBJECT
public:
    explicit PlayerSpinner(int diameter, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int diameter_;
    int angle_ = 0;
    QTimer timer_;
};
