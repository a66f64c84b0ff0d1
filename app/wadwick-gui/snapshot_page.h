// A page of the main window's tabs that follows the presenter's main snapshot. The main window
// owns the page and hands it every snapshot, in order, on the UI thread.
#pragma once

#include <QWidget>

#include "gui/snapshot.h"

namespace wadwick::shell {

class SnapshotPage : public QWidget {
 public:
  using QWidget::QWidget;
  // UI thread only. Applies the parts of `snapshot` that this page shows.
  virtual void ApplySnapshot(const gui::Snapshot& snapshot) = 0;
};

}  // namespace wadwick::shell
