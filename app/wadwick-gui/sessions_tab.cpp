/*
 * Shows the presenter's session rows in a sortable table, with a sidebar of the current row's
 * details, a status-bar combo for that session, and Resume and Delete buttons. ApplySnapshot hands
 * the snapshot's sessions to SessionsTableModel only when they differ from the list it last took.
 * It updates values in place when ids and last-played times match row by row, and resets the model
 * otherwise; after a reset it finds the earlier current session again by id. Changing the current
 * row refills the sidebar and the combo. Combo changes, Resume and Delete copy the row's id into
 * presenter calls run on the task runner, and failures the presenter did not publish come back to
 * the UI thread as error boxes.
 */
#include "sessions_tab.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QVBoxLayout>
#include <algorithm>

#include "base/context.h"
#include "guard.h"
#include "local_time.h"
#include "shared/version/version.h"
#include "ui_thread.h"
#include "widgets.h"

namespace wadwick::shell {
namespace {

// Must match the four columns the model's constructor lists; sort() rejects indexes outside it,
// and ReplaceRows uses it for the last column of its dataChanged range.
constexpr int kColumnCount = 4;

// -1, 0 or 1 as `a` goes before, with or after `b` in the column's ascending order.
int CompareBy(int column, const gui::SessionRow& a, const gui::SessionRow& b) {
  // Needs only operator<, so strings, instants and counts all work: plays 9 and 10 give -1, and 9
  // and 9 give 0.
  auto three_way = [](const auto& x, const auto& y) { return x < y ? -1 : (y < x ? 1 : 0); };
  switch (column) {
    case 0:  // byte-wise, as std::string compares
      // Compares the text the WAD column shows, so a row without a display name sorts by its WAD
      // name.
      return three_way(SessionDisplayName(a).toStdString(), SessionDisplayName(b).toStdString());
    case 1:
      return three_way(a.engine, b.engine);
    case 2:
      return three_way(a.last_played, b.last_played);
    case 3:
      return three_way(a.play_count, b.play_count);
    default:
      return 0;
  }
}

// Empty fields show as "-", the same text the sidebar labels start with before any row is current.
QString OrDash(const std::string& text) { return text.empty() ? QString("-") : ToQ(text); }

}  // namespace

QString SessionDisplayName(const gui::SessionRow& row) {
  return ToQ(row.display_name.empty() ? row.wad_name : row.display_name);
}

QString SessionLastPlayedText(const gui::SessionRow& row) {
  // tm_year counts years since 1900 and tm_mon counts from 0, hence the +1900 and +1 below.
  const std::tm t = LocalTime(row.last_played);
  return QString::asprintf("%04d-%02d-%02d %02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                           t.tm_hour, t.tm_min);
}

// ---- SessionsTableModel ----

SessionsTableModel::SessionsTableModel(QObject* parent)
    : RowTableModel<gui::SessionRow>(
          {
              {"WAD", 220,
               [](const gui::SessionRow& r) { return QVariant(SessionDisplayName(r)); }},
              {"Engine", 170, [](const gui::SessionRow& r) { return QVariant(ToQ(r.engine)); }},
              {"Last played", 130,
               [](const gui::SessionRow& r) { return QVariant(SessionLastPlayedText(r)); }},
              {"Plays", 60,
               [](const gui::SessionRow& r) { return QVariant(QString::number(r.play_count)); }},
          },
          parent) {}

void SessionsTableModel::sort(int column, Qt::SortOrder order) {
  // Qt asks for a sort when sorting is switched on, before the user clicked anything.
  if (column < 0 || column >= kColumnCount) return;
  // Remembered so that ReplaceRows sorts every later set of rows the same way; sorted_ stays true
  // from the first accepted sort on.
  sort_col_ = column;
  sort_order_ = order;
  sorted_ = true;
  // The layout signals around the reorder let attached views move persistent indexes, such as the
  // current row, along with their rows.
  emit layoutAboutToBeChanged();
  ApplySort();
  emit layoutChanged();
}

void SessionsTableModel::ApplySort() {
  if (!sorted_) return;
  const int col = sort_col_;
  const bool descending = sort_order_ == Qt::DescendingOrder;
  // The merge sort of the version helpers: stable, and safe whatever the test answers. Rows
  // with equal keys keep the snapshot's order in both directions.
  shared::version::Sort(rows_, [&](const gui::SessionRow& a, const gui::SessionRow& b) {
    // Descending flips the test to > 0 instead of reversing an ascending result, so rows with
    // equal keys still keep their snapshot order.
    return descending ? CompareBy(col, a, b) > 0 : CompareBy(col, a, b) < 0;
  });
}

void SessionsTableModel::ReplaceRows(std::vector<gui::SessionRow> rows, bool reset) {
  // The reset has to begin before rows_ changes, so views never see the new rows under the old
  // layout.
  if (reset) beginResetModel();
  rows_ = std::move(rows);
  ApplySort();
  if (reset) {
    endResetModel();
  } else if (!rows_.empty()) {
    // Without a reset the caller has checked that the row count is unchanged, so one dataChanged
    // over every cell refreshes the text. With no rows there is no valid range to report.
    emit dataChanged(index(0, 0), index(rowCount() - 1, kColumnCount - 1), {Qt::DisplayRole});
  }
}

// ---- SessionsTab ----

SessionsTab::SessionsTab(gui::Presenter& presenter, std::shared_ptr<gui::TaskRunner> tasks,
                         std::shared_ptr<WindowHolder> window, Interaction& interaction,
                         QWidget* parent)
    : QWidget(parent),
      presenter_(presenter),
      tasks_(std::move(tasks)),
      window_(std::move(window)),
      interaction_(interaction) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);

  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 0, 0, 0);
  empty_ = NewPlainLabel(
      "No sessions yet. Switch to the Library tab and play a WAD \u2014 it'll show up here.");
  empty_->setWordWrap(true);
  empty_->setAlignment(Qt::AlignCenter);
  empty_->hide();
  column->addWidget(empty_);
  // Parented to the tab, so Qt deletes the model together with the tab.
  model_ = new SessionsTableModel(this);
  table_ = NewRowTable(model_, model_->Widths());
  table_->setAccessibleName("Sessions");
  // No order until the user clicks a header: the snapshot's order (most recent first) stands.
  table_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  // Turning sorting on makes the view ask for a sort by the indicator's section, -1 here, which
  // sort() ignores, so sorted_ stays false.
  table_->setSortingEnabled(true);
  column->addWidget(table_, 1);
  row->addLayout(column, 1);

  auto* sidebar_widget = new QWidget;
  sidebar_widget->setFixedWidth(180);
  auto* sidebar = new QVBoxLayout(sidebar_widget);
  sidebar->setContentsMargins(0, 0, 0, 0);
  // The order of these five labels fixes the order of values_, which OnCurrentRowChanged fills by
  // index and SidebarValues returns.
  for (const char* name : {"WAD:", "IWAD:", "Engine:", "Profile:", "Plays:"}) {
    sidebar->addWidget(new QLabel(name));
    QLabel* value = NewPlainLabel("-");
    value->setWordWrap(true);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    sidebar->addWidget(value);
    values_.push_back(value);
  }
  auto* combo_label = new QLabel("Status bar:");
  sidebar->addWidget(combo_label);
  combo_ = new QComboBox;
  combo_label->setBuddy(combo_);
  combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  sidebar->addWidget(combo_);
  sidebar->addStretch(1);
  resume_ = new QPushButton("Resume");
  delete_ = new QPushButton("Delete");
  resume_->setEnabled(false);
  delete_->setEnabled(false);
  sidebar->addWidget(resume_);
  sidebar->addWidget(delete_);
  row->addWidget(sidebar_widget);

  // Fires for clicks, keys and setCurrentIndex alike, so the current row that ApplySnapshot sets
  // refreshes the sidebar too.
  connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          Guarded([this] { OnCurrentRowChanged(); }));
  connect(table_, &QTableView::activated, this, Guarded([this] { OnResume(); }));
  // Only user changes get through: ApplyStatusBarCombo raises suppress_bar_ while it writes the
  // combo, which would otherwise send the row's own value back to the presenter.
  connect(combo_, &QComboBox::currentIndexChanged, this, Guarded([this] {
            if (!suppress_bar_) OnStatusBarChanged();
          }));
  connect(resume_, &QPushButton::clicked, this, Guarded([this] { OnResume(); }));
  connect(delete_, &QPushButton::clicked, this, Guarded([this] { OnDelete(); }));
}

QStringList SessionsTab::SidebarValues() const {
  QStringList out;
  for (QLabel* v : values_) out << v->text();
  return out;
}

const gui::SessionRow* SessionsTab::SelectedRow() const {
  const int r = table_->currentIndex().row();
  // The pointer into the model's rows is valid only until ReplaceRows next replaces them.
  if (r < 0 || r >= model_->rowCount()) return nullptr;
  return &model_->Rows()[static_cast<std::size_t>(r)];
}

void SessionsTab::OnCurrentRowChanged() {
  const gui::SessionRow* row = SelectedRow();
  resume_->setEnabled(row != nullptr);
  delete_->setEnabled(row != nullptr);
  // Without a row the sidebar keeps showing the last one.
  if (row == nullptr) return;
  const QString values[] = {OrDash(row->wad_name), OrDash(row->iwad), OrDash(row->engine),
                            OrDash(row->profile), QString::number(row->play_count)};
  for (std::size_t i = 0; i < values_.size(); ++i) SetPlainText(values_[i], values[i]);
  const std::string bar = row->status_bar;  // the row may go while the combo is written
  ApplyStatusBarCombo(bar, presenter_.Snapshot().status_bars.Items());
}

void SessionsTab::ApplyStatusBarCombo(const std::string& value,
                                      const std::vector<std::string>& bars) {
  QStringList items;
  for (const auto& item : gui::StatusBarComboItems(bars)) items << ToQ(item);
  suppress_bar_ = true;
  // The items are rebuilt only when the list changed, so most snapshots just move the index.
  if (items != last_bar_items_) {
    ReplaceComboItems(combo_, items);
    last_bar_items_ = items;
  }
  combo_->setCurrentIndex(gui::StatusBarComboIndex(value, bars));
  suppress_bar_ = false;
}

void SessionsTab::ApplySnapshot(const gui::Snapshot& snapshot) {
  const auto& incoming = snapshot.sessions.Items();
  // Most snapshots carry the list the table shows already (a rebuild keeps it when the files
  // read the same): nothing of the table changes.
  const bool unchanged = snapshot.sessions.SameAs(last_sessions_);
  // Stored whatever happens next, so the next snapshot is compared with this one.
  last_sessions_ = snapshot.sessions;
  const auto& shown = model_->Rows();
  // Equal ids and last-played times, row by row, mean only fields such as plays or status bar may
  // differ, and dataChanged can show those in place. Anything else, such as a replayed session
  // moving to the top, needs a reset.
  const bool same =
      unchanged || (shown.size() == incoming.size() &&
                    std::equal(shown.begin(), shown.end(), incoming.begin(),
                               [](const gui::SessionRow& a, const gui::SessionRow& b) {
                                 return a.id == b.id && a.last_played == b.last_played;
                               }));
  // Taken before ReplaceRows, because a reset clears the current index and the replaced rows would
  // leave the pointer dangling; that is why the id is copied.
  const gui::SessionRow* before = SelectedRow();
  const std::string current_id = before != nullptr ? before->id : std::string();

  // The same rows in place keep the current row; other rows reset the table.
  if (!unchanged) model_->ReplaceRows(incoming, !same);
  if (!same) {
    // A reset forgets the current row; the session it showed keeps it when still listed.
    int again = -1;
    for (std::size_t i = 0; i < model_->Rows().size(); ++i) {
      // An empty id matches nothing, so a tab that had no current row stays without one.
      if (!current_id.empty() && model_->Rows()[i].id == current_id) again = static_cast<int>(i);
    }
    if (again >= 0) {
      table_->setCurrentIndex(model_->index(again, 0));
    } else {
      // No match: the handler is called directly so that Resume and Delete turn off for the now
      // empty selection.
      OnCurrentRowChanged();
    }
    table_->viewport()->update();
  }
  table_->setVisible(!incoming.empty());
  // Not "no sessions" while they are still being read.
  empty_->setVisible(incoming.empty() && !snapshot.loading);
  const gui::SessionRow* row = SelectedRow();
  // Written on every snapshot, so the combo follows a changed list of status bars or the current
  // row's new value; with no row the empty value is used.
  ApplyStatusBarCombo(row != nullptr ? row->status_bar : std::string(),
                      snapshot.status_bars.Items());
}

void SessionsTab::OnStatusBarChanged() {
  const gui::SessionRow* row = SelectedRow();
  if (row == nullptr) return;
  const std::string value =
      gui::StatusBarComboValue(combo_->currentIndex(), presenter_.Snapshot().status_bars.Items());
  // The id and value are copied into the task because the row may be replaced before the task
  // runs; only the presenter, which must outlive the tab, is captured by pointer.
  tasks_->Run([p = &presenter_, id = row->id, value] {
    (void)p->SetSessionStatusBar(id, value);  // the presenter shows a failure itself
  });
}

QWidget* SessionsTab::BoxOwner() const {
  // Falls back to the tab's own top-level window while the holder has no main window.
  QWidget* main = window_ ? window_->Get() : nullptr;
  return main != nullptr ? main : window();
}

void SessionsTab::OnResume() {
  const gui::SessionRow* row = SelectedRow();
  if (row == nullptr) return;
  // The shared holder is captured by value, so the error box still finds the main window, or none,
  // when the task ends after the tab is gone.
  tasks_->Run([p = &presenter_, window = window_, interaction = &interaction_, id = row->id] {
    auto st = p->ResumeSession(base::Background(), id);
    // The main window shows what the presenter published.
    if (st || gui::Published(st.error())) return;
    PostToUI([window, interaction, text = ToQ(st.error().Message())] {
      interaction->ShowMessage(
          {window ? window->Get() : nullptr, MessageIcon::kError, "Resume failed", text});
    });
  });
}

void SessionsTab::OnDelete() {
  const gui::SessionRow* row = SelectedRow();
  if (row == nullptr) return;
  const std::string id = row->id;
  QWidget* owner = BoxOwner();
  // Runs on the UI thread and returns the user's answer. The two trailing flags ask for a yes/no
  // box with Yes as the default, as the test checks.
  if (!interaction_.ShowMessage({owner, MessageIcon::kQuestion, "Delete session",
                                 QString("Delete session %1? This cannot be undone.").arg(ToQ(id)),
                                 true, true})) {
    return;
  }
  // The deletion takes the sessions folder's lock, which another copy of the program may hold
  // for a while: it runs on a task, never on the UI thread.
  tasks_->Run([p = &presenter_, window = window_, interaction = &interaction_, id] {
    auto st = p->DeleteSession(id);
    // Success needs nothing here; a failure the presenter already published is not shown a second
    // time.
    if (st || gui::Published(st.error())) return;
    PostToUI([window, interaction, text = ToQ(st.error().Message())] {
      interaction->ShowMessage(
          {window ? window->Get() : nullptr, MessageIcon::kError, "Delete failed", text});
    });
  });
}

}  // namespace wadwick::shell
