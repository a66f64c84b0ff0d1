/*
 * Builds a tab-separated text picture of every exposed top-level window and, on a timer, writes it
 * to a file. DescribeWindows walks the top-level widgets and hands each to AddWindow. AddWindow
 * emits a line for the window, a line for a message box, and then lines for its visible named
 * controls through AddTabs, AddRows and its own button and field cases, all gathered by Lines. A
 * control is named by its accessible name, then by a buddy label, then (buttons only) by its text,
 * and it is left out when none gives a name. StartUiProbe compares each new report with the last
 * one it wrote and replaces the file only when the text changed.
 */
#include "ui_probe.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSaveFile>
#include <QSpinBox>
#include <QStringList>
#include <QTabBar>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <memory>

namespace wadwick::shell {
namespace {

// The text as the user reads it: an access key's "&" is not shown, "&&" shows one "&".
QString Shown(const QString& text) {
  // An "&" is dropped and the character after it is kept whatever it is: "&Save && close" gives
  // "Save & close", and a lone trailing "&" vanishes through the break.
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      if (++i == text.size()) break;
    }
    out += text[i];
  }
  return out;
}

// One field of a line: no tab or line break inside.
QString Field(QString text) {
  // A carriage return is removed, a line feed becomes the two characters backslash and n, and a
  // tab becomes a blank, so a reader that splits on tabs and line feeds keeps nine fields:
  // "doom\tII" gives "doom II".
  text.remove('\r');
  text.replace('\n', "\\n");
  text.replace('\t', ' ');
  return text;
}

// Gathers the report one line per Add; `kind` is not passed through Field, since every caller
// gives a fixed word.
class Lines {
 public:
  // The fields always come in this order: window title, kind, name, x, y, width, height, flags,
  // value.
  void Add(const QString& window, const char* kind, const QString& name, const QRect& screen,
           const QStringList& flags, const QString& value) {
    out_ += QStringList{Field(window),
                        kind,
                        Field(name),
                        QString::number(screen.x()),
                        QString::number(screen.y()),
                        QString::number(screen.width()),
                        QString::number(screen.height()),
                        flags.join(','),
                        Field(value)}
                .join('\t');
    out_ += '\n';
  }
  QString Text() const { return out_; }

 private:
  QString out_;
};

// Moves a rectangle from the widget's own coordinates to the screen by mapping its top-left
// corner; the size is kept.
QRect OnScreen(const QWidget* widget, const QRect& local) {
  return QRect(widget->mapToGlobal(local.topLeft()), local.size());
}

QStringList Flags(const QWidget* widget) {
  // "enabled" or "disabled" always comes first, so a reader can test the flags with a prefix;
  // "focus" is added only when this very widget holds the keyboard focus.
  QStringList flags{widget->isEnabled() ? "enabled" : "disabled"};
  if (widget->hasFocus()) flags << "focus";
  return flags;
}

// Line edits, spin boxes, combo boxes, text edits, labels and progress bars give their text or
// number; any other widget gives an empty value.
QString ValueOf(const QWidget* widget) {
  if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text();
  if (const auto* spin = qobject_cast<const QSpinBox*>(widget))
    return QString::number(spin->value());
  if (const auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->currentText();
  if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) return plain->toPlainText();
  if (const auto* rich = qobject_cast<const QTextEdit*>(widget)) return rich->toPlainText();
  if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
  if (const auto* bar = qobject_cast<const QProgressBar*>(widget))
    return QString::number(bar->value());
  return {};
}

void AddTabs(Lines& lines, const QString& window, const QTabBar* bar) {
  for (int i = 0; i < bar->count(); ++i) {
    // A tab counts as enabled only when both the bar and that tab are enabled.
    QStringList flags{bar->isEnabled() && bar->isTabEnabled(i) ? "enabled" : "disabled"};
    if (i == bar->currentIndex()) flags << "current";
    lines.Add(window, "tab", Shown(bar->tabText(i)), OnScreen(bar, bar->tabRect(i)), flags, {});
  }
}

// The rows in view, top to bottom, each named by its first column.
void AddRows(Lines& lines, const QString& window, const QString& name,
             const QAbstractItemView* view) {
  // The walk starts at the row under viewport point (1,1), the first row scrolled into view. An
  // empty viewport has no index there and gives no rows.
  const QAbstractItemModel* model = view->model();
  const QWidget* port = view->viewport();
  if (model == nullptr) return;
  const QModelIndex top = view->indexAt(QPoint(1, 1));
  if (!top.isValid()) return;
  const QItemSelectionModel* selection = view->selectionModel();
  for (int row = top.row(); row < model->rowCount(); ++row) {
    const QModelIndex index = model->index(row, 0);
    const QRect cell = view->visualRect(index);
    // Rows come top to bottom, so the first one starting at or below the viewport's bottom ends
    // the walk.
    if (cell.top() >= port->height()) break;
    if (cell.isEmpty()) continue;  // a hidden row
    // The row spans from its first cell to the viewport's right edge, clipped to the viewport: a
    // cell at (0,20) sized 100×30 in a 400-wide viewport gives (0,20,400,30).
    const QRect whole = QRect(cell.left(), cell.top(), port->width() - cell.left(), cell.height())
                            .intersected(port->rect());
    QStringList flags{view->isEnabled() ? "enabled" : "disabled"};
    // Only the row of the current index is compared, so a current cell in any column marks its
    // row.
    if (view->currentIndex().isValid() && view->currentIndex().row() == row) flags << "current";
    // The root parent is passed, so a row counts as selected only when all of its columns are.
    if (selection != nullptr && selection->isRowSelected(row, QModelIndex())) flags << "selected";
    // Any decoration on the first column, an icon for example, marks the row.
    if (model->data(index, Qt::DecorationRole).isValid()) flags << "marked";
    lines.Add(window, "row", name + "/" + model->data(index).toString(), OnScreen(port, whole),
              flags, {});
  }
}

void AddWindow(Lines& lines, QWidget* top) {
  const QString title = top->windowTitle();
  QStringList window_flags{top->isEnabled() ? "enabled" : "disabled"};
  if (top->isActiveWindow()) window_flags << "focus";
  lines.Add(title, "window", title, OnScreen(top, top->rect()), window_flags, {});
  // A message box gets a second line with the window's rectangle and flags, named by its main text
  // and carrying its informative text as the value.
  if (const auto* box = qobject_cast<const QMessageBox*>(top)) {
    lines.Add(title, "box", box->text(), OnScreen(top, top->rect()), window_flags,
              box->informativeText());
  }

  // The search is recursive, so it also returns widgets of separate windows parented here; the
  // check on child->window() below leaves those to their own top-level window.
  const QList<QWidget*> children = top->findChildren<QWidget*>();
  // A label that is a control's buddy names that control, as it does for a screen reader.
  QHash<const QWidget*, QString> buddy_names;
  // The buddy names are collected first, so a label counts whether it comes before or after its
  // control in the list: "&Filter:" names its buddy "Filter".
  for (const QWidget* child : children) {
    const auto* label = qobject_cast<const QLabel*>(child);
    if (label == nullptr || label->buddy() == nullptr) continue;
    QString text = Shown(label->text()).trimmed();
    if (text.endsWith(':')) text.chop(1);
    buddy_names.insert(label->buddy(), text);
  }
  for (QWidget* child : children) {
    if (child->window() != top || !child->isVisible() || child->size().isEmpty()) continue;
    // A tab bar is reported tab by tab and gets no line of its own.
    if (const auto* bar = qobject_cast<const QTabBar*>(child)) {
      AddTabs(lines, title, bar);
      continue;
    }
    QString name = child->accessibleName();
    if (name.isEmpty()) name = buddy_names.value(child);
    // Buttons alone may fall back to their shown text; a button with no text and no other name is
    // left out.
    if (const auto* button = qobject_cast<const QAbstractButton*>(child)) {
      if (name.isEmpty()) name = Shown(button->text());
      if (name.isEmpty()) continue;
      QStringList flags = Flags(child);
      if (button->isChecked()) flags << "checked";
      lines.Add(title, "button", name, OnScreen(child, child->rect()), flags, {});
      continue;
    }
    // Other controls need an accessible name or a buddy label, or they get no line.
    if (name.isEmpty()) continue;
    // A view gets its own line with an empty value, followed by the rows it shows.
    if (const auto* view = qobject_cast<const QAbstractItemView*>(child)) {
      lines.Add(title, "view", name, OnScreen(child, child->rect()), Flags(child), {});
      AddRows(lines, title, name, view);
      continue;
    }
    lines.Add(title, "field", name, OnScreen(child, child->rect()), Flags(child), ValueOf(child));
  }
}

}  // namespace

QString DescribeWindows() {
  Lines lines;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    // A window counts once it is on the screen: before that a click at its place reaches
    // whatever is under it.
    const QWindow* handle = top->windowHandle();
    // Tooltips are left out, and so is a window whose native window is missing or not yet exposed.
    if (!top->isVisible() || top->windowType() == Qt::ToolTip || handle == nullptr ||
        !handle->isExposed()) {
      continue;
    }
    AddWindow(lines, top);
  }
  return lines.Text();
}

void StartUiProbe(const QString& path, QObject* owner) {
  // The timer is a child of `owner`, so it stops when `owner` is destroyed.
  auto* timer = new QTimer(owner);
  // Holds the last text written. It starts empty, so a report with no windows is not written until
  // something is shown.
  auto last = std::make_shared<QString>();
  QObject::connect(timer, &QTimer::timeout, timer, [path, last] {
    QString now = DescribeWindows();
    if (now == *last) return;
    // QSaveFile writes to a temporary file and replaces the target on commit, so a reader never
    // sees a half-written report.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(now.toUtf8());
    // The last text is updated only after a successful commit, so a failed write is tried again on
    // the next tick.
    if (file.commit()) *last = std::move(now);
  });
  timer->start(100);
}

}  // namespace wadwick::shell
