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

namespace wadwick::shell {

class WritesUnderWay {
 public:
  WritesUnderWay();

  // Counts one write until the last copy of the token goes.
  using Token = std::shared_ptr<void>;
  // The start-up clean-up of what a run that was cut short left.
  Token BeginCleanUp();

  // A change the user made to a WAD (a field, its file, its removal), queued or running: it
  // counts until the last copy of its pointer goes, unless it was given up.
  class WADChange {
   public:
    // Runs `job` on the calling thread as this change, unless the change was given up: then
    // nothing runs and the result is false. What the change waits for is known while it runs
    // this way.
    bool Run(const std::function<void()>& job) const { return work_.Run(job); }
    bool GivenUp() const { return work_.GivenUp(); }

   private:
    friend class WritesUnderWay;
    WADChange(filelock::Work work, Token counted)
        : work_(std::move(work)), counted_(std::move(counted)) {}
    filelock::Work work_;
    Token counted_;
  };
  std::shared_ptr<WADChange> BeginWADChange(const std::string& wad);

  struct Outstanding {
    bool clean_up = false;
    std::vector<std::string> wads;  // each once, in the order their first change began
    bool other = false;             // a file's lock in use while nothing named is under way
    // Of `wads`, those with a change that waits for a lock another copy of the program holds
    // (a change queued behind such a one waits for it too).
    std::vector<std::string> waiting;
    // Of `wads`, those with a change that has not begun to write: queued, or running and
    // holding no lock. Closing without them gives these up.
    std::vector<std::string> not_begun;
    bool operator==(const Outstanding&) const = default;
  };
  // What is under way now; all empty and false once done. The changes given up are none of it.
  Outstanding Now() const;
  bool Done() const;
  // Blocks until done, calling `between` (the UI thread's events, say) between looks.
  void WaitUntilDone(const std::function<void()>& between) const;

  // Gives up every change that has not begun to write: none of them writes anything from now on
  // (see filelock::Work::GiveUp), and none counts. A change that holds a lock is left to finish.
  void GiveUpNotBegun();

 private:
  struct State;
  Token Register(bool clean_up, std::string wad, filelock::Work work);
  std::shared_ptr<State> state_;
};

// "Finishing the start-up clean-up and the changes to alpha and mymap…": what the window says
// while the program finishes what it is writing before it ends, and which changes wait for
// another copy of the program ("Finishing the changes to tw: waiting for another Wadwick window
// that is changing it…"); empty when nothing is under way.
QString FinishingText(const WritesUnderWay::Outstanding& outstanding);

// The question a close asked for again puts while changes wait for another copy of the program:
// whether to close without the changes that have not begun (Outstanding::not_begun); empty when
// there are none.
QString CloseWithoutQuestion(const WritesUnderWay::Outstanding& outstanding);

}  // namespace wadwick::shell
