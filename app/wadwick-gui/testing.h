// Helpers for the shell's tests: scripted answers for the system's dialogs, and a way to act on
// a dialog that a background task opens.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "interaction.h"

// Test failures show texts as texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << text.toStdString(); }

namespace wadwick::shell::testing {

// Records every box and answers Yes/No questions from a script (No when the script is empty).
class ScriptedInteraction : public Interaction {
 public:
  bool ShowMessage(const MessageBox& box) override {
    std::lock_guard lock(mu_);
    boxes.push_back(box);
    if (answers.empty()) return false;
    bool yes = answers.front();
    answers.pop_front();
    return yes;
  }
  base::Result<std::optional<QString>> OpenFileName(QWidget*, const QString&,
                                                    const QString&) override {
    return std::optional<QString>();
  }
  base::Status OpenPath(const QString& path) override {
    opened.push_back(path);
    return {};
  }
  base::Status OpenAddress(const QString& address) override {
    opened.push_back(address);
    return {};
  }

  std::mutex mu_;
  std::vector<MessageBox> boxes;
  std::deque<bool> answers;
  std::vector<QString> opened;
};

// The modal dialog now open, if any.
inline QDialog* OpenDialog() {
  if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) return d;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* d = qobject_cast<QDialog*>(w); d != nullptr && d->isVisible()) return d;
  }
  return nullptr;
}

// Calls `act` with the next dialog that opens, from inside the dialog's own event loop.
inline void WhenDialogOpens(std::function<void(QDialog*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, act = std::move(act)] {
    QDialog* dialog = OpenDialog();
    if (dialog == nullptr || !dialog->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    act(dialog);
  });
  timer->start();
}

// The display texts of one column of a table model, top to bottom.
inline QStringList ColumnTexts(const QAbstractItemModel& model, int column) {
  QStringList out;
  for (int r = 0; r < model.rowCount(); ++r) out << model.index(r, column).data().toString();
  return out;
}

inline QPushButton* Button(QWidget* dialog, const QString& text) {
  for (auto* b : dialog->findChildren<QPushButton*>()) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

// Pumps the UI thread's events until `answer` is ready and returns it. A task still waiting
// after ten seconds would hang the test program, which is ended instead.
template <typename T>
T Await(std::future<T>& answer) {
  bool ready = QTest::qWaitFor(
      [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000);
  if (!ready) {
    std::fprintf(stderr, "a background task did not finish within ten seconds\n");
    std::abort();
  }
  return answer.get();
}

}  // namespace wadwick::shell::testing
