#include "writes_under_way.h"

#include <QStringList>
#include <algorithm>
#include <chrono>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/path.h"
#include "base/unicode.h"
#include "filelock/filelock.h"
#include "gui/presenter.h"
#include "wads/library.h"
#include "widgets.h"

namespace wadwick::shell {

struct WritesUnderWay::State {
  struct Write {
    bool clean_up;
    std::string wad;
    filelock::Work work;  // the write runs as this
  };
  mutable std::mutex mu;
  std::list<Write> writes;  // in the order begun
  // The library whose lock files are named for what they are; none while not known.
  std::optional<platform::Paths> library;
};

WritesUnderWay::WritesUnderWay() : state_(std::make_shared<State>()) {}

void WritesUnderWay::KnowLibrary(const platform::Paths& paths) {
  std::lock_guard lock(state_->mu);
  state_->library = paths;
}

std::shared_ptr<WritesUnderWay::Write> WritesUnderWay::BeginCleanUp() {
  filelock::Work work;
  Token counted = Register(true, "", work);
  return std::shared_ptr<Write>(new Write(std::move(work), std::move(counted)));
}

std::shared_ptr<WritesUnderWay::Write> WritesUnderWay::BeginWADChange(const std::string& wad) {
  filelock::Work work;
  Token counted = Register(false, wad, work);
  return std::shared_ptr<Write>(new Write(std::move(work), std::move(counted)));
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

using Held = WritesUnderWay::Held;

void AddOnce(std::vector<std::string>& names, const std::string& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

}  // namespace

WritesUnderWay::Outstanding WritesUnderWay::Now() const {
  Outstanding now;
  // A WAD's changes run one after another: those queued behind a change that waits, given up
  // or not, wait with it.
  struct Wait {
    std::string wad;  // folded; empty for the clean-up and the writes nobody here queued
    Held held;
  };
  std::vector<Wait> waits;
  {
    std::lock_guard lock(state_->mu);
    // What another copy holds, as the window names it; `wad` is the change's own spelling of
    // its WAD (empty for none).
    auto held_of = [&](const filelock::Waited& waited, const std::string& wad) -> Held {
      const wads::LibraryLock lock_of =
          state_->library ? wads::LibraryLockOf(*state_->library, waited.lock_file)
                          : wads::LibraryLock::kOther;
      if (lock_of == wads::LibraryLock::kWADs) {
        // The key is the WAD's folded name: the change's own spelling reads better.
        return {Held::Kind::kWAD,
                !wad.empty() && base::FoldCase(wad) == waited.key ? wad : waited.key};
      }
      if (lock_of == wads::LibraryLock::kStateFile) return {Held::Kind::kStateFile, ""};
      if (!waited.key.empty() && !wad.empty() && base::FoldCase(wad) == waited.key) {
        return {Held::Kind::kWAD, wad};  // a library this process was not told of
      }
      std::string path = waited.lock_file;
      if (waited.key.empty() && path.ends_with(".lock")) path.resize(path.size() - 5);
      return {Held::Kind::kFile, std::move(path)};
    };
    for (const State::Write& w : state_->writes) {
      const std::optional<filelock::Waited> waited = w.work.WaitingFor();
      const bool given_up = w.work.GivenUp();
      // A clean-up given up waits for nothing the window finishes.
      if (waited && !(w.clean_up && given_up)) {
        waits.push_back({base::FoldCase(w.wad), held_of(*waited, w.wad)});
      }
      if (given_up) continue;
      if (w.clean_up) {
        now.clean_up = true;
        if (waited) now.clean_up_waiting = true;
        if (!w.work.Writing()) now.clean_up_not_begun = true;
        continue;
      }
      AddOnce(now.wads, w.wad);
      if (!w.work.Writing()) AddOnce(now.not_begun, w.wad);
    }
    // The writes nobody here queued (an add's commit, an engine's install, an IWAD's import, a
    // setting's save) are no piece of work a close can give up: what they wait for is said all
    // the same.
    for (const filelock::OtherWait& w : filelock::WaitsNow()) {
      if (w.work) continue;
      now.other_waiting = true;
      waits.push_back({"", held_of(w.waited, "")});
    }
  }
  for (const std::string& wad : now.wads) {
    const std::string folded = base::FoldCase(wad);
    if (std::any_of(waits.begin(), waits.end(),
                    [&](const Wait& wait) { return wait.wad == folded; })) {
      now.waiting.push_back(wad);
    }
  }
  // What is held counts while something the window still finishes waits for it: a WAD's
  // change, or one queued behind it, the clean-up, or a write nobody here queued.
  for (const Wait& wait : waits) {
    const bool counts = wait.wad.empty() || std::any_of(now.waiting.begin(), now.waiting.end(),
                                                        [&](const std::string& wad) {
                                                          return base::FoldCase(wad) == wait.wad;
                                                        });
    if (!counts) continue;
    const bool known = std::any_of(now.held.begin(), now.held.end(), [&](const Held& h) {
      return h.kind == wait.held.kind && base::FoldCase(h.name) == base::FoldCase(wait.held.name);
    });
    if (!known) now.held.push_back(wait.held);
  }
  // The named writes take locks too; a lock alone is a write nobody here queued (an add's
  // commit, another window's change).
  now.other =
      now.other_waiting || (!now.clean_up && now.wads.empty() && filelock::LocksInUse() > 0);
  return now;
}

bool WritesUnderWay::Done() const { return Now() == Outstanding{}; }

void WritesUnderWay::GiveUpNotBegun() {
  std::lock_guard lock(state_->mu);
  for (State::Write& w : state_->writes) (void)w.work.GiveUp();
}

void WritesUnderWay::WaitUntilDone(const std::function<void()>& between) const {
  while (!Done()) {
    if (between) between();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

namespace {

using Outstanding = WritesUnderWay::Outstanding;

std::vector<std::string> HeldWADs(const Outstanding& o) {
  std::vector<std::string> wads;
  for (const Held& h : o.held) {
    if (h.kind == Held::Kind::kWAD) wads.push_back(h.name);
  }
  return wads;
}

// What the other copy does with what it holds: "changing tw and using state.json". `them` stands
// for the WADs when they are named just before.
QString Doing(const Outstanding& o, const QString& them = {}) {
  QStringList what;
  const std::vector<std::string> wads = HeldWADs(o);
  if (!wads.empty()) what << "changing " + (them.isEmpty() ? NameList(wads) : them);
  QStringList files;
  for (const Held& h : o.held) {
    if (h.kind == Held::Kind::kStateFile) {
      files << gui::kStateFileText;
    } else if (h.kind == Held::Kind::kFile) {
      files << ToQ(base::Base(h.name));
    }
  }
  if (!files.isEmpty()) {
    QString list = files.front();
    for (qsizetype i = 1; i < files.size(); ++i) {
      list += (i + 1 == files.size() ? " and " : ", ") + files[i];
    }
    what << "using " + list;
  }
  return what.join(" and ");
}

// What closing without gives up, for the whole texts; empty when nothing can be.
QString GivenUpByClosing(const Outstanding& o) {
  QStringList what;
  if (!o.not_begun.empty())
    what << "the changes to " + NameList(o.not_begun) + " that are not made yet";
  if (o.clean_up_not_begun) what << "the rest of the start-up clean-up";
  return what.join(" and ");
}

bool Waits(const Outstanding& o) { return !o.held.empty(); }

}  // namespace

QString FinishingText(const WritesUnderWay::Outstanding& outstanding) {
  const Outstanding& o = outstanding;
  QStringList what;
  if (o.clean_up) what << "the start-up clean-up";
  if (!o.wads.empty()) what << "the changes to " + NameList(o.wads);
  if (o.other) what << "the files being written";
  if (what.isEmpty()) return {};
  QString text = "Finishing " + what.join(" and ");
  if (!Waits(o)) return text + "\u2026";
  // The WADs are named again unless they are all the window finishes.
  const std::vector<std::string> wads = HeldWADs(o);
  const bool all = !o.clean_up && !o.other_waiting && wads.size() == o.held.size() &&
                   o.waiting == o.wads && wads.size() == o.wads.size();
  text += ": waiting for another Wadwick window that is " + Doing(o, !all               ? QString()
                                                                     : wads.size() == 1 ? "it"
                                                                                        : "them");
  const QString without = GivenUpByClosing(o);
  if (without.isEmpty()) return text + "; Wadwick closes once it lets go.";
  return text + ". Close again to close without " + without + ".";
}

QString FinishingLine(const WritesUnderWay::Outstanding& outstanding) {
  const Outstanding& o = outstanding;
  if (!Waits(o)) return FinishingText(o);
  const QString text = "Another Wadwick window is " + Doing(o);
  if (GivenUpByClosing(o).isEmpty()) return text + "; closing once it lets go\u2026";
  return text + "; close again to stop waiting\u2026";
}

QString CloseWithoutQuestion(const WritesUnderWay::Outstanding& outstanding,
                             const std::vector<std::string>& unsaved) {
  const Outstanding& o = outstanding;
  const QString without = GivenUpByClosing(o);
  if (!Waits(o) || without.isEmpty()) return {};
  // Named even beside its WAD's changes: a save given up is among those, text never saved is not.
  const std::vector<std::string>& typed = unsaved;
  QString question = "Another Wadwick window is " + Doing(o) + ". Close without " + without;
  if (!typed.empty()) {
    question += " and your unsaved changes to the config of " + NameList(typed);
  }
  const bool lost = !o.not_begun.empty() || !typed.empty();
  if (!lost) return question + "? What it has not done is done at the next start.";
  if (!o.clean_up_not_begun) return question + "? They will be lost.";
  return question + "? The changes will be lost; the clean-up is done again at the next start.";
}

QString CloseWaitsText(const WritesUnderWay::Outstanding& outstanding) {
  const Outstanding& o = outstanding;
  if (!Waits(o) || !GivenUpByClosing(o).isEmpty()) return {};
  QStringList what;
  if (o.clean_up_waiting) what << "the start-up clean-up";
  if (!o.waiting.empty()) what << "the changes to " + NameList(o.waiting);
  if (o.other_waiting) what << "the files being written";
  return "Another Wadwick window is " + Doing(o) +
         ". Wadwick closes once it lets go: what waits for it (" + what.join(" and ") +
         ") has begun and must not be left half done.";
}

}  // namespace wadwick::shell
