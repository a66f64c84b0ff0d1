/*
 * Counts the functions posted to the UI thread and runs each inside a catch that passes escaping
 * exceptions to ReportCurrentException. The count then drops back to zero once all posted work has
 * run.
 */
#include "ui_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <atomic>

#include "guard.h"

namespace wadwick::shell {

bool OnUIThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

namespace {
std::atomic<int> pending{0};
}  // namespace

void PostToUI(std::function<void()> fn) {
  // The count goes up before the function is queued, so no one reads zero while it waits in the
  // queue.
  pending.fetch_add(1);
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [fn = std::move(fn)] {
        try {
          fn();
        } catch (...) {
          ReportCurrentException();
        }
        // Reached after a throw as well, since the catch above swallows the exception.
        pending.fetch_sub(1);
      },
      Qt::QueuedConnection);
}

int PendingOnUI() { return pending.load(); }

}  // namespace wadwick::shell
