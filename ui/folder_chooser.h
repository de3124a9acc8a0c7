// A window-modal chooser of one folder (folders only, new ones allowed).
#pragma once

#include <QString>
#include <functional>

class QObject;
class QWidget;

// Opens the chooser over WINDOW; it deletes itself. SELECTED gets the folder the user
// confirmed, while CONTEXT lives.
void openFolderChooser(QWidget* window, const QString& objectName, const QString& title,
                       const QString& startIn, QObject* context,
                       std::function<void(const QString&)> selected);
