// A page of the main window's tabs that follows the presenter's main snapshot. The main window
// owns the page and hands it every snapshot, in order, on the UI thread.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "gui/snapshot.h"

namespace wadwick::shell {

class SnapshotPage : public QWidget {
 public:
  using QWidget::QWidget;
  // UI thread only. Applies the parts of `snapshot` that this page shows.
  virtual void ApplySnapshot(const gui::Snapshot& snapshot) = 0;
  // The WADs whose configuration text the user typed and has not saved, by name.
  virtual std::vector<std::string> UnsavedWADs() const { return {}; }
};

}  // namespace wadwick::shell
