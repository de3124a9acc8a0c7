/*
 * Hands closures from worker threads to the main thread's event loop.
 */
#include "main_thread.h"

#include <QCoreApplication>

void postToMain(std::function<void()> fn) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}
