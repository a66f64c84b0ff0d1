// The play pipeline put together for the program: the composition (NewPlayer) and the adapters
// that fill the pipeline's ports over the per-user files, the engine back-ends, the IWAD store,
// the Freedoom installer and the session store.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/fs.h"
#include "doomwiki/client.h"
#include "download/download.h"
#include "installer/installer.h"
#include "iwads/freedoom/freedoom.h"
#include "launcher/launcher.h"
#include "platform/platform.h"
#include "registry/registry.h"
#include "sessions/sessions.h"
#include "state/state.h"
#include "sys/exec.h"
#include "sys/http.h"
#include "wads/play/player.h"
#include "wads/play/ports.h"
#include "wads/source/idgames/idgames.h"
#include "wads/source/source.h"
#include "wads/wads.h"

namespace wadwick::wads::play::wiring {

// What the composed pipeline talks to. The defaults are the production ones; tests point the
// endpoints at loopback servers.
struct Options {
  // The idgames archive's interface and mirrors.
  source::idgames::Settings idgames;
  // The Doom Wiki; its whole-request limit stays 8 seconds unless changed here.
  doomwiki::Options wiki;
  // The GitHub REST interface that lists the releases of the engines and of Freedoom; GitHub's
  // own when empty.
  std::string github_api;
  // Serves the WAD sources, the release listings, the downloads and the wiki. Null: the
  // platform's default client (no time-out of its own) for all but the wiki, which gets a
  // client of its own.
  std::shared_ptr<sys::HTTPClient> http;
  // Starts the engines; null: the operating system's.
  std::shared_ptr<sys::Exec> exec;
  // The time an engine install records; null: the wall clock.
  installer::Clock clock;
  // Where Freedoom's archive is unpacked before import; the system temporary folder when
  // empty.
  std::string freedoom_temp_dir;
  // Receives what the library mended on its way without failing the change (a damaged commit
  // journal set aside during an add); null: nowhere.
  std::function<void(const std::string&)> notices;
};

// The registry every adapter of one composition uses: the default adapters over the options'
// client and release endpoint. Each call makes a new one.
registry::Registry MakeRegistry(const Options& options);
// How one composition installs Freedoom: the options' release endpoint and unpack folder.
iwads::freedoom::Options MakeFreedoomOptions(const Options& options);

// Which source of a RoutedSource made a match.
inline constexpr int kSourceIdxLocal = 0;
inline constexpr int kSourceIdxHTTP = 1;
inline constexpr int kSourceIdxIdgames = 2;

// The three WAD sources as one: an input goes to the source its kind names (an existing path to
// the local one, an http(s) address to the address one, an "idgames://" reference or search
// text to the idgames one), and each match remembers its source for the fetch.
class RoutedSource : public source::Source {
 public:
  RoutedSource(std::shared_ptr<source::Source> local, std::shared_ptr<source::Source> http,
               std::shared_ptr<source::Source> idgames)
      : local_(std::move(local)), http_(std::move(http)), idgames_(std::move(idgames)) {}

  // The chosen source's result, each match carrying its index; its error unchanged.
  base::Result<std::vector<source::Match>> Resolve(const base::Context& ctx,
                                                   const std::string& input) override;
  // The source of the match's index, its result and error unchanged; any other index fails
  // with "RoutedSource.Fetch: bad source index <n>".
  base::Result<source::FetchResult> Fetch(const base::Context& ctx,
                                          const source::Match& match) override;

 private:
  std::shared_ptr<source::Source> local_, http_, idgames_;
};

// The WAD library: per-WAD files in the configuration root's "wads" folder, the WADs' files in
// their data folders, and the catalog entries of state.json.
class Catalog : public play::Catalog {
 public:
  Catalog(std::shared_ptr<base::FileSystem> fs, platform::Paths paths)
      : fs_(std::move(fs)), paths_(std::move(paths)) {}

  // Moves the staged files into the WAD's data folder, then writes the per-WAD file and the
  // state.json entry. Files that cannot be renamed (another volume) are copied whole. Folders
  // merge at every depth: only a file of the same path as a new one is replaced, and every
  // other file of an earlier version stays (an older session may still name it). A journal
  // beside the WAD's folder says how to undo the commit until the per-WAD file and state.json
  // hold the new version (wads::CommitFiles): a failed commit leaves the WAD as it was, and one
  // cut short (the program killed) is finished or undone by whatever next takes the WAD's lock
  // (wads::MendWAD): the next commit of the WAD, a change of its per-WAD file, or
  // RecoverInterrupted. One commit of a WAD runs at a time, also across processes.
  // One commit of a WAD, a removal (wadmgr) and every field change of it exclude each other,
  // also across processes: all hold the WAD's one lock (wads::LockWAD), this one from the read
  // of the record kept (Exists) to the state.json entry. A removal of the name that was cut
  // short is finished first; a damaged journal is set aside, told of (SetNotices) and the commit
  // goes on; once the new version stands, what the damaged change left goes with the journal. The
  // WAD is committed under the spelling the library knows it by (wads::KnownSpelling), which the
  // stored record's name then is, whatever letter case `name` is in. The commit check comes first
  // (SetCommitCheck).
  base::Result<wads::Metadata> Commit(const std::string& staged, const std::string& name,
                                      const RecordBuilder& build) override;
  // The same, storing `metadata` whatever record was kept.
  base::Status Commit(const std::string& staged, const std::string& name,
                      const wads::Metadata& metadata);
  // Finishes or undoes every commit that was cut short, so that each WAD's folder, per-WAD
  // file and state.json entry hold one version again, removes the folders such commits left,
  // and finishes every removal that was cut short, telling of each (SetNotices). Each WAD is
  // mended once, whatever the letter case of the names beside its folder. Only the names the
  // program makes for a WAD are acted on, and only through no link: a journal that names
  // anything else, or is cut short or altered, is set aside as ".<name>.damaged-<digits>" and
  // reported once, saying what was found; from then on nothing beside that WAD's folder is
  // touched, and every start tells of it (wads::UnmendedText) until it is removed or added
  // again. A journal that cannot be looked at, or what it names, stays where it is and is told
  // of, for the next start to look at again. A WAD whose lock another running copy holds is
  // left to it. A removal whose folders are empty beside the WAD's folder changed nothing: it is
  // not finished, and the WAD stays. Returns what could not be mended, one text per WAD.
  std::vector<std::string> RecoverInterrupted();
  // Receives what was mended without a failure: removals finished, damaged journals set aside
  // by a commit.
  void SetNotices(std::function<void(const std::string&)> notices) {
    notices_ = std::move(notices);
  }
  // Asked at the start of every commit, when the add's questions are behind it; its failure ends
  // the commit before anything is made. The program's pipeline (NewPlayer) refuses while the
  // installation is not set up (platform::RequireSetUp): a reset meanwhile, perhaps by another
  // copy of the program, leaves nothing to add the WAD to, and the commit would undo part of it.
  void SetCommitCheck(std::function<base::Status()> check) { commit_check_ = std::move(check); }
  // Called at each step of a commit, with the step's name; for tests that stop a commit there.
  void SetCommitSeam(std::function<void(std::string_view step)> seam) { seam_ = std::move(seam); }
  std::string Dir(const std::string& name) override { return paths_.WADDataDir(name); }
  // The per-WAD file of the WAD of that name in any letter case (wads::FindWADFile); none when
  // there is no such file, or when the WAD has no state.json entry or no folder beside it. A
  // file that cannot be read or parsed, or an unreadable state.json, is an error.
  base::Result<std::optional<wads::Metadata>> Exists(const std::string& name) override;
  // The same, a missing file being an error too.
  base::Result<wads::Metadata> Read(const std::string& name) override;
  // wads::RequireMended: a look at the WAD's own mark when nothing of it was cut short.
  base::Status RequireMended(const std::string& name) override;

 private:
  class Committer;
  void Notice(const std::string& text);
  // Exists, the WAD's entry found in `read` (a state.json read once for a commit) or, when null,
  // in state.json read now.
  base::Result<std::optional<wads::Metadata>> Kept(const std::string& name,
                                                   const state::State* read);

  std::shared_ptr<base::FileSystem> fs_;
  platform::Paths paths_;
  std::function<void(std::string_view)> seam_;
  std::function<void(const std::string&)> notices_;
  std::function<base::Status()> commit_check_;
};

// Engines and IWADs as state.json and config.toml list them, read afresh by every call, and the
// installs of an engine's newest release and of Freedoom.
class EngineChecker : public play::EngineChecker {
 public:
  EngineChecker(std::shared_ptr<base::FileSystem> fs, platform::Paths paths,
                std::shared_ptr<download::Confirmer> confirmer, Options options = {})
      : fs_(std::move(fs)),
        paths_(std::move(paths)),
        confirmer_(std::move(confirmer)),
        options_(std::move(options)) {}

  // state.json's entry under the id (lower-cased, as engines are stored) has a current version.
  // An unreadable state.json reads as not installed.
  bool EngineInstalled(const std::string& engine_id) override;
  // config.toml's default_engines as stored; empty when it cannot be read.
  std::vector<std::string> EnginePriority() override;
  bool IWADRegistered(const std::string& name) override;
  // The newest release for windows/amd64 through the engine installer; "unknown engine <id>"
  // for an id no engine has.
  base::Status InstallEngine(const base::Context& ctx, const std::string& engine_id) override;
  // Freedoom's latest release, registered in the IWAD store. Both installs fail with
  // platform::ErrNotSetUp, installing nothing, while config.toml is missing.
  base::Status InstallFreedoom(const base::Context& ctx) override;
  // `name` as passed when registered (any letter case), else its registered Freedoom fallback.
  std::optional<std::string> ResolveIWAD(const std::string& name) override;
  std::string DefaultIWAD() override;

 private:
  std::shared_ptr<base::FileSystem> fs_;
  platform::Paths paths_;
  std::shared_ptr<download::Confirmer> confirmer_;
  Options options_;
};

// Launches a cataloged WAD: its record and the request become the engine launcher's request.
// Nothing is launched (platform::ErrNotSetUp) while config.toml is missing.
class Launcher : public play::Launcher {
 public:
  Launcher(std::shared_ptr<base::FileSystem> fs, platform::Paths paths, Options options = {});

  // Waits for the engine; an engine that ends badly is an error.
  base::Result<LaunchInfo> Launch(const base::Context& ctx, const wads::Metadata& metadata,
                                  const Request& request) override;
  base::Result<Started> Spawn(const base::Context& ctx, const wads::Metadata& metadata,
                              const Request& request) override;

  // The launch request, in this order: the engine (by its lower-cased id), config.toml, the
  // profile (the request's, else the configured default) with the WAD's own settings, the
  // engines' raw overrides checked, the WAD's files split into WADs and patches, the extra
  // arguments (DSDA-Doom's complevel, the WAD's, the request's), the version (the request's,
  // the WAD's pin, state.json's current), the IWAD and the status bar.
  base::Result<launcher::Request> BuildLauncherReq(const wads::Metadata& metadata,
                                                   const Request& request) const;

 private:
  std::shared_ptr<base::FileSystem> fs_;
  platform::Paths paths_;
  registry::Registry registry_;
  launcher::Launcher inner_;
};

// Records sessions in the sessions folder and replays them from their snapshots; nothing is
// replayed (platform::ErrNotSetUp) while config.toml is missing.
class SessionRecorder : public play::SessionRecorder {
 public:
  SessionRecorder(std::shared_ptr<base::FileSystem> fs, platform::Paths paths,
                  Options options = {});

  base::Result<std::vector<SessionRef>> ListByWAD(const std::string& wad_name,
                                                  std::vector<base::Error>* unreadable) override;
  base::Status Record(const std::string& session_id, const SessionBuild& build) override;
  // Replays count as played before the engine starts, so a replay that fails to start still
  // counts. A session of a WAD that could not be mended is not replayed and does not count
  // (wads::RequireMended).
  base::Result<launcher::SessionResult> Replay(const base::Context& ctx,
                                               const std::string& session_id,
                                               const Request& request) override;
  base::Result<std::shared_ptr<launcher::Engine>> ReplaySpawn(const base::Context& ctx,
                                                              const std::string& session_id,
                                                              const Request& request) override;
  base::Status Touch(const std::string& session_id) override;

 private:
  // The touched session's launch request with the request's output writers.
  base::Result<launcher::Request> PrepareReplay(const std::string& session_id,
                                                const Request& request, bool wrap_get);

  sessions::Manager mgr_;
  std::shared_ptr<base::FileSystem> fs_;
  platform::Paths paths_;
  Options options_;
};

// True for the names of the folders the pipeline and the Freedoom installer stage and unpack
// in, in the system's temporary folder.
bool IsStagingName(std::string_view name);

// Mends what a run of the program that was cut short (killed, or its computer switched off)
// left, before the program reads its files: commits of WADs and imports of IWADs are finished
// or undone so that files and records agree, removals of WADs are finished (each told to
// `notices`), and the temporary files and folders of ended processes go, under the three roots
// and (staging and unpack folders) in the system's temporary folder. A WAD's own folder is not
// swept: what a commit left there is undone through its journal, and everything else in it is
// the WAD's, whatever its name. What another running copy of the program is still using stays;
// a copy that ends while this runs leaves names that the next start takes for an ended one's.
// The lock files that earlier builds made per WAD go too. Returns what could not be mended, one
// text each. `seam` is called at each step ("ended", "recovered", "swept"), for tests that stop
// it there.
std::vector<std::string> CleanUpAtStart(const platform::Paths& paths,
                                        const std::function<void(const std::string&)>& notices = {},
                                        const std::function<void(std::string_view)>& seam = {});

// The pipeline over the per-user roots: the three WAD sources behind a RoutedSource, the
// archive unpacker, the content inspection, the prompter (the console one when null), the
// adapters above and the wiki suggester. A null confirmer agrees to every download without a
// word.
Player NewPlayer(const platform::Paths& paths, std::shared_ptr<Prompter> prompter,
                 std::shared_ptr<download::Confirmer> confirmer, Options options = {});

}  // namespace wadwick::wads::play::wiring
