// What the program is still writing, so that it ends only once that is done: the start-up
// clean-up, the changes the windows have queued for WADs, and every load-change-save under way
// (each holds a file's lock while it runs, a WAD's commit or removal among them). Downloads,
// network waits and questions are none of these: a program that ends abandons them.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wadwick::shell {

class WritesUnderWay {
 public:
  WritesUnderWay();

  // Counts one write until the last copy of the token goes.
  using Token = std::shared_ptr<void>;
  // The start-up clean-up of what a run that was cut short left.
  Token BeginCleanUp();
  // A change the user made to `wad` (a field, its file, its removal), queued or running.
  Token BeginWADChange(const std::string& wad);

  struct Outstanding {
    bool clean_up = false;
    std::vector<std::string> wads;  // each once, in the order their first change began
    bool other = false;             // a file's lock in use while nothing named is under way
    bool operator==(const Outstanding&) const = default;
  };
  // What is under way now; all empty and false once done.
  Outstanding Now() const;
  bool Done() const;
  // Blocks until done, calling `between` (the UI thread's events, say) between looks.
  void WaitUntilDone(const std::function<void()>& between) const;

 private:
  struct State;
  Token Register(bool clean_up, std::string wad);
  std::shared_ptr<State> state_;
};

// "Finishing the start-up clean-up and the changes to alpha and mymap…": what the window says
// while the program finishes what it is writing before it ends; empty when nothing is.
QString FinishingText(const WritesUnderWay::Outstanding& outstanding);

}  // namespace wadwick::shell
