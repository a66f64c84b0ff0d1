// The services the presenter works through. The presenter declares these interfaces itself and
// receives their implementations in one record, Deps, which the composition root fills; the
// presenter never reaches a service any other way. Every interface may be called from any
// thread, and none may call back into the presenter (Select reads the catalog with the
// presenter's lock held).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/io.h"
#include "launcher/launcher.h"
#include "platform/platform.h"
#include "recommended/recommended.h"
#include "sys/http.h"
#include "sys/sys.h"
#include "wads/wads.h"

namespace wadwick::gui {

// ---- Records the interfaces pass ----

// One launch from the Library tab. An empty text means that nothing was chosen.
struct PlayOptions {
  std::string profile;
  std::string iwad;
  std::string engine;  // engine id; empty: chosen automatically
  std::string warp;    // the stored warp text: "", "<map>" or "<episode> <map>"
  // Receives both of the engine's output streams.
  std::shared_ptr<base::Writer> output;
};

// The WAD an add put into the library, or found there already.
struct AddedWAD {
  std::string name;  // its catalog name
  // The pipeline's remark on how it went ("Already cataloged as "x" — using cached copy", an
  // IWAD stand-in); empty when none.
  std::string note;
  bool cached = false;  // it was in the library already, and its copy there was kept
};

// What the play pipeline is told about a recommended WAD.
struct CuratedWAD {
  std::string name;
  std::string title;
  std::string author;
  std::string year;
  std::string engine;
  std::string iwad;
  std::string sha256;  // lower-case hex digest of the archive

  bool operator==(const CuratedWAD&) const = default;
};

struct EngineRow {
  std::string engine_id;
  std::string display_name;
  std::string version;  // empty on the row of an engine with nothing installed
  std::string path;     // installation folder
  bool current = false;
  std::string latest_upstream;
  bool update_available = false;

  bool operator==(const EngineRow&) const = default;
};

struct EngineRelease {
  std::string version;
  std::string published;  // publication date as text

  bool operator==(const EngineRelease&) const = default;
};

struct StatusBarRow {
  std::string name;  // file name in the store
  std::string title;
  bool in_store = false;
  bool curated = false;  // the bar comes from the built-in list
  std::string iwad;      // the IWAD the bar is made for, from the built-in list

  bool operator==(const StatusBarRow&) const = default;
};

struct IWADRow {
  std::string name;      // registered IWAD name
  std::string filename;  // its file name in the IWAD folder
  std::string path;      // its file's path; empty when the name cannot lie in the folder
  bool missing = false;  // the file was seen missing: nothing can be played with the IWAD

  bool operator==(const IWADRow&) const = default;
};

// A registered IWAD whose file is not in the IWAD folder.
struct MissingIWAD {
  std::string name;
  std::string path;  // where its file belongs

  bool operator==(const MissingIWAD&) const = default;
};

struct DriftInfo {
  bool has_changes = false;
  std::string diff;  // display text of the drift
  std::string hash;  // hash of the current effective settings

  bool operator==(const DriftInfo&) const = default;
};

enum class DriftChoice : int { kDismissed = 0, kUpdate = 1, kKeepFrozen = 2 };

// One recorded play session as the Sessions tab shows it.
struct SessionRow {
  std::string id;
  std::string display_name;
  std::string wad_name;
  std::string iwad;
  std::string engine;  // engine id, a blank and the version (the id alone without a version)
  std::string profile;
  std::chrono::system_clock::time_point last_played;
  std::int64_t play_count = 0;
  std::string status_bar;  // the session's own status-bar choice

  bool operator==(const SessionRow&) const = default;
};

// A cataloged WAD whose per-WAD file is there but cannot be read: the library leaves it out.
struct UnreadableWAD {
  std::string name;    // as state.json names it
  std::string path;    // its per-WAD file
  std::string reason;  // why, without the path ("line 15, column 1: ...")

  bool operator==(const UnreadableWAD&) const = default;
};

// A WAD whose change was cut short and could not be finished or undone: it stays in the library
// as it is, and `text` tells what happened, where its earlier files are kept and how to mend it.
struct UnmendedWAD {
  std::string name;
  std::string text;

  bool operator==(const UnmendedWAD&) const = default;
};

// The three levels of default status bars.
struct StatusBarDefaults {
  std::string global;
  std::map<std::string, std::string> by_iwad;    // IWAD name -> choice
  std::map<std::string, std::string> by_engine;  // engine id -> choice

  bool operator==(const StatusBarDefaults&) const = default;
};
// The defaults of `defaults` that load the store file `bar` (statusbar::ChoiceNames).
StatusBarDefaults DefaultsNaming(const StatusBarDefaults& defaults, std::string_view bar);
// The levels of `defaults` that are set, for the user: "global", "IWAD <name>", "engine <id>".
std::vector<std::string> DefaultLevels(const StatusBarDefaults& defaults);

// The latest published version per engine id; `error` is set when some listing failed, and
// `latest` then holds what could be learned.
struct ReleaseCheck {
  std::map<std::string, std::string> latest;
  base::Error error;
};

// What a launch hands back: the running engine to wait for (none when nothing is to be waited
// for) and the step to run once it has ended (none when there is nothing to do then).
struct Spawned {
  std::shared_ptr<launcher::Engine> engine;
  std::function<void()> on_exit;
};

// ---- Interfaces ----

// What one read of the library gives a rebuild.
struct LibraryRead {
  std::vector<wads::Metadata> wads;  // as List gives them
  std::vector<std::string> iwads;    // as IWADs gives them; empty when they cannot be read
  // The registered IWADs of `iwads` whose file was seen missing; none from a reader that does
  // not look.
  std::vector<MissingIWAD> missing_iwads;
  // The text of the per-WAD file whose record was read for the WAD asked for; none when the
  // reader does not keep it or that WAD is not among `wads`.
  std::optional<std::string> text;
};

// Read-only access to the library.
class CatalogReader {
 public:
  virtual ~CatalogReader() = default;
  // One cataloged WAD's record; an error when it is not cataloged or cannot be read.
  virtual base::Result<wads::Metadata> Get(const std::string& name) = 0;
  virtual base::Result<std::vector<std::string>> IWADs() = 0;
  // Every cataloged WAD, in the order the presenter shows them. A WAD whose per-WAD file is
  // there but cannot be read is left out and, when `unreadable` is given, added to it; one
  // whose file is missing (a removal under way) is left out alone.
  virtual base::Result<std::vector<wads::Metadata>> List(
      std::vector<UnreadableWAD>* unreadable) = 0;
  virtual base::Result<std::vector<std::string>> Profiles() = 0;
  // The cataloged WADs that could not be mended; none for a reader that has no such thing.
  virtual base::Result<std::vector<UnmendedWAD>> Unmended() { return std::vector<UnmendedWAD>{}; }
  // List and IWADs together, and the per-WAD file's text of the WAD `text_of` (none asked for
  // when empty): a reader that takes them from one read of the library's records says so by
  // overriding this. It fails only as List fails. This one calls List and IWADs and keeps no
  // text.
  virtual base::Result<LibraryRead> Read(std::vector<UnreadableWAD>* unreadable,
                                         const std::string& text_of) {
    (void)text_of;
    auto listed = List(unreadable);
    if (!listed) return base::Fail(listed.error());
    LibraryRead read;
    read.wads = std::move(*listed);
    if (auto iwads = IWADs()) read.iwads = std::move(*iwads);
    return read;
  }
};

// First-run detection and setup.
class Initializer {
 public:
  virtual ~Initializer() = default;
  // True once config.toml exists.
  virtual base::Result<bool> IsInitialized() = 0;
  virtual base::Status Run(const base::Context& ctx) = 0;
};

// The play pipeline.
class PlayRunner {
 public:
  virtual ~PlayRunner() = default;
  // Adds a WAD without launching. A search that finds nothing fails with (or wraps)
  // wads::play::NoMatchError.
  virtual base::Result<AddedWAD> Add(const base::Context& ctx, const std::string& input) = 0;
  // Adds a recommended WAD from its install reference.
  virtual base::Result<std::string> AddCurated(const base::Context& ctx,
                                               const std::string& install_ref,
                                               const CuratedWAD& wad) = 0;
  // Launches the WAD cataloged under `name` and returns once the engine has started. A name
  // the library no longer holds fails with (or wraps) wads::play::ErrNotCataloged, and no
  // source is asked for it.
  virtual base::Result<Spawned> RunSpawn(const base::Context& ctx, const std::string& name,
                                         const PlayOptions& options) = 0;
};

// Opens a file or folder with the system's default handler.
class EditorOpener {
 public:
  virtual ~EditorOpener() = default;
  virtual base::Status Open(const std::string& path) = 0;
};

class LogSink {
 public:
  virtual ~LogSink() = default;
  // The path of the session log for `name`.
  virtual base::Result<std::string> OpenSessionLog(const std::string& name) = 0;
};

class EngineManager {
 public:
  virtual ~EngineManager() = default;
  // An empty version installs the latest release.
  virtual base::Status Install(const base::Context& ctx, const std::string& engine_id,
                               const std::string& version) = 0;
  // One row per installed version, and one row without a version for an engine that has none.
  virtual base::Result<std::vector<EngineRow>> List() = 0;
  // Newest first.
  virtual base::Result<std::vector<EngineRelease>> ListReleases(const base::Context& ctx,
                                                                const std::string& engine_id) = 0;
  // Engine ids in the user's order of preference, as default_engines stores them (an item may
  // carry "@" and a version); empty when unreadable.
  virtual std::vector<std::string> Priority() = 0;
  virtual ReleaseCheck RefreshReleases(const base::Context& ctx) = 0;
  virtual base::Status SetCurrent(const std::string& engine_id, const std::string& version) = 0;
  // Gives what the uninstall left alone, for the user ("<id>@<version>: record removed;
  // <folder> was not deleted: not inside <engine folder>"); empty when everything went.
  virtual base::Result<std::string> Uninstall(const std::string& engine_id,
                                              const std::string& version) = 0;
};

// Per-WAD files and WAD folders.
class WADManager {
 public:
  virtual ~WADManager() = default;
  // The folder of the WAD's files; empty when the WAD is not cataloged.
  virtual base::Result<std::string> DataDir(const std::string& name) = 0;
  // The text of the per-WAD file.
  virtual base::Result<std::string> LoadConfig(const std::string& name) = 0;
  virtual base::Result<std::string> ReadTextFile(const std::string& name,
                                                 const std::string& file_name) = 0;
  virtual base::Status Remove(const std::string& name) = 0;
  // Validates `text`, then replaces the per-WAD file, but only while the WAD is in the library
  // and the file still holds `shown`, the text the editor loaded; a refused save changes
  // nothing.
  virtual base::Status SaveConfig(const std::string& name, const std::string& text,
                                  const std::string& shown) = 0;
  virtual base::Status SetStatusBar(const std::string& name, const std::string& choice) = 0;
  virtual base::Status SetWarp(const std::string& name, const std::string& warp) = 0;
  // Names of the WAD's text files.
  virtual base::Result<std::vector<std::string>> TextFiles(const std::string& name) = 0;
};

class ProfileManager {
 public:
  virtual ~ProfileManager() = default;
  // An empty parent: the profile extends nothing.
  virtual base::Status Create(const std::string& name, const std::string& parent) = 0;
  virtual base::Result<std::string> Default() = 0;
  virtual base::Status Remove(const std::string& name) = 0;
};

// The default profile and default IWAD of config.toml.
class ConfigManager {
 public:
  virtual ~ConfigManager() = default;
  virtual base::Result<std::string> DefaultIWAD() = 0;
  // An empty name clears the default.
  virtual base::Status SetDefaultIWAD(const std::string& name) = 0;
  virtual base::Status SetDefaultProfile(const std::string& name) = 0;
};

class IWADManager {
 public:
  virtual ~IWADManager() = default;
  virtual base::Result<std::string> Import(const std::string& source_path) = 0;
  virtual base::Result<std::vector<std::string>> InstallFreedoom(const base::Context& ctx) = 0;
  virtual base::Result<std::vector<IWADRow>> List() = 0;
  virtual base::Status Remove(const std::string& name) = 0;
};

class SessionManager {
 public:
  virtual ~SessionManager() = default;
  virtual base::Status AcceptDrift(const std::string& id) = 0;
  virtual base::Result<DriftInfo> CheckDrift(const std::string& id) = 0;
  virtual base::Status Delete(const std::string& id) = 0;
  // Most recently played first. A session file that cannot be read is left out (and kept as it
  // is); its error, naming the file, is added to `unreadable` when given.
  virtual base::Result<std::vector<SessionRow>> List(std::vector<base::Error>* unreadable) = 0;
  virtual base::Status RejectDrift(const std::string& id, const std::string& settings_hash) = 0;
  virtual base::Result<Spawned> Resume(const base::Context& ctx, const std::string& id,
                                       std::shared_ptr<base::Writer> output) = 0;
  virtual base::Status SetStatusBar(const std::string& id, const std::string& choice) = 0;
};

// The status-bar store and its defaults.
class StatusBarManager {
 public:
  virtual ~StatusBarManager() = default;
  // Each returns the stored name.
  virtual base::Result<std::string> AddFile(const std::string& source_path) = 0;
  virtual base::Result<std::string> AddURL(const base::Context& ctx,
                                           const std::string& address) = 0;
  virtual base::Result<StatusBarDefaults> Defaults() = 0;
  // Downloads a bar of the built-in list.
  virtual base::Status Get(const base::Context& ctx, const std::string& name) = 0;
  virtual base::Result<std::vector<StatusBarRow>> List() = 0;
  // Removes the bar from the store and clears the defaults that name it; gives those defaults.
  virtual base::Result<StatusBarDefaults> Remove(const std::string& name) = 0;
  // An empty choice removes the entry.
  virtual base::Status SetEngineDefault(const std::string& engine_id,
                                        const std::string& choice) = 0;
  virtual base::Status SetGlobalDefault(const std::string& choice) = 0;
  virtual base::Status SetIWADDefault(const std::string& iwad, const std::string& choice) = 0;
};

// Asks the user about settings drift; blocks until the user answers.
class DriftPrompter {
 public:
  virtual ~DriftPrompter() = default;
  virtual DriftChoice AskDrift(const std::string& drift_text) = 0;
};

// Runs the presenter's background work (the exit watchers and, later, dialog operations). Every
// task given to Run must have finished when Join returns; the presenter joins its runner before
// it goes away, so no task outlives it.
class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  virtual void Run(std::function<void()> task) = 0;
  // Blocks until every task started so far has finished.
  virtual void Join() = 0;
};

// A thread per task; Join (and the destructor) wait for all of them.
std::shared_ptr<TaskRunner> NewThreadTaskRunner();

// The presenter's dependencies. Init is required; everything else is optional, and an operation
// that needs an absent one fails with a message naming it.
struct Deps {
  platform::Paths paths;
  std::shared_ptr<base::FileSystem> fs;   // not read by the presenter
  std::shared_ptr<sys::HTTPClient> http;  // not read by the presenter
  std::shared_ptr<sys::Clock> clock;      // not read by the presenter
  std::shared_ptr<CatalogReader> catalog;
  std::shared_ptr<Initializer> init;
  std::shared_ptr<PlayRunner> play;
  std::shared_ptr<EditorOpener> editor;
  std::shared_ptr<LogSink> logs;  // not called by the presenter
  std::shared_ptr<EngineManager> engines;
  std::shared_ptr<WADManager> wads;
  std::shared_ptr<ProfileManager> profile_mgr;
  std::shared_ptr<ConfigManager> config;
  std::shared_ptr<IWADManager> iwads;
  std::shared_ptr<SessionManager> sessions;
  std::shared_ptr<StatusBarManager> status_bars;
  std::shared_ptr<DriftPrompter> drift_prompt;
  // The recommended list with where it came from (the provider's Entries); the presenter gives
  // it a deadline of its own.
  std::function<base::Result<recommended::Listing>(const base::Context&)> recommended;
  // Runs background work; a thread per task when absent.
  std::shared_ptr<TaskRunner> tasks;
};

}  // namespace wadwick::gui
