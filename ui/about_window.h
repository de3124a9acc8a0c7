// The About window: icon, name, version, one line on what the application does, and a few
// notes. One window at most: opening it again brings the open one forward.
#pragma once

#include <QWidget>

class AboutWindow : public QWidget {
    Q_OBJECT
  public:
    // Opens the About window, or raises the one that is open, and returns it. It never
    // keeps the application running on its own.
    static AboutWindow* showSingle(QWidget* parent);
    // The open About window, or nullptr.
    static AboutWindow* current();

  private:
    explicit AboutWindow(QWidget* parent);
};
