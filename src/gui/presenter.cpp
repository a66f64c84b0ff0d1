#include "gui/presenter.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/parallel.h"
#include "base/path.h"
#include "base/unicode.h"
#include "filelock/filelock.h"
#include "gui/internal.h"
#include "platform/platform.h"
#include "wads/library.h"

namespace wadwick::gui {

namespace {

CatalogItem ItemOf(const wads::Metadata& md) {
  CatalogItem item;
  item.name = md.name;
  item.title = md.title.empty() ? md.name : md.title;
  item.author = md.author;
  if (item.author.empty() && !md.authors.empty()) {
    item.author = fmt::format("{}", fmt::join(md.authors, ", "));
  }
  item.year = md.year;
  item.engine = md.launch.engine;
  item.iwad = md.launch.iwad;
  item.status_bar = md.launch.status_bar;
  item.warp = md.warp;
  return item;
}

// Runs `work` on a thread of its own, or at once on the caller's when the system gives no
// thread; Join (or going out of scope) waits for it.
class Beside {
 public:
  explicit Beside(std::function<void()> work) : work_(std::move(work)) {
    try {
      thread_ = std::thread([this] { work_(); });
    } catch (const std::system_error&) {
      work_();
    }
  }
  ~Beside() { Join(); }
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;

  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::function<void()> work_;
  std::thread thread_;
};

// `fresh` as a shared list: `shown` itself when that holds the same items.
template <typename T>
SharedList<T> Kept(std::vector<T> fresh, const SharedList<T>& shown) {
  if (fresh == shown.Items()) return shown;
  return SharedList<T>(std::move(fresh));
}

// The error shown for session files the list had to leave out: each names its file, which
// stays as it is for the user to mend or remove. Empty when every file was read.
std::string UnreadableSessionsText(const std::vector<base::Error>& unreadable) {
  std::string text;
  for (const base::Error& e : unreadable) {
    if (!text.empty()) text += "\n";
    text += "list sessions: " + e.Message();
  }
  return text;
}

}  // namespace

struct Presenter::QuietMemoryReturn::State {
  std::mutex mu;
  std::condition_variable wake;
  std::chrono::steady_clock::time_point due;
  std::shared_ptr<const void> replaced;  // what the last rebuild replaced
  bool waiting = false;                  // a thread waits for `due`
  bool stopping = false;                 // the presenter is going
};

Presenter::QuietMemoryReturn::QuietMemoryReturn() : state_(std::make_shared<State>()) {}

Presenter::QuietMemoryReturn::~QuietMemoryReturn() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
  }
  state_->wake.notify_all();
}

void Presenter::QuietMemoryReturn::Schedule(std::shared_ptr<const void> replaced) {
  constexpr std::chrono::milliseconds kQuiet{500};
  std::shared_ptr<const void> kept;  // freed on the way out, without the lock
  {
    std::lock_guard lock(state_->mu);
    kept = std::exchange(state_->replaced, std::move(replaced));
    state_->due = std::chrono::steady_clock::now() + kQuiet;
    if (state_->waiting) return;  // the waiting thread waits on until the new moment
    state_->waiting = true;
  }
  // The thread holds the state, not the presenter: it may end after the presenter is gone.
  try {
    std::thread([state = state_] {
      std::unique_lock lock(state->mu);
      while (!state->stopping && std::chrono::steady_clock::now() < state->due) {
        state->wake.wait_until(lock, state->due);
      }
      state->waiting = false;
      std::shared_ptr<const void> replaced = std::move(state->replaced);
      if (state->stopping) return;
      lock.unlock();
      replaced.reset();
      base::ReturnFreeMemory();
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the memory stays with the program until the next rebuild tries again.
    std::lock_guard lock(state_->mu);
    state_->waiting = false;
  }
}

Presenter::Presenter(Deps deps) : deps_(std::move(deps)) {
  tasks_ = deps_.tasks ? deps_.tasks : NewThreadTaskRunner();
}

Presenter::~Presenter() { tasks_->Join(); }

base::Result<std::unique_ptr<Presenter>> Presenter::New(Deps deps) {
  if (!deps.init) return base::Fail(internal::Missing("Initializer"));
  std::unique_ptr<Presenter> p(new Presenter(std::move(deps)));
  if (auto st = p->Rebuild(); !st) return base::Fail(st.error());
  return p;
}

base::Result<std::unique_ptr<Presenter>> Presenter::NewLoading(Deps deps) {
  if (!deps.init) return base::Fail(internal::Missing("Initializer"));
  std::unique_ptr<Presenter> p(new Presenter(std::move(deps)));
  auto initialized = p->IsSetUp();
  if (!initialized) return base::Fail(initialized.error());
  p->Publish([ready = *initialized](::wadwick::gui::Snapshot& s) {
    s.init = ready ? InitState::kReady : InitState::kUninitialized;
    s.loading = true;
  });
  return p;
}

std::function<void()> Presenter::Subscribe(Subscriber subscriber) {
  ::wadwick::gui::Snapshot copy;
  std::size_t slot;
  {
    std::lock_guard lock(mu_);
    slot = subs_.size();
    subs_.push_back(subscriber);
    copy = snap_;
  }
  subscriber(std::move(copy));
  return [this, slot] {
    std::lock_guard lock(mu_);
    subs_[slot] = nullptr;
  };
}

::wadwick::gui::Snapshot Presenter::Snapshot() const {
  std::lock_guard lock(mu_);
  return snap_;
}

void Presenter::Publish(const std::function<void(::wadwick::gui::Snapshot&)>& change) {
  PublishIf([&change](::wadwick::gui::Snapshot& s) {
    change(s);
    return true;
  });
}

void Presenter::PublishIf(const std::function<bool(::wadwick::gui::Snapshot&)>& change) {
  ::wadwick::gui::Snapshot copy;
  std::vector<Subscriber> subs;
  {
    std::lock_guard lock(mu_);
    if (!change(snap_)) return;
    snap_.generation = ++generation_;
    if (snap_.error_generation == ::wadwick::gui::Snapshot::kThisGeneration) {
      snap_.error_generation = snap_.generation;
    }
    copy = snap_;
    subs = subs_;
  }
  for (const Subscriber& s : subs) {
    if (s) s(copy);
  }
}

base::Status Presenter::Refresh(const base::Context&) { return Rebuild(); }

base::Status Presenter::Rebuild(bool keep_selection, const std::string& changed) {
  const std::uint64_t number = ++rebuilds_started_;
  auto initialized = IsSetUp();
  if (!initialized) return base::Fail(initialized.error());
  const bool ready = *initialized;

  // Three parts that need nothing of each other are gathered at once: the library here (its
  // per-WAD files spread over the cores), the session files beside it (spread the same way),
  // and the small rest beside both (the engine choices, a read of state.json, the changed WAD's
  // text files, the profiles, the bars and the defaults). All are joined before anything is
  // published; a failing catalog still fails the rebuild, joining on the way out.
  std::optional<base::Result<std::vector<SessionRow>>> listed_sessions;
  std::vector<base::Error> unreadable_sessions;
  std::optional<Beside> sessions_reader;
  if (ready && deps_.sessions) {
    sessions_reader.emplace(
        [&] { listed_sessions.emplace(deps_.sessions->List(&unreadable_sessions)); });
  }
  std::vector<EngineChoice> engines;
  std::vector<std::string> profiles, bars;
  std::string default_profile, default_iwad;
  // Read before it is known whether `changed` is still cataloged: used only when it is.
  std::vector<std::string> changed_files;
  std::vector<UnmendedWAD> unmended;
  Beside rest_reader([&] {
    engines = ComputeEngineChoices(deps_.engines.get());
    if (!ready) return;
    if (!changed.empty() && deps_.wads) {
      if (auto f = deps_.wads->TextFiles(changed)) changed_files = std::move(*f);
    }
    if (deps_.catalog) {
      if (auto p = deps_.catalog->Profiles()) profiles = std::move(*p);
      if (auto u = deps_.catalog->Unmended()) unmended = std::move(*u);
    }
    if (deps_.status_bars) {
      if (auto listed = deps_.status_bars->List()) {
        for (StatusBarRow& row : *listed) {
          if (row.in_store) bars.push_back(std::move(row.name));
        }
      }
    }
    if (deps_.profile_mgr) {
      if (auto d = deps_.profile_mgr->Default()) default_profile = std::move(*d);
    }
    if (deps_.config) {
      if (auto d = deps_.config->DefaultIWAD()) default_iwad = std::move(*d);
    }
  });

  std::vector<CatalogItem> rows;
  std::vector<UnreadableWAD> unreadable_wads;
  std::vector<std::string> iwads;
  std::vector<MissingIWAD> missing_iwads;
  std::shared_ptr<const DetailSnapshot> changed_detail;  // null: `changed` is not cataloged
  std::string changed_text;
  if (ready && deps_.catalog) {
    auto read = deps_.catalog->Read(&unreadable_wads, changed);
    if (!read) return base::Fail(read.error());
    rows.reserve(read->wads.size());
    for (const wads::Metadata& md : read->wads) {
      rows.push_back(ItemOf(md));
      if (!changed.empty() && md.name == changed) changed_detail = internal::DetailOf(md);
    }
    iwads = std::move(read->iwads);
    missing_iwads = std::move(read->missing_iwads);
    // The changed WAD's text, read as Select reads it where the reader did not keep it.
    if (changed_detail && read->text) {
      changed_text = std::move(*read->text);
    } else if (changed_detail && deps_.wads) {
      if (auto t = deps_.wads->LoadConfig(changed)) changed_text = std::move(*t);
    }
  }

  // One unreadable session file must not keep the library from showing: the sessions stay
  // empty and the failure is shown instead.
  std::vector<SessionRow> sessions;
  std::string sessions_error;
  if (sessions_reader) sessions_reader->Join();
  rest_reader.Join();
  if (listed_sessions) {
    if (*listed_sessions) {
      sessions = std::move(**listed_sessions);
      sessions_error = UnreadableSessionsText(unreadable_sessions);
    } else {
      sessions_error = "list sessions: " + listed_sessions->error().Message();
    }
  }

  std::vector<FileRef> files;
  if (ready) {
    files.reserve(1 + profiles.size() + rows.size());
    files.push_back({FileKind::kConfig, "config.toml", deps_.paths.ConfigFile()});
    // Names come from files on disk; one that would leave its folder is not offered.
    for (const std::string& name : profiles) {
      if (!base::IsSafePathElement(name)) continue;
      files.push_back({FileKind::kProfile, "profile: " + name, deps_.paths.ProfileFile(name)});
    }
    for (const CatalogItem& item : rows) {
      if (!base::IsSafePathElement(item.name)) continue;
      files.push_back({FileKind::kWAD, "wad: " + item.name, deps_.paths.WADFile(item.name)});
    }
  }

  // What reads the same as the snapshot shows keeps the snapshot's own list, compared here
  // rather than on the window's thread: a subscriber then sees the list it has (SharedList's
  // SameAs) and does nothing for it. A press in the sidebar changes one row of the library
  // and no other list.
  ::wadwick::gui::Snapshot shown;
  SharedList<CatalogItem> shown_catalog;
  std::shared_ptr<const CatalogIndex> index;  // of shown_catalog, then of catalog
  {
    std::lock_guard lock(mu_);
    shown = snap_;
    shown_catalog = full_catalog_;
    index = catalog_index_;
  }
  SharedList<CatalogItem> catalog = Kept(std::move(rows), shown_catalog);
  if (!index || !catalog.SameAs(shown_catalog)) {
    auto built = std::make_shared<CatalogIndex>();
    built->reserve(catalog.size());
    for (std::size_t i = 0; i < catalog.size(); ++i) built->emplace(catalog[i].name, i);
    index = std::move(built);
  }
  SharedList<UnreadableWAD> unreadable_list =
      Kept(std::move(unreadable_wads), shown.unreadable_wads);
  SharedList<std::string> profile_list = Kept(std::move(profiles), shown.profiles);
  SharedList<std::string> iwad_list = Kept(std::move(iwads), shown.iwads);
  SharedList<EngineChoice> engine_list = Kept(std::move(engines), shown.engines);
  SharedList<FileRef> file_list = Kept(std::move(files), shown.config_files);
  SharedList<SessionRow> session_list = Kept(std::move(sessions), shown.sessions);
  SharedList<std::string> bar_list = Kept(std::move(bars), shown.status_bars);
  SharedList<UnmendedWAD> unmended_list = Kept(std::move(unmended), shown.unmended_wads);
  SharedList<MissingIWAD> missing_iwad_list = Kept(std::move(missing_iwads), shown.missing_iwads);
  SharedList<std::string> changed_file_list =
      changed_detail ? Kept(std::move(changed_files), shown.wad_text_files)
                     : SharedList<std::string>();

  // What the publication replaces, freed later on this presenter's threads.
  struct Replaced {
    ::wadwick::gui::Snapshot snapshot;
    SharedList<CatalogItem> catalog;
    std::shared_ptr<const CatalogIndex> index;
  };
  auto replaced = std::make_shared<Replaced>();
  PublishIf([&](::wadwick::gui::Snapshot& s) {
    if (number < rebuild_shown_) return false;  // a later rebuild has shown newer files
    rebuild_shown_ = number;
    // A WAD listed again (added anew) may leave again, and that is told anew.
    std::erase_if(told_gone_, [&](const std::string& name) { return index->contains(name); });
    replaced->catalog = std::exchange(full_catalog_, catalog);
    replaced->index = std::exchange(catalog_index_, index);
    ::wadwick::gui::Snapshot& before = replaced->snapshot;
    before = std::move(s);
    s = ::wadwick::gui::Snapshot{};
    // What the last engine printed says how its run went; only the next launch replaces it.
    s.engine_output = before.engine_output;
    if (changed_detail && (before.selected.empty() || before.selected == changed)) {
      s.selected = changed;
      s.detail = changed_detail;
      s.wad_config_text = std::move(changed_text);
      s.wad_text_files = std::move(changed_file_list);
    } else if ((keep_selection || !changed.empty()) && !before.selected.empty()) {
      for (const CatalogItem& item : catalog) {
        if (item.name != before.selected) continue;
        s.selected = std::move(before.selected);
        s.detail = std::move(before.detail);
        s.wad_config_text = std::move(before.wad_config_text);
        s.wad_text_files = std::move(before.wad_text_files);
        break;
      }
    }
    s.init = ready ? InitState::kReady : InitState::kUninitialized;
    s.catalog = catalog;
    s.unreadable_wads = std::move(unreadable_list);
    s.unmended_wads = std::move(unmended_list);
    s.missing_iwads = std::move(missing_iwad_list);
    s.profiles = std::move(profile_list);
    s.default_profile = std::move(default_profile);
    s.default_iwad = std::move(default_iwad);
    s.iwads = std::move(iwad_list);
    s.engines = std::move(engine_list);
    s.config_files = std::move(file_list);
    s.sessions = std::move(session_list);
    s.status_bars = std::move(bar_list);
    s.error = std::move(sessions_error);
    if (!s.error.empty()) s.error_generation = ::wadwick::gui::Snapshot::kThisGeneration;
    return true;
  });
  // What the readers parsed is gone by now; the memory it took need not stay with the program.
  memory_return_.Schedule(std::move(replaced));
  return {};
}

std::string Presenter::WaitedThing(const filelock::Waited& waited) const {
  const wads::LibraryLock lock_of = wads::LibraryLockOf(deps_.paths, waited.lock_file);
  if (lock_of == wads::LibraryLock::kWADs) {
    // The key is the folded name; the library's row spells it as the user knows it.
    std::lock_guard lock(mu_);
    for (const CatalogItem& item : full_catalog_) {
      if (base::FoldCase(item.name) == waited.key) return item.name;
    }
    return waited.key;
  }
  if (!waited.key.empty()) return waited.key;
  if (lock_of == wads::LibraryLock::kStateFile) return kStateFileText;
  const std::string file = base::FileNameKey(base::Clean(waited.lock_file));
  auto is = [&](const std::string& path) { return file == base::FileNameKey(base::Clean(path)); };
  if (is(filelock::LockFileOf(deps_.paths.ConfigFile()))) return "config.toml";
  if (is(filelock::LockFileOf(deps_.paths.SessionsDir()))) return "the sessions";
  if (is(filelock::LockFileOf(deps_.paths.StatusBarsDir()))) return "the status bars";
  std::string name = base::Base(waited.lock_file);
  if (name.ends_with(".lock")) name.resize(name.size() - std::string_view(".lock").size());
  return name;
}

std::string Presenter::WaitingText(std::chrono::steady_clock::duration longer_than) const {
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::string> things;
  for (const filelock::OtherWait& w : filelock::WaitsNow()) {
    if (now - w.since < longer_than) continue;
    std::string thing = WaitedThing(w.waited);
    if (std::find(things.begin(), things.end(), thing) == things.end()) {
      things.push_back(std::move(thing));
    }
  }
  if (things.empty()) return "";
  std::string named = things.back();
  if (things.size() > 1) {
    things.pop_back();
    named = fmt::format("{} and {}", fmt::join(things, ", "), named);
  }
  return "Waiting for another Wadwick window that is changing " + named + "\u2026";
}

base::Status Presenter::Initialize(const base::Context& ctx) {
  auto initialized = IsSetUp();
  if (!initialized) return base::Fail(initialized.error());
  // Set up by another copy of the program meanwhile: this window still shows the first-run
  // panel, and the press must bring the library all the same.
  if (!*initialized) {
    if (auto st = deps_.init->Run(ctx); !st) return st;
  }
  return Rebuild();
}

void Presenter::DismissError() {
  Publish([](::wadwick::gui::Snapshot& s) { s.error.clear(); });
}

void Presenter::SetStatus(std::string text) {
  Publish([&](::wadwick::gui::Snapshot& s) { s.status = std::move(text); });
}

void Presenter::SetError(std::string text) {
  Publish([&](::wadwick::gui::Snapshot& s) {
    s.error = std::move(text);
    s.error_generation = ::wadwick::gui::Snapshot::kThisGeneration;
  });
}

namespace {

// Carried by the failures Report publishes; its text is the failure's own.
struct PublishedMark {};

// Carried by a failure whose cause the user was told of already (see Settle).
struct ToldAlready {};

base::Error MarkPublished(base::Error err) {
  std::string text = err.Message();
  return base::Error::Typed(PublishedMark{}, std::move(text), std::move(err));
}

}  // namespace

bool Published(const base::Error& err) { return base::As<PublishedMark>(err) != nullptr; }

base::Error Presenter::Report(base::Error err) { return Report(std::move(err), ""); }

base::Error Presenter::Report(base::Error err, std::string status) {
  // A change that a close gave up before it began is none of the user's failures: they chose to
  // close without it.
  if (err.Is(filelock::ErrGivenUp())) return err;
  err = Settle(std::move(err));
  // One cause, one box: the other failures a WAD's leaving causes (the actions queued on it
  // behind the first) say so in the status line alone.
  const bool told = base::As<ToldAlready>(err) != nullptr;
  Publish([&](::wadwick::gui::Snapshot& s) {
    s.status = std::move(status);
    if (told) return;
    s.error = err.Message();
    s.error_generation = ::wadwick::gui::Snapshot::kThisGeneration;
  });
  return MarkPublished(std::move(err));
}

const wads::play::AddedError* internal::AddedAndKept(const base::Error& err) {
  // A reset after the commit took the WAD with everything else.
  if (err.Is(platform::ErrNotSetUp())) return nullptr;
  return base::As<wads::play::AddedError>(err);
}

base::Error Presenter::ReportAddedBut(const std::string& name, const base::Error& err,
                                      std::string status) {
  base::Error shown = base::Errorf("Added {}, but {}", name, err);
  if (auto st = Rebuild(); !st) {
    // Without the rebuild the row does not show; both failures are worth knowing.
    return Report(base::Errorf("{}\n{}", shown, st.error()), std::move(status));
  }
  return Report(std::move(shown), std::move(status));
}

base::Status Presenter::RefreshSessions() {
  if (!deps_.sessions) return {};
  std::vector<base::Error> unreadable;
  auto listed = deps_.sessions->List(&unreadable);
  if (!listed) return base::Fail(listed.error());
  SharedList<SessionRow> rows(std::move(*listed));
  std::string error = UnreadableSessionsText(unreadable);
  Publish([&](::wadwick::gui::Snapshot& s) {
    s.sessions = rows;
    if (!error.empty()) {
      s.error = std::move(error);
      s.error_generation = ::wadwick::gui::Snapshot::kThisGeneration;
    }
  });
  return {};
}

const base::Error& ErrNotSetUp() {
  static const base::Error err = base::Error::Wrap(
      platform::ErrNotSetUp(),
      "Wadwick's configuration is gone (reset, perhaps in another window): nothing was "
      "changed. Press Initialize to set Wadwick up again.");
  return err;
}

const base::Error& ErrNotSetUpYet() {
  static const base::Error err = base::Error::Wrap(
      ErrNotSetUp(),
      "Wadwick is not set up yet: nothing was changed. Press Initialize to set it up.");
  return err;
}

base::Result<bool> Presenter::IsSetUp() {
  auto initialized = deps_.init->IsInitialized();
  if (initialized && *initialized) ever_set_up_ = true;
  return initialized;
}

base::Status Presenter::RequireSetUp() {
  auto initialized = IsSetUp();
  if (!initialized) return base::Fail(initialized.error());
  if (*initialized) return {};
  return base::Fail(platform::ErrNotSetUp());
}

base::Error Presenter::Settle(base::Error err) {
  if (Published(err) || err.Is(ErrNotSetUp())) return err;  // told already
  // Every change of every WAD is refused alike: the text says which folder to mend, whichever
  // writer met it and however it wrapped it.
  if (const auto* lock = base::As<wads::WADLockUnavailable>(err)) {
    std::string text = lock->text;
    return base::Error::Wrap(std::move(err), std::move(text));
  }
  const auto* gone = base::As<wads::NotInLibrary>(err);
  if (!err.Is(platform::ErrNotSetUp()) && gone == nullptr) return err;
  // The window catches up with the files: the first-run panel once the configuration is gone,
  // the table without the WAD once that is. The rebuild's own failure would only repeat what
  // the user is told.
  (void)Rebuild();
  // A WAD that went with all the rest (a reset) is told as the reset.
  if (gone != nullptr && Snapshot().init != InitState::kUninitialized) {
    std::string text = wads::NotInLibraryError(gone->name).Message();
    bool told;
    {
      std::lock_guard lock(mu_);
      told = !told_gone_.insert(gone->name).second;
    }
    if (told) return base::Error::Typed(ToldAlready{}, std::move(text), std::move(err));
    return base::Error::Wrap(std::move(err), std::move(text));
  }
  return ever_set_up_ ? ErrNotSetUp() : ErrNotSetUpYet();
}

}  // namespace wadwick::gui
