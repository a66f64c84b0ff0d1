// The play pipeline's records and the ports through which it reaches everything outside itself:
// the catalog, the engines and IWADs, the engine launcher and the session store. The pipeline
// defines them so that it can be driven by fakes; the wiring package fills them for the program.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "launcher/launcher.h"
#include "profiles/profile.h"
#include "prompt/prompt.h"
#include "wads/inspect/inspect.h"
#include "wads/play/nomatch.h"
#include "wads/play/unpack.h"
#include "wads/wads.h"

namespace wadwick::wads::play {

// Facts from the curated catalog: they override the draft's guesses, and `sha256` (hex, any
// letter case) is the digest the fetched archive must have. Empty fields give nothing.
struct CuratedMeta {
  std::string name;
  std::string title;
  std::string author;
  std::string year;
  std::string engine;
  std::string iwad;
  std::string sha256;

  bool operator==(const CuratedMeta&) const = default;
};

// One play or add request. Only `input` is required.
struct Request {
  // A cataloged WAD's name, a local path, an http(s) address, an "idgames://" path or search
  // text.
  std::string input;
  // Further inputs whose files are gathered into the same WAD.
  std::vector<std::string> extra_inputs;
  // The profile to launch with; empty: the configured default (the launcher port decides).
  std::string profile;
  // Replace the WAD's launch.engine, launch.engine_version and launch.iwad when non-empty.
  std::string override_eng;
  std::string override_ver;
  std::string override_iwad;
  // Catalog only: Run stops before launching, RunSpawn refuses the request.
  bool dry_run = false;
  // Yes to every question: the first match, no draft question, installs without asking, always
  // a new session.
  bool yes = false;
  // Skip the catalog fast path: the input is always resolved through the sources.
  bool search = false;
  // Only the WAD cataloged under `input`: when there is none, the request fails with
  // ErrNotCataloged and no source is asked. A library row whose WAD went meanwhile (removed in
  // another window) must not turn into a search, whose hits are strangers' WADs.
  bool cataloged = false;
  // Extra engine arguments, after the WAD's own.
  std::vector<std::string> raw_args;
  // The engine's output and error streams, passed to the launcher port.
  std::shared_ptr<base::Writer> stdout_writer;
  std::shared_ptr<base::Writer> stderr_writer;
  std::optional<CuratedMeta> curated;
  // Accept the draft without asking.
  bool assume_draft_ok = false;
  // Where the pipeline writes its own lines for the user (the list of a WAD's sessions before
  // the session question); null: nowhere. A failing write is ignored: a desktop program has no
  // console to show them on.
  std::shared_ptr<base::Writer> messages;
};

// Why nothing was launched.
inline constexpr char kReasonUserCancelled[] = "user-cancelled";
inline constexpr char kReasonDryRun[] = "dry-run";

// The outcome of a blocking play or add.
struct Result {
  // The catalog name of the WAD launched or that would have been; empty when the request was
  // cancelled before a WAD was known.
  std::string canonical_name;
  bool launched = false;  // after a launch or a replay
  std::string reason;     // kReasonUserCancelled, kReasonDryRun or empty
  // "Using FREEDOOM2 as stand-in for DOOM2" or "Already cataloged as "x" — using cached copy".
  std::string note;
  // The input led to a WAD already in the library, whose copy there was used: nothing was
  // fetched or cataloged.
  bool cached = false;
  launcher::SessionResult session;  // what the finished engine run reported
};

// What the launcher port reports about a launch.
struct LaunchInfo {
  launcher::SessionResult session;     // empty after a start that does not wait
  profiles::Profile resolved_profile;  // the profile that was launched
  std::string engine_version;          // the version launched; may be empty
};

// One recorded session, offered for replay or update.
struct SessionRef {
  std::string id;
  std::string display_name;
  std::string engine_id;
  std::string engine_version;
  std::string profile_name;                                          // empty: the default profile
  std::chrono::sys_time<std::chrono::nanoseconds> last_played_at{};  // UTC

  bool operator==(const SessionRef&) const = default;
};

// What the pipeline hands to the recorder after a launch.
struct SessionBuild {
  std::string wad_name;      // the WAD's catalog name
  std::string display_name;  // the WAD's title, else its name
  std::string profile_name;  // the request's profile, possibly empty
  std::string iwad_name;     // the IWAD actually used, after override and fallback
  std::string engine_id;     // after the override
  std::string engine_version;
  // The WAD's record with the overrides and the resolved IWAD written into its launch section.
  wads::Metadata metadata;
  profiles::Profile profile;  // the resolved profile that was launched
};

// The answer to the existing-sessions question: an index into its four options. The desktop
// program queues these same numbers.
enum SessionChoice : int {
  SessionChoiceReplay = 0,
  SessionChoiceUpdate = 1,
  SessionChoiceNew = 2,
  SessionChoiceCancel = 3,
};

// ---- Ports ----
//
// Every error a port returns ends the request and reaches the caller unchanged, unless the
// pipeline says otherwise.

// Questions to the user. Choose's negative index means cancelled; the pipeline also treats an
// index past the end of the options as cancelled. Every yes/no question defaults to yes.
using Prompter = prompt::Prompter;

// The WAD library.
class Catalog {
 public:
  virtual ~Catalog() = default;
  // Gives the record to store from the record cataloged under the name (none for a new WAD).
  using RecordBuilder =
      std::function<base::Result<wads::Metadata>(const std::optional<wads::Metadata>& kept)>;
  // Moves the staged files into the WAD's folder and stores the record `build` gives and the
  // catalog entry; returns the stored record. The record kept is read (as Exists reads it) in
  // the same hold of the WAD as the writes, so that no change of the WAD made meanwhile is
  // lost; an error of that read or of `build` ends the commit before anything changed.
  virtual base::Result<wads::Metadata> Commit(const std::string& staged, const std::string& name,
                                              const RecordBuilder& build) = 0;
  // The WAD's data folder.
  virtual std::string Dir(const std::string& name) = 0;
  // The record cataloged under `name`, or none when there is no per-WAD file for it or the WAD
  // is not whole in the library (no catalog entry, no folder of files). A file
  // that exists but cannot be read or parsed (a newer schema version included) is an error,
  // not "none": the pipeline must not catalog a new record over it.
  virtual base::Result<std::optional<wads::Metadata>> Exists(const std::string& name) = 0;
  virtual base::Result<wads::Metadata> Read(const std::string& name) = 0;
  // Fails with wads::ErrUnmended, whose text says why and what mends it, when a change of the
  // WAD was cut short and could not be mended (wads::RequireMended): its folder may hold part of
  // that change, so it is not launched, and an add of it commits again rather than using what
  // is there. Any other failure: whether it was could not be told. Succeeds for a catalog that
  // has no such thing.
  virtual base::Status RequireMended(const std::string& name) {
    (void)name;
    return {};
  }
};

// Engines and IWADs.
class EngineChecker {
 public:
  virtual ~EngineChecker() = default;
  // An installed current version of the engine exists.
  virtual bool EngineInstalled(const std::string& engine_id) = 0;
  // The configured default_engines entries: an engine id, optionally "@" and a version.
  virtual std::vector<std::string> EnginePriority() = 0;
  virtual bool IWADRegistered(const std::string& name) = 0;
  // Installs the engine's newest release.
  virtual base::Status InstallEngine(const base::Context& ctx, const std::string& engine_id) = 0;
  // Installs and registers the Freedoom IWADs.
  virtual base::Status InstallFreedoom(const base::Context& ctx) = 0;
  // The name to launch with: `name` itself when registered, else its registered Freedoom
  // fallback; none when neither is registered.
  virtual std::optional<std::string> ResolveIWAD(const std::string& name) = 0;
  // The configured default_iwad, for WADs that name no IWAD of their own; empty when none is
  // set or the configuration cannot be read.
  virtual std::string DefaultIWAD() = 0;
};

// A started engine and what its launch reported.
struct Started {
  LaunchInfo info;
  std::shared_ptr<launcher::Engine> engine;
};

// Starting engines. Both operations get the WAD's record with the request's overrides and the
// resolved IWAD already in its launch section, and the request, whose override_iwad (when set)
// carries the resolved IWAD too.
class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts the engine and returns after it has exited; an engine that ends badly is an error.
  virtual base::Result<LaunchInfo> Launch(const base::Context& ctx, const wads::Metadata& metadata,
                                          const Request& request) = 0;
  // Returns once the engine has started; info.session stays empty.
  virtual base::Result<Started> Spawn(const base::Context& ctx, const wads::Metadata& metadata,
                                      const Request& request) = 0;
};

// The session store.
class SessionRecorder {
 public:
  virtual ~SessionRecorder() = default;
  // The WAD's sessions, most recently played first. A session file that cannot be read is left
  // out (and kept as it is); its error, naming the file, is added to `unreadable` when given.
  virtual base::Result<std::vector<SessionRef>> ListByWAD(const std::string& wad_name,
                                                          std::vector<base::Error>* unreadable) = 0;
  // An empty id records a new session; a non-empty id overwrites that session's snapshot.
  virtual base::Status Record(const std::string& session_id, const SessionBuild& build) = 0;
  // Replays the session from its frozen snapshot, marks it played, and returns after the
  // engine has exited. The engine's output goes to the request's writers, as a fresh launch's
  // does; nothing else of the request changes the replay.
  virtual base::Result<launcher::SessionResult> Replay(const base::Context& ctx,
                                                       const std::string& session_id,
                                                       const Request& request) = 0;
  // The same, returning once the engine has started.
  virtual base::Result<std::shared_ptr<launcher::Engine>> ReplaySpawn(const base::Context& ctx,
                                                                      const std::string& session_id,
                                                                      const Request& request) = 0;
  virtual base::Status Touch(const std::string& session_id) = 0;
};

// WikiSuggester (nomatch.h) asks the wiki about an input no source found; Unpacker (unpack.h)
// makes the staged folder of a fetched input.

// Inspects a staged folder (wads::inspect::Inspect in the program).
using Inspection = std::function<base::Result<inspect::Draft>(const std::string& staged)>;

}  // namespace wadwick::wads::play
