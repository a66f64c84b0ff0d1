// Running a management dialog that follows one of the presenter's dialog snapshots (engines,
// status bars) for exactly as long as it is open.
#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <utility>

#include "ui_thread.h"

namespace wadwick::shell {

// Subscribes through `open` (the presenter's Open…Dialog: it takes the subscriber and returns
// what ends the subscription), runs `before_exec` when given, and runs `dialog` modally; the
// subscription ends on every way out. Each snapshot is handed from its publishing task to the
// UI thread and given to the dialog's ApplySnapshot there, but only while the dialog exists.
template <typename Snapshot, typename Dialog, typename Open>
int ExecFollowingSnapshots(Dialog& dialog, Open open,
                           const std::function<void()>& before_exec = {}) {
  // Read on the UI thread only; the subscriber holds it weakly, so once this run is over late
  // snapshots find nothing.
  auto alive = std::make_shared<QPointer<Dialog>>(&dialog);
  std::weak_ptr<QPointer<Dialog>> weak = alive;
  std::function<void()> unsubscribe = open([weak](Snapshot snapshot) {
    PostToUI([weak, snapshot = std::move(snapshot)] {
      auto target = weak.lock();
      if (target && *target) (*target)->ApplySnapshot(snapshot);
    });
  });
  struct Unsubscribe {
    std::function<void()> fn;
    ~Unsubscribe() { fn(); }
  } guard{std::move(unsubscribe)};
  if (before_exec) before_exec();
  return dialog.exec();
}

}  // namespace wadwick::shell
