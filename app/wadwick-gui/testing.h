// Helpers for the shell's tests: scripted answers for the system's dialogs, waiting for the
// state a test checks (work at rest, a dialog open with its content), and acting on a dialog
// from inside its own event loop. Every wait runs the event loop and is bounded.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QMetaObject>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "gui/fakes_for_test.h"
#include "interaction.h"
#include "ui_thread.h"

// Test failures show texts as texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << text.toStdString(); }

namespace wadwick::shell::testing {

// Records every box and answers Yes/No questions from a script (No when the script is empty).
// `while_shown`, when set, runs while a box is open, before it is answered (what another window
// does while the user reads the question).
// With `wait_while_asked`, a box that can lose its cause (MessageBox::still_asked) is left
// unanswered until it has, as a user who does not answer: it then closes by itself, is counted in
// `closed_by_itself` and takes no answer.
class ScriptedInteraction : public Interaction {
 public:
  bool ShowMessage(const MessageBox& box) override;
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

  std::function<void(const MessageBox&)> while_shown;
  bool wait_while_asked = false;
  int closed_by_itself = 0;
  std::mutex mu_;
  std::vector<MessageBox> boxes;
  std::deque<bool> answers;
  std::vector<QString> opened;
};

// How long a test waits for what it expects: far beyond what any step takes on a machine
// busy with other work, so only a fault runs into it, and well short of ctest's own timeout,
// so that a fault fails the test with a message instead of a hang.
inline constexpr int kPatienceMs = 30000;
inline constexpr std::chrono::milliseconds kPatience{kPatienceMs};

// Runs the UI thread's events until `done` holds; false when `deadline` passed first.
template <typename F>
bool WaitUntil(F&& done, QDeadlineTimer deadline = QDeadlineTimer(kPatience)) {
  while (!done()) {
    if (deadline.hasExpired()) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Outside an event loop of its own the toolkit leaves objects to be deleted later alone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline bool ScriptedInteraction::ShowMessage(const MessageBox& box) {
  if (while_shown) while_shown(box);
  {
    std::lock_guard lock(mu_);
    boxes.push_back(box);
  }
  if (wait_while_asked && box.still_asked) {
    EXPECT_TRUE(WaitUntil([&] { return !box.still_asked(); })) << "the box kept its cause";
    ++closed_by_itself;
    return false;
  }
  std::lock_guard lock(mu_);
  if (answers.empty()) return false;
  bool yes = answers.front();
  answers.pop_front();
  return yes;
}

// Runs everything handed to the UI thread so far. Posted functions run in the order they were
// posted, so once a marker posted now has run, every earlier one has.
inline bool RunPosted(QDeadlineTimer deadline = QDeadlineTimer(kPatience)) {
  auto ran = std::make_shared<bool>(false);
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [ran] { *ran = true; }, Qt::QueuedConnection);
  return WaitUntil([&] { return *ran; }, deadline);
}

// Waits, running the UI thread's events, until the tasks of `tasks` have finished and what they
// handed to the UI thread has run, with no task started meanwhile: the state to check once the
// work a test started has come to rest. The UI thread keeps answering the tasks while it waits,
// which a plain Join would not. Fails the test when the work does not rest within the patience.
inline bool Settle(const gui::testing::CountingTaskRunner& tasks) {
  const QDeadlineTimer deadline(kPatience);
  for (;;) {
    const std::uint64_t started = tasks.Started();
    if (!WaitUntil([&] { return tasks.Idle(); }, deadline) || !RunPosted(deadline)) {
      ADD_FAILURE() << "background work still running after " << kPatience.count() << " ms";
      return false;
    }
    // What the UI thread ran may have handed on more (a rebuild's snapshot, say).
    if (!WaitUntil([] { return PendingOnUI() == 0; }, deadline)) {
      ADD_FAILURE() << "work handed to the UI thread still waiting after " << kPatience.count()
                    << " ms";
      return false;
    }
    if (tasks.Started() == started && tasks.Idle()) return true;
  }
}

// Holds the first call of `method` to the fakes until the test opens it, so that what the test
// does next arrives while that call runs. Once the work has settled it lets go of the fakes.
class HeldCall {
 public:
  HeldCall(gui::testing::Hub& hub, std::string method) : hub_(hub) {
    hub_.SetProbe([this, method = std::move(method),
                   open = open_.get_future().share()](const std::string& called) {
      if (called == method && calls_++ == 0) open.wait();
    });
  }
  ~HeldCall() {
    Open();
    hub_.SetProbe({});
  }
  // Waits until the first call has come.
  bool Waiting() {
    return WaitUntil([&] { return calls_ > 0; });
  }
  void Open() {
    if (opened_) return;
    opened_ = true;
    open_.set_value();
  }

 private:
  gui::testing::Hub& hub_;
  std::promise<void> open_;
  std::atomic<int> calls_{0};
  bool opened_ = false;
};

// The visible dialogs, the innermost modal one first.
inline std::vector<QDialog*> VisibleDialogs() {
  std::vector<QDialog*> out;
  if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) out.push_back(d);
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* d = qobject_cast<QDialog*>(w);
    if (d != nullptr && d->isVisible() && std::find(out.begin(), out.end(), d) == out.end()) {
      out.push_back(d);
    }
  }
  return out;
}

// The visible dialog of type `D` titled `title` for which `ready` holds (any, when not given).
template <typename D = QDialog>
D* FindDialog(const QString& title,
              const std::type_identity_t<std::function<bool(D*)>>& ready = {}) {
  for (QDialog* d : VisibleDialogs()) {
    auto* typed = dynamic_cast<D*>(d);
    if (typed != nullptr && d->windowTitle() == title && (!ready || ready(typed))) return typed;
  }
  return nullptr;
}

// The dialogs a test waits for and has not met yet; each is cancelled, and fails its test,
// when the test ends without it (see DialogWaitCheck), so that none acts in a later test.
struct PendingDialogWait {
  QString title;
  QTimer* timer;
};
inline std::vector<PendingDialogWait>& PendingDialogWaits() {
  static std::vector<PendingDialogWait> waits;
  return waits;
}
inline void ForgetDialogWait(QTimer* timer) {
  std::erase_if(PendingDialogWaits(),
                [timer](const PendingDialogWait& w) { return w.timer == timer; });
  timer->stop();
}

// Calls `act` with the dialog of type `D` titled `title` once it is open and `ready` holds for
// it (its content has arrived: a list filled, a label's text), from inside the dialog's own
// event loop; a dialog that opens a task's work later is met as well as one open at once. When
// no such dialog comes within the patience the test fails, and every dialog then open is
// rejected, so that the test goes on to its end instead of hanging.
template <typename D = QDialog>
void WhenDialogOpens(const QString& title, std::type_identity_t<std::function<void(D*)>> act,
                     std::type_identity_t<std::function<bool(D*)>> ready = {}) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  PendingDialogWaits().push_back({title, timer});
  QObject::connect(timer, &QTimer::timeout,
                   [timer, title, act = std::move(act), ready = std::move(ready),
                    deadline = QDeadlineTimer(kPatience)] {
                     D* dialog = FindDialog<D>(title, ready);
                     if (dialog == nullptr && !deadline.hasExpired()) return;
                     // This function goes with its timer; what it still needs is copied first.
                     const QString wanted = title;
                     const auto run = act;
                     ForgetDialogWait(timer);
                     timer->deleteLater();
                     if (dialog != nullptr) {
                       run(dialog);
                       return;
                     }
                     QStringList open;
                     for (QDialog* d : VisibleDialogs()) open << d->windowTitle();
                     ADD_FAILURE() << "no dialog \"" << wanted.toStdString()
                                   << "\" with its content within " << kPatience.count()
                                   << " ms; open: \"" << open.join("\", \"").toStdString() << "\"";
                     for (QDialog* d : VisibleDialogs()) d->reject();
                   });
  timer->start();
}

// Fails the test that ends while it still waits for a dialog, and cancels the wait.
class DialogWaitCheck : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override {
    for (const PendingDialogWait& w : std::vector(PendingDialogWaits())) {
      ADD_FAILURE() << "the dialog \"" << w.title.toStdString() << "\" never opened";
      ForgetDialogWait(w.timer);
      delete w.timer;
    }
  }
};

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
// after the patience would hang the test program, which is ended instead.
template <typename T>
T Await(std::future<T>& answer) {
  bool ready = WaitUntil(
      [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  if (!ready) {
    std::fprintf(stderr, "a background task did not finish within %lld ms\n",
                 static_cast<long long>(kPatience.count()));
    std::abort();
  }
  return answer.get();
}

}  // namespace wadwick::shell::testing
