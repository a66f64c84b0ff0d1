// The presenter: the toolkit-neutral model of the desktop program's windows. Windows read its
// state only through snapshots, delivered to subscribers and available on demand, and change it
// only through its operations, which may be called from any thread.
//
// Locks: the main snapshot, its unfiltered library and its subscribers are guarded by one mutex.
// No service and no subscriber is ever called with it held, with one exception: Select reads
// the WAD's record through CatalogReader::Get under it, so a catalog reader must never call back
// into the presenter.
//
// How operations report: a changing operation publishes a failure in Snapshot::error and returns
// it; on success it rebuilds the snapshot (a failing rebuild is reported the same way) and then
// sets its success text, since the rebuild empties the status and the error. Operations that
// only return their failure say so.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/io.h"
#include "filelock/filelock.h"
#include "gui/deps.h"
#include "gui/observable.h"
#include "gui/snapshot.h"

namespace wadwick::gui {

class Presenter;

// Receives the engine's output streams of one launch and adds each complete line, without its
// line end and trailing carriage returns, to the snapshot's engine output. Bytes after the last
// line feed wait for the rest of their line and are never shown on their own. Safe for the two
// stream-copying threads at once. It must not be written once its presenter is gone; the
// presenter's exit watcher waits for the engine, whose copying ends before its Wait returns.
class EngineOutputWriter : public base::Writer {
 public:
  // The most bytes kept of a line: longer lines (and progress output that only ever writes
  // carriage returns) keep their last bytes, so memory stays bounded.
  static constexpr std::size_t kMaxLineBytes = 64 * 1024;

  explicit EngineOutputWriter(Presenter* presenter) : p_(presenter) {}
  // Always takes all bytes.
  base::Status Write(std::string_view data) override;

 private:
  Presenter* p_;
  std::mutex mu_;
  std::string buf_;  // the bytes after the last line feed
};

// The engine selector's choices: "Default" (automatic) first, then every engine with a version
// installed, by the user's preference order and then by id. `mgr` may be null.
std::vector<EngineChoice> ComputeEngineChoices(EngineManager* mgr);

// The engine a WAD records and whether a version of it is installed. `error` is set when the
// installed engines could not be listed; `id` is still the WAD's engine then.
struct RequiredEngine {
  std::string id;
  bool installed = false;
  // The WAD's record was found: false once another window removed it.
  bool cataloged = false;
  base::Error error;
};

// ---- Status-bar choices ----

// The defaults as lines: "global : <choice or (none)>", then "iwad <name> : <choice>" and
// "engine <id> : <choice>" in byte order of the keys.
std::vector<std::string> FormatStatusBarDefaults(const StatusBarSnapshot& snapshot);
// The same lines joined by line feeds.
std::string FormatStatusBarDefaultsText(const StatusBarSnapshot& snapshot);
// The scopes a default can be set for: global, each named IWAD, each engine choice with an id
// (labelled by its display name, or its id when that is empty).
std::vector<ScopeChoice> StatusBarScopeChoices(const std::vector<std::string>& iwads,
                                               const std::vector<EngineChoice>& engines);
// A status-bar selector's entries: "Use default" (the empty choice), "None (no status bar)",
// then the stored bars.
std::vector<std::string> StatusBarComboItems(const std::vector<std::string>& names);
// The selector entry that shows `choice`: 0 for the empty choice and for a bar that is not
// stored, 1 for "none" in any letter case (which a launch reads as no bar), 2 + the position
// of the stored bar otherwise.
int StatusBarComboIndex(const std::string& choice, const std::vector<std::string>& names);
// The choice a selector entry stands for; out-of-range entries are the empty choice.
std::string StatusBarComboValue(int index, const std::vector<std::string>& names);
// A status-bar selector showing `choice`: its entries, the bars the entries from the third on
// stand for (for StatusBarComboValue) and the entry that shows the choice. A choice that names
// a bar the store does not hold gets an entry of its own at the end, "<name> (missing)": it
// shows as what it is, and choosing any other entry changes it.
struct StatusBarSelector {
  std::vector<std::string> items;
  std::vector<std::string> names;
  int index = 0;
};
StatusBarSelector StatusBarSelectorFor(const std::string& choice,
                                       const std::vector<std::string>& names);

// ---- The Preferences dialog's selectors ----

// "(none)", then the IWAD names.
std::vector<std::string> IWADDefaultComboItems(const std::vector<std::string>& iwads);
// 0 for no default or one that is no longer registered, else 1 + its position.
int IWADDefaultComboIndex(const std::string& current, const std::vector<std::string>& iwads);
// The IWAD an entry stands for; entry 0 and out-of-range entries are no default.
std::string IWADDefaultComboValue(int index, const std::vector<std::string>& iwads);
// The position of the default profile, 0 when it is not listed.
int ProfileComboIndex(const std::string& current, const std::vector<std::string>& profiles);

// What the status line says of the WADs the last rebuild could not read (left out of the
// library) or could not mend, and of the registered IWADs whose file it found missing, short
// enough for the line at the window's first size, what matters first: "WAD gamma could not be
// read", "WAD tw could not be mended", "IWAD DOOM2's file is missing", "300 WADs could not be
// read", "2 IWADs' files are missing", "2 WADs could not be read, 1 could not be mended, 1 IWAD's
// file is missing". The window's list of the library's problems gives the whole of each. Empty
// when there are none.
std::string LibraryProblemsSummary(const Snapshot& snapshot);

// The library rows whose lower-cased name or title contains the lower-cased filter, in order;
// an empty filter keeps the whole list (the same shared list).
SharedList<CatalogItem> FilterCatalog(const SharedList<CatalogItem>& items,
                                      const std::string& filter);

// What the user pasted into Add WAD, as the input to add: blanks around it trimmed, then one
// pair of double quotes around the whole of it removed (Windows' "Copy as path" gives a path
// so).
std::string PastedInput(std::string_view typed);

// The failure of an operation that would write into the per-user folders after the
// configuration was removed (a reset in another window, the files deleted): nothing is
// written, and the window shows the first-run panel again. Every writer's own failure of that
// kind (platform::ErrNotSetUp, which this wraps) is told with this text.
const base::Error& ErrNotSetUp();
// The same before this program has ever seen Wadwick set up (a first run): the text asks for
// the setup without speaking of a reset. It wraps ErrNotSetUp.
const base::Error& ErrNotSetUpYet();

// ---- Warp ----

// True for the IWADs whose levels are numbered by episode and map (DOOM, DOOM1, ULTIMATE,
// FREEDOOM1), given in any case and with blanks around.
bool WarpEpisodic(std::string_view iwad);
// The stored warp text of the two number fields: "" for no map, "<map>", or "<episode> <map>".
std::string FormatWarp(bool episodic, int episode, int map);
struct WarpFields {
  int episode = 0;
  int map = 0;
  bool operator==(const WarpFields&) const = default;
};
// The number fields of a stored warp text.
WarpFields ParseWarp(bool episodic, std::string_view text);
// The engine arguments of a stored warp text: none, or "-warp" and its fields.
std::vector<std::string> WarpArgs(std::string_view text);

// What every text the user reads calls the library's state file: its own name, which the user
// can find on disk, and short enough for the status line.
inline constexpr const char* kStateFileText = "state.json";

// True for a failure that the operation returning it has also published in the main snapshot,
// whose box the main window shows: the caller shows no box of its own, so that one failure
// makes one box.
bool Published(const base::Error& err);

class Presenter {
 public:
  using Subscriber = std::function<void(::wadwick::gui::Snapshot)>;

  // Builds the presenter and its first snapshot; a failing first rebuild fails it.
  static base::Result<std::unique_ptr<Presenter>> New(Deps deps);
  // Builds the presenter without reading the library, so that a window can show at once: the
  // snapshot holds only `init` and `loading`. The caller runs `Refresh` (on a background task)
  // to fill it; a failing check of the set-up fails it.
  static base::Result<std::unique_ptr<Presenter>> NewLoading(Deps deps);
  // Waits for the presenter's background tasks (an exit watcher waits for its engine). The
  // presenter is meant to live until the process ends.
  ~Presenter();
  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;

  // Adds a subscriber and delivers the current snapshot to it before returning. The returned
  // function removes it again (a second call does nothing); other subscribers keep their order.
  std::function<void()> Subscribe(Subscriber subscriber);
  ::wadwick::gui::Snapshot Snapshot() const;

  // Rebuilds the snapshot; only returns its failure. The context is not used.
  base::Status Refresh(const base::Context& ctx);
  // First-run setup, then a rebuild, so that the window always ends up showing the library (or
  // the failure); when another copy of the program has set up meanwhile, only the rebuild. Only
  // returns its failure.
  base::Status Initialize(const base::Context& ctx);
  void DismissError();
  void SetStatus(std::string text);

  // ---- The library ----
  void SetFilter(std::string text);
  // Selects a WAD (empty: none) and loads its detail, per-WAD file and text-file names. Never
  // fails: what cannot be read shows empty, an unreadable record keeps the previous detail.
  void Select(const std::string& name);
  // Adds a WAD without launching and returns its canonical name; blanks and one pair of quotes
  // around the input are not part of it (PastedInput). The status shows the pipeline's note
  // (a WAD already in the library keeps its copy) when there is one. A search that finds nothing
  // but carries a wiki suggestion is returned without being published. When the WAD was cataloged
  // and a later step failed (no IWAD, no engine), its row shows at once and the failure reads
  // "Added <name>, but <cause>", carrying wads::play::AddedError.
  base::Result<std::string> AddWAD(const base::Context& ctx, const std::string& input);
  base::Status RemoveWAD(const std::string& name);
  // Replaces the per-WAD file with `text` while it still holds `shown`, the text the editor
  // loaded; a WAD gone from the library or a file changed meanwhile is refused.
  base::Status SaveWADConfig(const std::string& name, const std::string& text,
                             const std::string& shown);
  // Selects the WAD again with its per-WAD file read afresh (the editor's Reload). A file that
  // cannot be read is reported and leaves the selection as it was; a WAD no longer in the
  // library is told of, and the table rebuilt without it.
  base::Status ReloadWAD(const std::string& name);
  // Only returns its failure.
  base::Result<std::string> ReadWADTextFile(const std::string& name, const std::string& file_name);
  base::Status OpenWADFolder(const std::string& name);
  // Opens a file of Snapshot::config_files (compared byte for byte); only returns its failure.
  base::Status OpenInEditor(const std::string& path);
  // Store the per-WAD status-bar choice or warp; nothing is written when the library row
  // already holds the value. The WAD stays selected throughout (no snapshot between shows it
  // unselected), unless the user has selected another one meanwhile.
  //
  // The changes of one WAD (these two, SaveWADConfig and RemoveWAD; its name in any letter case
  // is the same WAD) run one at a time in the order their calls began, whatever thread makes
  // them, so that of two changes of one file the later one is what the file keeps. Changes of
  // different WADs do not wait for each other: one that waits for another copy of the program
  // holds up only the changes of its own WAD. A subscriber must not make one: it would wait for
  // the change that is publishing to it.
  base::Status SetWADStatusBar(const std::string& name, const std::string& choice);
  base::Status SetWADWarp(const std::string& name, const std::string& warp);

  // ---- Waits for other copies of the program ----
  // What a wait for another process's lock (filelock::WaitsNow, filelock::Work::WaitingFor)
  // waits for, as the user knows it: a WAD's lock gives the WAD's name as the library spells it
  // (the key itself for a WAD the library does not list), state.json's kStateFileText,
  // config.toml as "config.toml", the sessions folder's "the sessions", the
  // status-bar store's "the status bars", any other lock its file's name.
  std::string WaitedThing(const filelock::Waited& waited) const;
  // What the process waits for now, for the status line: "Waiting for another Wadwick window
  // that is changing tw…" (several things named once each, in the order their waits began,
  // "tw and the library's state file"). Only waits that have lasted at least `longer_than`
  // count, so that the short waits of two copies taking turns say nothing; empty when there are
  // none.
  std::string WaitingText(std::chrono::steady_clock::duration longer_than) const;

  // ---- Playing ----
  // Launches a cataloged WAD and returns once the engine has started; the engine's output goes
  // to the snapshot (options.output is replaced) and a background task waits for the engine's
  // end. A WAD no longer in the library (removed in another window) is never searched for: the
  // library is rebuilt and the failure says that it is gone.
  base::Status Play(const base::Context& ctx, const std::string& input, PlayOptions options);

  // ---- Sessions ----
  // Offers the session's settings drift first (the drift prompt blocks, so this must run on a
  // background task), then resumes the session and watches its engine. A failed update of the
  // session's settings, after the user chose to take them over, stops the resume.
  base::Status ResumeSession(const base::Context& ctx, const std::string& id);
  // A failing reload of the session rows afterwards is returned, not published.
  base::Status DeleteSession(const std::string& id);
  // Nothing is written when the session's row already shows `choice`.
  base::Status SetSessionStatusBar(const std::string& id, const std::string& choice);

  // ---- Engines (the Engines dialog) ----
  // Delivers a fresh engine list to `subscriber` and then every later engine snapshot until the
  // returned function is called.
  std::function<void()> OpenEnginesDialog(std::function<void(EngineSnapshot)> subscriber);
  // An empty version installs the latest release.
  base::Status InstallEngine(const base::Context& ctx, const std::string& engine_id,
                             const std::string& version);
  base::Status UninstallEngine(const std::string& engine_id, const std::string& version);
  base::Status SetCurrentEngine(const std::string& engine_id, const std::string& version);
  // Newest first; only returns its failure.
  base::Result<std::vector<EngineRelease>> ListEngineReleases(const base::Context& ctx,
                                                              const std::string& engine_id);
  // Looks up the latest published version of every engine and marks the installed versions it
  // supersedes; the outcome is only published.
  void RefreshEngineReleases(const base::Context& ctx);
  // The engine a cataloged WAD records; an empty id when the input is not cataloged or names no
  // engine.
  RequiredEngine RequiredEngineFor(const std::string& input);

  // ---- Status bars (the Status Bars dialog) ----
  std::function<void()> OpenStatusBarsDialog(std::function<void(StatusBarSnapshot)> subscriber);
  // Downloads a bar of the built-in list.
  base::Status GetStatusBar(const base::Context& ctx, const std::string& name);
  // Both return the stored name.
  base::Result<std::string> AddStatusBarFile(const std::string& source_path);
  base::Result<std::string> AddStatusBarURL(const base::Context& ctx, const std::string& address);
  // Clears the defaults that name the bar too, and says so.
  base::Status RemoveStatusBar(const std::string& name);
  // The WADs of the library, as last read, whose own status bar is `bar` (as the store finds
  // it: on Windows in any letter case), in library order.
  std::vector<std::string> WADsNamingStatusBar(const std::string& bar) const;
  // The defaults, as config.toml holds them now, that name `bar`: what removing it clears.
  // Nothing when they cannot be read.
  StatusBarDefaults DefaultsNamingStatusBar(const std::string& bar);
  base::Status SetStatusBarGlobalDefault(const std::string& choice);
  // An empty choice removes the entry.
  base::Status SetStatusBarIWADDefault(const std::string& iwad, const std::string& choice);
  base::Status SetStatusBarEngineDefault(const std::string& engine_id, const std::string& choice);

  // ---- IWADs, profiles and preferences ----
  // Only returns its failure.
  base::Result<std::vector<IWADRow>> IWADRows();
  // Return the name (or names) also when only the rebuild afterwards failed.
  base::Result<std::string> ImportIWAD(const std::string& source_path);
  base::Status RemoveIWAD(const std::string& name);
  base::Result<std::vector<std::string>> InstallFreedoom(const base::Context& ctx);
  // A new profile extends nothing.
  base::Status CreateProfile(const std::string& name);
  base::Status RemoveProfile(const std::string& name);
  // False for "default" and the configured default profile, in any letter case.
  bool CanRemoveProfile(const std::string& name);
  base::Status SetDefaultProfile(const std::string& name);
  // An empty name clears the default.
  base::Status SetDefaultIWAD(const std::string& name);

  // ---- Recommended WADs ----
  // The recommended list (fetched within 10 seconds) with each entry marked when a WAD of
  // exactly its name is in the library. Only returns its failure.
  base::Result<std::vector<RecommendedRow>> RecommendedList();
  // Adds a recommended WAD from the list the dialog last showed (fetched with `ctx` when none
  // was yet), its archive checked against the list's digest; returns its canonical name. A WAD
  // already in the library is returned at once. Failures to find the entry are only returned.
  base::Result<std::string> InstallRecommended(const base::Context& ctx, const std::string& name);

 private:
  friend class EngineOutputWriter;

  explicit Presenter(Deps deps);

  // Changes the snapshot under the lock, then hands a copy to every subscriber.
  void Publish(const std::function<void(::wadwick::gui::Snapshot&)>& change);
  // The same, unless `change` returns false: then nothing is published.
  void PublishIf(const std::function<bool(::wadwick::gui::Snapshot&)>& change);
  // The full rebuild. The last launch's engine output stays; `keep_selection` keeps the
  // selected WAD with its detail and per-WAD texts when it is still in the library (for
  // changes that touch no WAD). `changed` names a WAD whose per-WAD file was just written: it
  // is selected, with its texts read again, in the same publication, unless another WAD is
  // selected, which then stays as `keep_selection` keeps it.
  base::Status Rebuild(bool keep_selection = false, const std::string& changed = {});
  void SetError(std::string text);
  // Whether the configuration exists, remembering that it was ever seen (for ErrNotSetUpYet).
  base::Result<bool> IsSetUp();
  // Succeeds while the configuration exists; otherwise fails with platform::ErrNotSetUp, for the
  // caller to report (Settle) as it reports its own failures.
  base::Status RequireSetUp();
  // What the user is told of a failure. One that says the configuration is gone
  // (platform::ErrNotSetUp, from here or from any writer below) rebuilds the snapshot, which
  // then shows the first-run panel, and becomes ErrNotSetUp (or ErrNotSetUpYet); one that says a
  // WAD is no longer in the library (wads::NotInLibrary) rebuilds the table without it and
  // becomes "WAD <name> is no longer in the library", marked as told already when that was said
  // since the library last listed the WAD (Report then shows no second box); one of the WADs'
  // lock file
  // (wads::ErrWADLock) becomes that failure's own text, whoever wrapped it. Any other failure
  // stays as it is.
  base::Error Settle(base::Error err);
  // Publishes a failure (Settle first) and hands it back. The status line empties: what it said
  // belonged to an earlier action. A change given up by a close (filelock::ErrGivenUp) is
  // handed back unpublished; a WAD's leaving the library that was told already only sets the
  // status line.
  base::Error Report(base::Error err);
  // The same, with the status line ending an action's progress text in one publication, so
  // the failure never shows beside a text that says the action still runs.
  base::Error Report(base::Error err, std::string status);
  // How an add ends when the pipeline cataloged the WAD and a later step failed: the library
  // is rebuilt so that its row shows, `status` is shown, and the failure, published and
  // returned, says that the WAD was added and what keeps it from playing.
  base::Error ReportAddedBut(const std::string& name, const base::Error& err, std::string status);
  base::Status RefreshSessions();
  void ClearEngineOutput();
  void AppendEngineOutput(std::string line);
  // Offers the drift of a session before it is resumed; fails only when taking the current
  // settings over failed.
  base::Status ApplyDriftOffer(const std::string& id);
  // How a changing operation that touches no WAD ends: a failure of `st` is published and
  // returned; otherwise the snapshot is rebuilt keeping the selection (a failing rebuild is
  // published and returned) and `success` shown.
  base::Status Conclude(base::Status st, const std::string& success);
  EngineSnapshot EngineRowsOnly(std::string status, std::string error = "") const;
  // Lists the engines again after a change and publishes the result.
  void EmitEngineResult(std::string status);
  base::Status EngineChange(base::Status st, std::string success);
  StatusBarSnapshot BuildStatusBarSnapshot(std::string status);
  // Publishes the dialog's state after a store operation and hands `st` back.
  base::Status StatusBarStoreResult(base::Status st, std::string success);
  // Publishes the dialog's state after a default was set and hands `st` back.
  base::Status StatusBarDefaultResult(base::Status st);
  // Waits for the engine on a background task (when there is one to wait for).
  void StartExitWatch(Spawned spawned, std::string name);
  void WatchEngineExit(std::shared_ptr<launcher::Engine> engine, std::string name,
                       std::function<void()> on_exit);
  // Shared by the per-WAD setters; `done` is the status text of a stored change.
  base::Status SetWADField(const std::string& name, const std::string& value,
                           std::string CatalogItem::*field, std::string_view what,
                           const std::string& done, const std::function<base::Status()>& write);

  // Holds the turn of one per-WAD change for as long as it lives (see SetWADWarp).
  class WADChangeTurn;
  // The tests see how many per-WAD changes have begun.
  friend struct PresenterTestAccess;
  std::mutex turn_mu_;
  std::condition_variable turn_cv_;
  // The turns of one WAD: how many were taken and which one is served. A WAD is here while a
  // change of it runs or waits.
  struct WADTurns {
    std::uint64_t taken = 0;
    std::uint64_t serving = 0;
  };
  std::map<std::string, WADTurns> turns_;  // by the folded name; under turn_mu_
  std::uint64_t turns_taken_ = 0;          // of every WAD, ever; under turn_mu_

  // Gives the heap memory that rebuilds freed back to the system (base::ReturnFreeMemory) once
  // no rebuild has ended for half a second: a held arrow key rebuilds many times a second, and
  // after each return every next rebuild would take its memory from the system again, page by
  // page. It also keeps what a rebuild replaced until then, so that a subscriber that still
  // holds those lists (a window's last snapshot) is not the one that frees them: freeing a large
  // library is work for this thread, not the window's. The wait runs on a thread of its own,
  // which ends without returning anything when the presenter goes.
  class QuietMemoryReturn {
   public:
    QuietMemoryReturn();
    ~QuietMemoryReturn();
    QuietMemoryReturn(const QuietMemoryReturn&) = delete;
    QuietMemoryReturn& operator=(const QuietMemoryReturn&) = delete;
    // A rebuild has ended, replacing `replaced`: what was kept of the rebuild before is let go
    // here, and `replaced` and the memory go half a second from now, unless another rebuild
    // ends before that.
    void Schedule(std::shared_ptr<const void> replaced);

   private:
    struct State;
    std::shared_ptr<State> state_;
  };

  Deps deps_;
  std::shared_ptr<TaskRunner> tasks_;
  QuietMemoryReturn memory_return_;

  mutable std::mutex mu_;
  ::wadwick::gui::Snapshot snap_;
  SharedList<CatalogItem> full_catalog_;
  // Where each WAD of full_catalog_ is, by name: a change of one WAD looks it up without going
  // through the library.
  using CatalogIndex = std::unordered_map<std::string, std::size_t>;
  std::shared_ptr<const CatalogIndex> catalog_index_;
  std::vector<Subscriber> subs_;
  std::uint64_t generation_ = 0;
  // Rebuilds may overlap (the first one runs in the background while the user acts); one that
  // started earlier never replaces what a later one published. Numbered as they start.
  std::atomic<std::uint64_t> rebuilds_started_{0};
  // The configuration was seen to exist at least once in this process.
  std::atomic<bool> ever_set_up_{false};
  std::uint64_t rebuild_shown_ = 0;  // the number of the rebuild the snapshot holds; under mu_
  // The WADs whose leaving the library was told (Settle), by name, until a rebuild lists them
  // again; under mu_.
  std::set<std::string> told_gone_;

  // Fetches the recommended list and keeps it when it came.
  base::Result<std::vector<shared::wadmeta::WAD>> RecommendedEntries(const base::Context& ctx);

  internal::Observable<EngineSnapshot> engine_snap_;
  internal::Observable<StatusBarSnapshot> status_bar_snap_;

  std::mutex reco_mu_;
  std::vector<shared::wadmeta::WAD> recos_;  // the last list fetched; never cleared
};

}  // namespace wadwick::gui
