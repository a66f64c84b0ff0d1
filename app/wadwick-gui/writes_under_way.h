// What the program is still writing, so that it ends only once that is done: the start-up
// clean-up, the changes the windows have queued for WADs, and every load-change-save under way
// (each holds a file's lock while it runs, a WAD's commit or removal among them). Downloads,
// network waits and questions are none of these: a program that ends abandons them.
//
// A change may wait for another copy of the program that holds its WAD (or a file the change
// writes) for long, or for good when that copy was stopped; the user may then close without
// the changes that have not begun to write.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filelock/filelock.h"
#include "platform/platform.h"

namespace wadwick::shell {

class WritesUnderWay {
 public:
  WritesUnderWay();

  // Names the library's lock files for what the window says: the lock file of state.json and
  // the one the WADs' keys are in. A wait for any other lock is told of by the file it guards.
  void KnowLibrary(const platform::Paths& paths);

  // Counts one write until the last copy of the token goes.
  using Token = std::shared_ptr<void>;

  // A write run as a piece of work (filelock::Work): the start-up clean-up, or a change the user
  // made to a WAD (a field, its file, its removal), queued or running. It counts until the last
  // copy of its pointer goes, unless it was given up.
  class Write {
   public:
    // Runs `job` on the calling thread as this write, unless it was given up: then nothing
    // runs and the result is false. What the write waits for is known while it runs this way.
    bool Run(const std::function<void()>& job) const { return work_.Run(job); }
    bool GivenUp() const { return work_.GivenUp(); }

   private:
    friend class WritesUnderWay;
    Write(filelock::Work work, Token counted)
        : work_(std::move(work)), counted_(std::move(counted)) {}
    filelock::Work work_;
    Token counted_;
  };
  using WADChange = Write;

  // The start-up clean-up of what a run that was cut short left. It is given up with the
  // changes not begun (GiveUpNotBegun) while it holds no lock: what it has not mended yet stays
  // for the next start, which runs it again.
  std::shared_ptr<Write> BeginCleanUp();
  std::shared_ptr<Write> BeginWADChange(const std::string& wad);

  // What another copy of the program holds that a write here waits for.
  struct Held {
    enum class Kind { kWAD, kStateFile, kFile };
    Kind kind = Kind::kFile;
    // The WAD's name (as its change spells it), or the path of the file that is locked.
    std::string name;
    bool operator==(const Held&) const = default;
  };

  struct Outstanding {
    bool clean_up = false;
    std::vector<std::string> wads = {};  // each once, in the order their first change began
    // A write nobody here queued: a file's lock in use while nothing named is under way, or a
    // wait of such a write for a lock another copy holds (other_waiting).
    bool other = false;
    // Of `wads`, those with a change that waits for a lock another copy of the program holds
    // (a change queued behind such a one waits for it too).
    std::vector<std::string> waiting = {};
    // Of `wads`, those with a change that has not begun to write: queued, or running and
    // holding no lock. Closing without them gives these up.
    std::vector<std::string> not_begun = {};
    // Whether the start-up clean-up waits for a lock another copy holds, and whether it has
    // not begun to write (holds no lock), so that closing without it gives it up.
    bool clean_up_waiting = false;
    bool clean_up_not_begun = false;
    // Whether a write nobody here queued (an add's commit, an engine's install, an IWAD's
    // import, a setting's save) waits for a lock another copy holds. Such a write is no piece of
    // work (an add has its files written by then): a close cannot give it up, and waits for it.
    bool other_waiting = false;
    // What the other copies hold that is waited for, each once, in the order met.
    std::vector<Held> held = {};
    bool operator==(const Outstanding&) const = default;
  };
  // What is under way now; all empty and false once done. The writes given up are none of it.
  Outstanding Now() const;
  bool Done() const;
  // Blocks until done, calling `between` (the UI thread's events, say) between looks.
  void WaitUntilDone(const std::function<void()>& between) const;

  // Gives up every write that has not begun to write, the start-up clean-up included: none of
  // them writes anything from now on (see filelock::Work::GiveUp), and none counts. A write that
  // holds a lock is left to finish.
  void GiveUpNotBegun();

 private:
  struct State;
  Token Register(bool clean_up, std::string wad, filelock::Work work);
  std::shared_ptr<State> state_;
};

// The texts of a close that waits. A close waits for what the program is writing; while
// something waits for another copy of the program, a close asked for again offers to close
// without what has not begun (CloseWithoutQuestion), or says why it cannot (CloseWaitsText).

// The whole text, for the log, the status line's tooltip and the boxes: "Finishing the start-up
// clean-up and the changes to alpha and mymap…"; with a wait for another copy, "Finishing the
// changes to tw: waiting for another Wadwick window that is changing it. Close again to close
// without the changes to tw that are not made yet.", or, for what cannot be given up,
// "Finishing the files being written: waiting for another Wadwick window that is using
// state.json; Wadwick closes once it lets go."; empty when nothing is under way.
QString FinishingText(const WritesUnderWay::Outstanding& outstanding);

// The same for the status line, short enough for it, what matters first: while something waits
// for another copy, what that copy holds and what closing again does ("Another Wadwick window is
// changing tw; close again to stop waiting…", or "…; closing once it lets go…" when nothing
// can be given up); else FinishingText.
QString FinishingLine(const WritesUnderWay::Outstanding& outstanding);

// The question a close asked for again puts while writes wait for another copy of the program:
// whether to close without what has not begun (the changes not begun, the start-up clean-up),
// and without the configuration text typed for the WADs of `unsaved` and not saved, so that the
// one answer covers all the close gives up; empty when nothing that waits can be given up.
QString CloseWithoutQuestion(const WritesUnderWay::Outstanding& outstanding,
                             const std::vector<std::string>& unsaved = {});

// What a close asked for again says while writes wait for another copy but none of them can be
// given up (each has begun to write, or is a write nobody here queued); empty otherwise.
QString CloseWaitsText(const WritesUnderWay::Outstanding& outstanding);

}  // namespace wadwick::shell
