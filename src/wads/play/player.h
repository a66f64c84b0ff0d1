// The play pipeline: turns one input into a cataloged WAD and, unless the request is a dry run,
// a running engine. The Player owns the order of the steps and every question put to the user;
// all else goes through its ports (ports.h).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "wads/play/added.h"
#include "wads/play/ports.h"
#include "wads/source/source.h"

namespace wadwick::wads::play {

// The step to run once a spawned engine has exited: it records the session. It owns all it
// needs, so it may run on any thread after the request has returned; its error says the session
// was not recorded.
using OnExit = std::function<base::Status()>;

// What RunSpawn hands back: the running engine to wait for, and the step to run after it has
// exited (none for a replay or without a recorder).
struct Spawned {
  std::shared_ptr<launcher::Engine> engine;
  OnExit on_exit;
};

// The error of a request the user cancelled in RunSpawn (Run reports it as its result's
// reason instead).
const base::Error& ErrUserCancelled();

class Player {
 public:
  // `recorder` may be null: nothing is recorded and no session is offered.
  Player(std::shared_ptr<source::Source> src, Unpacker unpack, Inspection inspect,
         std::shared_ptr<Prompter> prompt, std::shared_ptr<Catalog> catalog,
         std::shared_ptr<EngineChecker> checker, std::shared_ptr<Launcher> launcher,
         std::shared_ptr<SessionRecorder> recorder);

  // Sets or replaces the wiki suggester asked when nothing matches; null for none.
  void SetWikiSuggester(std::shared_ptr<WikiSuggester> wiki);

  // Plays or adds, waiting for the engine. Cancelling is not an error here: the result's
  // reason says so. An error comes with no result; one that came after this request cataloged
  // the WAD, or after its search led to a WAD already in the library, carries AddedError (both
  // here and in RunSpawn).
  base::Result<Result> Run(const base::Context& ctx, const Request& request);

  // Plays, returning once the engine has started. A cancelled question is the error "user
  // cancelled"; a dry run is refused.
  base::Result<Spawned> RunSpawn(const base::Context& ctx, const Request& request);

 private:
  struct Flow;

  std::shared_ptr<source::Source> src_;
  Unpacker unpack_;
  Inspection inspect_;
  std::shared_ptr<Prompter> prompt_;
  std::shared_ptr<Catalog> catalog_;
  std::shared_ptr<EngineChecker> checker_;
  std::shared_ptr<Launcher> launcher_;
  std::shared_ptr<SessionRecorder> recorder_;
  std::shared_ptr<WikiSuggester> wiki_;
};

// A Player over the eight collaborators, without a wiki suggester.
Player New(std::shared_ptr<source::Source> src, Unpacker unpack, Inspection inspect,
           std::shared_ptr<Prompter> prompt, std::shared_ptr<Catalog> catalog,
           std::shared_ptr<EngineChecker> checker, std::shared_ptr<Launcher> launcher,
           std::shared_ptr<SessionRecorder> recorder);

// The lower-case hex SHA-256 of the file at `path`, read in pieces; an empty path gives an
// empty text. Failures to open or read (a folder, say) are returned.
base::Result<std::string> HashFile(const std::string& path);

// The session question's texts, for a prompter that answers it ahead of time.
//
// A point in time as the session texts show it: "2026-07-28 14:05" in the machine's local time.
std::string LocalMinute(std::chrono::sys_time<std::chrono::nanoseconds> t);
// The four options of the existing-sessions question, in the order of SessionChoice.
const std::vector<std::string>& SessionOptions();
// Whether `label`, an option of the question that picks one of the WAD's sessions, names the
// session `id`.
bool LabelNamesSession(const std::string& label, const std::string& id);

}  // namespace wadwick::wads::play
