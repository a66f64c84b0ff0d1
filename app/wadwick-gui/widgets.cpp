#include "widgets.h"

#include <QEvent>
#include <QHelpEvent>
#include <QMetaObject>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <utility>

#include "guard.h"

namespace wadwick::shell {

namespace {

// Lives as the window's child, so that it goes with the window.
class FirstPaintWatch : public QObject {
 public:
  FirstPaintWatch(QWidget* window, std::function<void()> fn, std::chrono::milliseconds at_latest)
      : QObject(window), fn_(std::move(fn)) {
    window->installEventFilter(this);
    QTimer::singleShot(at_latest, this, [this] { Fire(); });
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // Queued: the painted picture reaches the screen once this event has been handled.
    if (watched == parent() && event->type() == QEvent::Paint) {
      QMetaObject::invokeMethod(
          this, [this] { Fire(); }, Qt::QueuedConnection);
    }
    return false;
  }

 private:
  void Fire() {
    if (!fn_) return;
    std::function<void()> fn = std::move(fn_);
    fn_ = nullptr;
    parent()->removeEventFilter(this);
    deleteLater();
    Guarded(std::move(fn))();
  }

  std::function<void()> fn_;
};

}  // namespace

void AfterFirstPaint(QWidget* window, std::function<void()> fn,
                     std::chrono::milliseconds at_latest) {
  new FirstPaintWatch(window, std::move(fn), at_latest);
}

void ReplaceComboItems(QComboBox* combo, const QStringList& items) {
  const int old_index = combo->currentIndex();
  const QString old_text = old_index >= 0 ? combo->currentText() : QString();
  int new_index = -1;
  {
    // Qt would announce every step (the clear, the first item it selects by itself); the
    // listeners hear the outcome once instead.
    QSignalBlocker block(combo);
    combo->clear();
    combo->addItems(items);
    if (old_index >= 0) new_index = static_cast<int>(items.indexOf(old_text));
    if (new_index < 0 && items.size() == 1) new_index = 0;
    combo->setCurrentIndex(new_index);
  }
  const QString new_text = new_index >= 0 ? combo->currentText() : QString();
  if (new_index != old_index || new_text != old_text) {
    emit combo->currentIndexChanged(new_index);
    emit combo->currentTextChanged(new_text);
  }
}

QVBoxLayout* SetUpDialog(QDialog& dialog, const QString& title, int min_width, int min_height) {
  dialog.setWindowTitle(title);
  dialog.setMinimumSize(min_width, min_height);
  return new QVBoxLayout(&dialog);
}

QHBoxLayout* NewButtonRow(std::initializer_list<QPushButton*> buttons) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  for (QPushButton* b : buttons) {
    b->setAutoDefault(false);
    row->addWidget(b);
  }
  return row;
}

QLabel* NewPlainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  SetPlainText(label, text);
  return label;
}

void SetPlainText(QLabel* label, const QString& text) {
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
}

ElidingLabel::ElidingLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  SetPlainText(this, text);
}

int ElidingLabel::Room() const { return std::max(0, contentsRect().width() - 2 * margin()); }

QString ElidingLabel::ShownText() const {
  QString line = text();
  line.replace("\r\n", " ").replace('\n', ' ').replace('\r', ' ');
  return fontMetrics().elidedText(line, Qt::ElideRight, Room());
}

QString ElidingLabel::ToolTipText() const {
  return WrappedToolTip(toolTip().isEmpty() ? text() : toolTip());
}

QSize ElidingLabel::minimumSizeHint() const {
  return QSize(fontMetrics().horizontalAdvance(QStringLiteral("Wad\u2026")),
               QLabel::minimumSizeHint().height());
}

void ElidingLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  style()->drawItemText(&painter, room, QStyle::visualAlignment(layoutDirection(), alignment()),
                        palette(), isEnabled(), ShownText(), foregroundRole());
}

bool ElidingLabel::event(QEvent* event) {
  // Made when asked for, so that every way the text is set (SetPlainText included) is covered.
  if (event->type() == QEvent::ToolTip) {
    const QString tip = ToolTipText();
    if (tip.isEmpty()) {
      QToolTip::hideText();
      event->ignore();
    } else {
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip, this);
    }
    return true;
  }
  return QLabel::event(event);
}

QString WrappedToolTip(const QString& text) {
  if (text.isEmpty()) return {};
  // As rich text the toolkit wraps it; escaped, every character shows as it stands.
  return "<p style=\"white-space:pre-wrap\">" + text.toHtmlEscaped() + "</p>";
}

QString ToQ(const std::string& text) { return QString::fromStdString(text); }
std::string FromQ(const QString& text) { return text.toStdString(); }

QString ToLF(const std::string& text) { return ToQ(text).replace("\r\n", "\n"); }

QString ToCRLF(const QString& text) {
  return QString(text).replace("\r\n", "\n").replace("\n", "\r\n");
}

QString NameList(const std::vector<std::string>& names, std::size_t most) {
  QStringList named;
  for (std::size_t i = 0; i < names.size() && i < most; ++i) named << ToQ(names[i]);
  if (names.size() > most) named << QString("%1 more").arg(names.size() - most);
  // As a sentence: "a", "a and b", "a, b and c".
  if (named.size() < 2) return named.join("");
  const QString last = named.takeLast();
  return named.join(", ") + " and " + last;
}

}  // namespace wadwick::shell
