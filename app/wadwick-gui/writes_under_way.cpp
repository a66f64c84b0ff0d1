#include "writes_under_way.h"

#include <QStringList>
#include <algorithm>
#include <chrono>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "base/unicode.h"
#include "filelock/filelock.h"
#include "widgets.h"

namespace wadwick::shell {

struct WritesUnderWay::State {
  struct Write {
    bool clean_up;
    std::string wad;
    filelock::Work work;  // a WAD's change runs as this
  };
  mutable std::mutex mu;
  std::list<Write> writes;  // in the order begun
};

WritesUnderWay::WritesUnderWay() : state_(std::make_shared<State>()) {}

WritesUnderWay::Token WritesUnderWay::BeginCleanUp() {
  return Register(true, "", filelock::Work());
}

std::shared_ptr<WritesUnderWay::WADChange> WritesUnderWay::BeginWADChange(const std::string& wad) {
  filelock::Work work;
  Token counted = Register(false, wad, work);
  return std::shared_ptr<WADChange>(new WADChange(std::move(work), std::move(counted)));
}

// The token removes its write when its last copy goes; it keeps the state, not the registry.
WritesUnderWay::Token WritesUnderWay::Register(bool clean_up, std::string wad,
                                               filelock::Work work) {
  std::list<State::Write>::iterator at;
  {
    std::lock_guard lock(state_->mu);
    at = state_->writes.insert(state_->writes.end(),
                               State::Write{clean_up, std::move(wad), std::move(work)});
  }
  return Token(state_.get(), [state = state_, at](void*) {
    std::lock_guard lock(state->mu);
    state->writes.erase(at);
  });
}

namespace {

void AddOnce(std::vector<std::string>& names, const std::string& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

}  // namespace

WritesUnderWay::Outstanding WritesUnderWay::Now() const {
  Outstanding now;
  // A WAD's changes run one after another: those queued behind a change that waits, given up
  // or not, wait with it.
  std::vector<std::string> waited;
  {
    std::lock_guard lock(state_->mu);
    for (const State::Write& w : state_->writes) {
      if (w.clean_up) {
        now.clean_up = true;
        continue;
      }
      if (w.work.WaitingFor()) waited.push_back(base::FoldCase(w.wad));
      if (w.work.GivenUp()) continue;
      AddOnce(now.wads, w.wad);
      if (!w.work.Writing()) AddOnce(now.not_begun, w.wad);
    }
  }
  for (const std::string& wad : now.wads) {
    if (std::find(waited.begin(), waited.end(), base::FoldCase(wad)) != waited.end()) {
      now.waiting.push_back(wad);
    }
  }
  // The named writes take locks too; a lock alone is a write nobody here queued (an add's
  // commit, another window's change).
  now.other = !now.clean_up && now.wads.empty() && filelock::LocksInUse() > 0;
  return now;
}

bool WritesUnderWay::Done() const { return Now() == Outstanding{}; }

void WritesUnderWay::GiveUpNotBegun() {
  std::lock_guard lock(state_->mu);
  for (State::Write& w : state_->writes) {
    if (!w.clean_up) (void)w.work.GiveUp();
  }
}

void WritesUnderWay::WaitUntilDone(const std::function<void()>& between) const {
  while (!Done()) {
    if (between) between();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

QString FinishingText(const WritesUnderWay::Outstanding& outstanding) {
  QStringList what;
  if (outstanding.clean_up) what << "the start-up clean-up";
  if (!outstanding.wads.empty()) what << "the changes to " + NameList(outstanding.wads);
  if (outstanding.other) what << "the files being written";
  if (what.isEmpty()) return {};
  QString text = "Finishing " + what.join(" and ");
  if (!outstanding.waiting.empty()) {
    // Named again unless they are all the window finishes.
    const bool all = !outstanding.clean_up && outstanding.waiting == outstanding.wads;
    const QString them = !all                              ? NameList(outstanding.waiting)
                         : outstanding.waiting.size() == 1 ? "it"
                                                           : "them";
    text += ": waiting for another Wadwick window that is changing " + them;
  }
  return text + "\u2026";
}

QString CloseWithoutQuestion(const WritesUnderWay::Outstanding& outstanding) {
  if (outstanding.waiting.empty() || outstanding.not_begun.empty()) return {};
  return "Another Wadwick window is changing " + NameList(outstanding.waiting) +
         ". Close without the changes to " + NameList(outstanding.not_begun) +
         " that are not made yet? They will be lost.";
}

}  // namespace wadwick::shell
