// Small rules every window follows when it fills widgets.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>
#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace wadwick::shell {

// How long `AfterFirstPaint` waits for the window's first paint.
inline constexpr std::chrono::milliseconds kFirstPaintWait{1000};

// Runs `fn` once on the UI thread (inside Guarded), right after `window` first painted, so the
// user sees the window before work that would delay its first picture; or `at_latest` from now
// when it has not painted by then (a window shown minimised never paints). Call it before the
// window is shown. Nothing runs once the window is gone.
void AfterFirstPaint(QWidget* window, std::function<void()> fn,
                     std::chrono::milliseconds at_latest = kFirstPaintWait);

// Replaces the combo's items. The item selected before stays selected when an item with the
// same text is among the new ones (at its new position); otherwise nothing is selected, except
// that a single new item is selected. Listeners hear exactly one change (currentIndexChanged and
// currentTextChanged once each) when the selected position or text changed, and nothing when
// both stayed the same.
void ReplaceComboItems(QComboBox* combo, const QStringList& items);

// Gives a new dialog its title and minimum size and returns its vertical box layout.
QVBoxLayout* SetUpDialog(QDialog& dialog, const QString& title, int min_width, int min_height);

// A row of a stretching spacer and then `buttons`, none of them pressed by Enter unless made
// the default afterwards.
QHBoxLayout* NewButtonRow(std::initializer_list<QPushButton*> buttons);

// A label for data (WAD names, error texts, paths): shown as plain text even when the text
// looks like markup, since Qt would otherwise render it as rich text.
QLabel* NewPlainLabel(const QString& text, QWidget* parent = nullptr);
void SetPlainText(QLabel* label, const QString& text);

// A one-line label for a text that may not fit its room (the status line): it shows as much of
// the text as fits, cut at the end with "…", and its tooltip shows the whole text. text() stays
// the whole text; the text is plain, line breaks shown as blanks.
class ElidingLabel : public QLabel {
 public:
  explicit ElidingLabel(const QString& text = {}, QWidget* parent = nullptr);
  // What the label shows at its width now.
  QString ShownText() const;
  // What its tooltip shows (wrapped, see WrappedToolTip): the tooltip set for it, when one is
  // (a text fuller than the line, as a waiting close gives), else the whole text; empty without
  // either.
  QString ToolTipText() const;
  // Never asks for more than a few characters of room: the text is cut to what it gets.
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  int Room() const;
};

// A tooltip that shows `text` as plain text wrapped to lines of a readable width: the toolkit
// shows a plain tooltip on one line however long it is. Empty for an empty text.
QString WrappedToolTip(const QString& text);

QString ToQ(const std::string& text);
std::string FromQ(const QString& text);

// Line ends for Qt's text widgets: every CR LF becomes LF.
QString ToLF(const std::string& text);
// CR LF line ends only: every CR LF becomes LF, then every LF becomes CR LF; a lone CR stays.
QString ToCRLF(const QString& text);

// Names for a sentence: "a", "a and b", "a, b and c"; beyond the first `most`, how many more
// ("a, b and 3 more").
QString NameList(const std::vector<std::string>& names, std::size_t most = 10);

}  // namespace wadwick::shell
