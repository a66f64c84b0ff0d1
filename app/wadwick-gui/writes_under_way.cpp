#include "writes_under_way.h"

#include <QStringList>
#include <algorithm>
#include <chrono>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "filelock/filelock.h"
#include "widgets.h"

namespace wadwick::shell {

struct WritesUnderWay::State {
  struct Write {
    bool clean_up;
    std::string wad;
  };
  mutable std::mutex mu;
  std::list<Write> writes;  // in the order begun
};

WritesUnderWay::WritesUnderWay() : state_(std::make_shared<State>()) {}

WritesUnderWay::Token WritesUnderWay::BeginCleanUp() { return Register(true, ""); }

WritesUnderWay::Token WritesUnderWay::BeginWADChange(const std::string& wad) {
  return Register(false, wad);
}

// The token removes its write when its last copy goes; it keeps the state, not the registry.
WritesUnderWay::Token WritesUnderWay::Register(bool clean_up, std::string wad) {
  std::list<State::Write>::iterator at;
  {
    std::lock_guard lock(state_->mu);
    at = state_->writes.insert(state_->writes.end(), State::Write{clean_up, std::move(wad)});
  }
  return Token(state_.get(), [state = state_, at](void*) {
    std::lock_guard lock(state->mu);
    state->writes.erase(at);
  });
}

WritesUnderWay::Outstanding WritesUnderWay::Now() const {
  Outstanding now;
  {
    std::lock_guard lock(state_->mu);
    for (const State::Write& w : state_->writes) {
      if (w.clean_up) {
        now.clean_up = true;
      } else if (std::find(now.wads.begin(), now.wads.end(), w.wad) == now.wads.end()) {
        now.wads.push_back(w.wad);
      }
    }
  }
  // The named writes take locks too; a lock alone is a write nobody here queued (an add's
  // commit, another window's change).
  now.other = !now.clean_up && now.wads.empty() && filelock::LocksInUse() > 0;
  return now;
}

bool WritesUnderWay::Done() const { return Now() == Outstanding{}; }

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
  return "Finishing " + what.join(" and ") + "\u2026";
}

}  // namespace wadwick::shell
