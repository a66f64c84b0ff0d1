// In-memory stand-ins for every service the presenter uses. All of them share one Hub: a log of
// calls ("Catalog.List"), failures to inject per method, and an optional probe that runs inside
// every call (the lock test asks for a snapshot from another thread there).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "gui/deps.h"
#include "gui/presenter.h"

namespace wadwick::gui::testing {

// Every method takes mu_, and the fakes lock the same mutex through Mu() to guard their public
// fields. Since std::mutex is not recursive, a fake calls Call before taking Mu(), never while
// holding it.
class Hub {
 public:
  // Logs the call, runs the probe, and returns the failure injected for `method` (empty: none).
  base::Error Call(const std::string& method) {
    std::function<void(const std::string&)> probe;
    base::Error err;
    {
      std::lock_guard lock(mu_);
      calls_.push_back(method);
      probe = probe_;
      // Only an exact method name matches. An injected failure answers every later call until Heal
      // removes it.
      if (auto it = fail_.find(method); it != fail_.end()) err = it->second;
    }
    // The probe was copied under the lock and runs only after release, so it may call back into
    // the presenter and reach Call again without deadlocking.
    if (probe) probe(method);
    return err;
  }
  // A later Fail for the same method replaces the earlier error.
  void Fail(const std::string& method, const std::string& text) {
    std::lock_guard lock(mu_);
    fail_[method] = base::Error::New(text);
  }
  void Fail(const std::string& method, base::Error err) {
    std::lock_guard lock(mu_);
    fail_[method] = std::move(err);
  }
  void Heal(const std::string& method) {
    std::lock_guard lock(mu_);
    fail_.erase(method);
  }
  void SetProbe(std::function<void(const std::string&)> probe) {
    std::lock_guard lock(mu_);
    probe_ = std::move(probe);
  }
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Counts exact matches in the log since the last ClearCalls; for example, a log of A, B, A gives
  // 2 for A.
  int Count(const std::string& method) const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& c : calls_) n += c == method;
    return n;
  }
  void ClearCalls() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }
  // Lets the fakes and tests share the hub's lock. It is mutable so that const members can lock
  // too.
  std::mutex& Mu() const { return mu_; }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::map<std::string, base::Error> fail_;
  std::function<void(const std::string&)> probe_;
};

// Returns the injected error if there is one, else the value. The value parameter is taken by
// value, so a field passed in under the hub lock is returned as a copy of its contents at that
// moment.
template <typename T>
base::Result<T> OrFail(const base::Error& err, T value) {
  if (err) return base::Fail(err);
  return value;
}
inline base::Status OrFail(const base::Error& err) {
  if (err) return base::Fail(err);
  return {};
}

class FakeCatalog : public CatalogReader {
 public:
  explicit FakeCatalog(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}
  // Call runs before the lock is taken, here and in every fake, because Call locks the same mutex.
  // The first record with the exact name wins, and an unknown name fails with "not cataloged: "
  // plus the name.
  base::Result<wads::Metadata> Get(const std::string& name) override {
    auto err = hub_->Call("Catalog.Get");
    std::lock_guard lock(hub_->Mu());
    if (err) return base::Fail(err);
    for (const auto& md : wads) {
      if (md.name == name) return md;
    }
    return base::Fail(base::Error::New("not cataloged: " + name));
  }
  base::Result<std::vector<std::string>> IWADs() override {
    auto err = hub_->Call("Catalog.IWADs");
    std::lock_guard lock(hub_->Mu());
    return OrFail(err, iwads);
  }
  base::Result<std::vector<wads::Metadata>> List(std::vector<UnreadableWAD>* bad) override {
    auto err = hub_->Call("Catalog.List");
    std::lock_guard lock(hub_->Mu());
    // Appends to bad rather than replacing it, only on success, and skips a null pointer.
    if (!err && bad != nullptr) bad->insert(bad->end(), unreadable.begin(), unreadable.end());
    return OrFail(err, wads);
  }
  base::Result<std::vector<std::string>> Profiles() override {
    auto err = hub_->Call("Catalog.Profiles");
    std::lock_guard lock(hub_->Mu());
    return OrFail(err, profiles);
  }
  base::Result<std::vector<UnmendedWAD>> Unmended() override {
    // This never calls the hub, so it is not logged, cannot be failed and runs no probe.
    std::lock_guard lock(hub_->Mu());
    return unmended;
  }
  base::Result<LibraryRead> Read(std::vector<UnreadableWAD>* bad,
                                 const std::string& text_of) override {
    // The base Read runs first, and the lock is taken only after it returns. Holding it across
    // that call would deadlock if the call reached any method here that calls Hub::Call. On
    // success, missing_iwads is then replaced by this field.
    auto read = CatalogReader::Read(bad, text_of);
    if (!read) return read;
    std::lock_guard lock(hub_->Mu());
    read->missing_iwads = missing_iwads;
    return read;
  }
  // Guarded by the hub's lock once the presenter runs.
  std::vector<wads::Metadata> wads;
  std::vector<UnreadableWAD> unreadable;  // the WADs List leaves out
  std::vector<UnmendedWAD> unmended;
  std::vector<MissingIWAD> missing_iwads;  // what Read finds missing of `iwads`
  std::vector<std::string> iwads, profiles;

 private:
  std::shared_ptr<Hub> hub_;
};

class FakeInit : public Initializer {
 public:
  explicit FakeInit(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}
  base::Result<bool> IsInitialized() override {
    auto err = hub_->Call("Init.IsInitialized");
    std::lock_guard lock(hub_->Mu());
    return OrFail(err, initialized);
  }
  base::Status Run(const base::Context&) override {
    auto err = hub_->Call("Init.Run");
    std::lock_guard lock(hub_->Mu());
    // Only a Run with no failure injected marks the setup done, so a failed Run leaves
    // IsInitialized as it was.
    if (!err) initialized = true;
    return OrFail(err);
  }
  // Starts true, so a test of the first-run flow sets it false.
  bool initialized = true;

 private:
  std::shared_ptr<Hub> hub_;
};

// A process that ends when the test says so.
class GateProcess : public sys::Process {
 public:
  explicit GateProcess(std::shared_future<void> gate) : gate_(std::move(gate)) {}
  int PID() const override { return 4242; }
  base::Status Wait() override {
    // Blocks until the gate's promise is set, then always succeeds.
    gate_.wait();
    return {};
  }

 private:
  std::shared_future<void> gate_;
};

// A running engine whose end the test releases.
struct GatedEngine {
  std::promise<void> release;
  std::shared_ptr<launcher::Engine> engine;
  // The engine's process waits on a shared future of release, so End lets its Wait return. End
  // works once, since a second set_value throws std::future_error.
  GatedEngine() {
    engine = std::make_shared<launcher::Engine>(
        std::make_unique<GateProcess>(release.get_future().share()), nullptr, launcher::Plan{},
        std::nullopt, "", nullptr, nullptr, nullptr);
  }
  void End() { release.set_value(); }
};

class FakePlay : public PlayRunner {
 public:
  explicit FakePlay(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}
  base::Result<AddedWAD> Add(const base::Context&, const std::string& input) override {
    auto err = hub_->Call("Play.Add");
    std::lock_guard lock(hub_->Mu());
    // The input is recorded even when a failure is injected. The returned name falls back to the
    // input when add_name is empty, so "x.wad" comes back as "x.wad".
    added.push_back(input);
    return OrFail(err, AddedWAD{add_name.empty() ? input : add_name, add_note, add_cached});
  }
  base::Result<std::string> AddCurated(const base::Context&, const std::string& install_ref,
                                       const CuratedWAD& wad) override {
    auto err = hub_->Call("Play.AddCurated");
    std::lock_guard lock(hub_->Mu());
    // Recorded before the failure check, like Add.
    curated.emplace_back(install_ref, wad);
    return OrFail(err, wad.name);
  }
  base::Result<Spawned> RunSpawn(const base::Context&, const std::string& input,
                                 const PlayOptions& options) override {
    auto err = hub_->Call("Play.RunSpawn");
    std::function<void(base::Writer&)> write;
    {
      std::lock_guard lock(hub_->Mu());
      // The input and options are recorded even for a failing launch.
      last_input = input;
      last_options = options;
      write = before_return;
    }
    // before_return runs outside the hub lock, so the writer may reach the hub. It runs only when
    // options.output is set, and it runs before an injected failure is returned.
    if (write && options.output) write(*options.output);
    if (err) return base::Fail(err);
    std::lock_guard lock(hub_->Mu());
    return spawned;
  }
  std::string add_name;  // empty: the input
  std::string add_note;  // the pipeline's note on the add
  bool add_cached = false;
  std::vector<std::string> added;
  std::vector<std::pair<std::string, CuratedWAD>> curated;  // install reference, facts
  Spawned spawned;
  // Writes engine output during the launch, as the pipeline's copying threads would.
  std::function<void(base::Writer&)> before_return;
  std::string last_input;
  PlayOptions last_options;

 private:
  std::shared_ptr<Hub> hub_;
};

class FakeEditor : public EditorOpener {
 public:
  explicit FakeEditor(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}
  base::Status Open(const std::string& path) override {
    // Records the path even when a failure is injected.
    auto err = hub_->Call("Editor.Open");
    std::lock_guard lock(hub_->Mu());
    opened.push_back(path);
    return OrFail(err);
  }
  std::vector<std::string> opened;

 private:
  std::shared_ptr<Hub> hub_;
};

class FakeLogs : public LogSink {
 public:
  explicit FakeLogs(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}
  base::Result<std::string> OpenSessionLog(const std::string& name) override {
    // No fields are read, so no lock is needed. The path is "/logs/" joined with the name.
    return OrFail(hub_->Call("Logs.OpenSessionLog"), "/logs/" + name);
  }

 private:
  std::shared_ptr<Hub> hub_;
};

class FakeEngines : public EngineManager {
 public:
  explicit FakeEngines(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}
  base::Status Install(const base::Context&, const std::string&, const std::string&) override {
    // Only consults the hub and changes no rows, so a listing afterwards returns the same rows.
    return OrFail(hub_->Call("Engines.Install"));
  }
  base::Result<std::vector<EngineRow>> List() override {
    auto err = hub_->Call("Engines.List");
    std::lock_guard lock(hub_->Mu());
    return OrFail(err, rows);
  }
  base::Result<std::vector<EngineRelease>> ListReleases(const base::Context&,
                                                        const std::string&) override {
    return OrFail(hub_->Call("Engines.ListReleases"), std::vector<EngineRelease>{});
  }
  std::vector<std::string> Priority() override {
    // The result of Call is discarded, so Priority cannot be failed, though it is still logged and
    // probed.
    hub_->Call("Engines.Priority");
    std::lock_guard lock(hub_->Mu());
    return priority;
  }
  ReleaseCheck RefreshReleases(const base::Context&) override {
    auto err = hub_->Call("Engines.RefreshReleases");
    std::lock_guard lock(hub_->Mu());
    // latest is returned together with the error, so a failing check can still deliver a partial
    // map.
    return {latest, err};
  }
  base::Status SetCurrent(const std::string&, const std::string&) override {
    // Changes no rows, like Install.
    return OrFail(hub_->Call("Engines.SetCurrent"));
  }
  base::Result<std::string> Uninstall(const std::string&, const std::string&) override {
    auto err = hub_->Call("Engines.Uninstall");
    std::lock_guard lock(hub_->Mu());
    // The note is returned only on success.
    return OrFail(err, uninstall_note);
  }
  std::vector<EngineRow> rows;
  std::string uninstall_note;  // what Uninstall says it left alone
  std::vector<std::string> priority;
  std::map<std::string, std::string> latest;  // what RefreshReleases learns, failing or not

 private:
  std::shared_ptr<Hub> hub_;
};

// Per-WAD files kept as texts; the setters also change the catalog's records, as the real
// manager's files would.
class FakeWADs : public WADManager {
 public:
  FakeWADs(std::shared_ptr<Hub> hub, FakeCatalog* catalog)
      : hub_(std::move(hub)), catalog_(catalog) {}
  base::Result<std::string> DataDir(const std::string& name) override {
    auto err = hub_->Call("WADs.DataDir");
    std::lock_guard lock(hub_->Mu());
    // A path is returned only for names that have a configs entry. Any other name gets an empty
    // string as a success, not an error.
    return OrFail(err, configs.count(name) ? "/data/wads/" + name : std::string());
  }
  base::Result<std::string> LoadConfig(const std::string& name) override {
    auto err = hub_->Call("WADs.LoadConfig");
    std::lock_guard lock(hub_->Mu());
    if (err) return base::Fail(err);
    auto it = configs.find(name);
    if (it == configs.end()) return base::Fail(base::Error::New("no per-WAD file"));
    return it->second;
  }
  base::Result<std::string> ReadTextFile(const std::string& name,
                                         const std::string& file_name) override {
    // The text is just "name/file_name", with no file read.
    return OrFail(hub_->Call("WADs.ReadTextFile"), name + "/" + file_name);
  }
  base::Status Remove(const std::string& name) override {
    auto err = hub_->Call("WADs.Remove");
    // The injected failure is checked before the lock is taken. The remove then drops the per-WAD
    // text and every catalog record of that name.
    if (err) return base::Fail(err);
    std::lock_guard lock(hub_->Mu());
    configs.erase(name);
    std::erase_if(catalog_->wads, [&](const wads::Metadata& md) { return md.name == name; });
    return {};
  }
  // Refuses, as the real manager does, a WAD without a file and a file that no longer holds
  // the text the editor was shown.
  base::Status SaveConfig(const std::string& name, const std::string& text,
                          const std::string& shown) override {
    // Works as compare-and-set: with "a" stored, saving "b" shown "a" stores "b", and a second
    // save shown "a" then fails with "the file changed".
    auto err = hub_->Call("WADs.SaveConfig");
    if (err) return base::Fail(err);
    std::lock_guard lock(hub_->Mu());
    auto it = configs.find(name);
    if (it == configs.end()) return base::Fail(base::Error::New("not in the library"));
    if (it->second != shown) return base::Fail(base::Error::New("the file changed"));
    it->second = text;
    return {};
  }
  // Change the key's line of the text as the real manager does.
  base::Status SetStatusBar(const std::string& name, const std::string& choice) override {
    // An injected failure returns before either the text or the catalog record is touched.
    auto err = hub_->Call("WADs.SetStatusBar");
    if (err) return base::Fail(err);
    return Change(name, wads::Field::kStatusBar, choice,
                  [&](wads::Metadata& md) { md.launch.status_bar = choice; });
  }
  base::Status SetWarp(const std::string& name, const std::string& warp) override {
    auto err = hub_->Call("WADs.SetWarp");
    if (err) return base::Fail(err);
    return Change(name, wads::Field::kWarp, warp, [&](wads::Metadata& md) { md.warp = warp; });
  }
  base::Result<std::vector<std::string>> TextFiles(const std::string& name) override {
    auto err = hub_->Call("WADs.TextFiles");
    std::lock_guard lock(hub_->Mu());
    // count is checked before the map is indexed, so asking about an unknown name inserts nothing.
    return OrFail(err, text_files.count(name) ? text_files[name] : std::vector<std::string>{});
  }
  std::map<std::string, std::string> configs;  // name -> per-WAD file text
  std::map<std::string, std::vector<std::string>> text_files;

 private:
  // Updates every catalog record with the name, not just the first, and a name not in the catalog
  // succeeds with nothing changed. configs[name] gives empty text to a WAD without a file and
  // leaves that entry behind, so DataDir then answers for it. If SetField fails, that record and
  // its text stay as they were.
  base::Status Change(const std::string& name, wads::Field field, const std::string& value,
                      const std::function<void(wads::Metadata&)>& f) {
    std::lock_guard lock(hub_->Mu());
    for (auto& md : catalog_->wads) {
      if (md.name != name) continue;
      auto text = wads::SetField(configs[name], name, field, value);
      if (!text) return base::Fail(text.error());
      f(md);
      configs[name] = std::move(*text);
    }
    return {};
  }
  std::shared_ptr<Hub> hub_;
  // Not owned, so the FakeCatalog must outlive this object. Fakes declares catalog before wads, so
  // it destroys the catalog after.
  FakeCatalog* catalog_;
};

class FakeProfiles : public ProfileManager {
 public:
  explicit FakeProfiles(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}
  base::Status Create(const std::string&, const std::string&) override {
    return OrFail(hub_->Call("ProfileMgr.Create"));
  }
  base::Result<std::string> Default() override {
    auto err = hub_->Call("ProfileMgr.Default");
    std::lock_guard lock(hub_->Mu());
    return OrFail(err, default_profile);
  }
  base::Status Remove(const std::string&) override {
    return OrFail(hub_->Call("ProfileMgr.Remove"));
  }
  // Returned by Default unless a failure is injected.
  std::string default_profile = "default";

 private:
  std::shared_ptr<Hub> hub_;
};

class FakeConfig : public ConfigManager {
 public:
  explicit FakeConfig(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}
  base::Result<std::string> DefaultIWAD() override {
    auto err = hub_->Call("Config.DefaultIWAD");
    std::lock_guard lock(hub_->Mu());
    return OrFail(err, default_iwad);
  }
  base::Status SetDefaultIWAD(const std::string&) override {
    return OrFail(hub_->Call("Config.SetDefaultIWAD"));
  }
  base::Status SetDefaultProfile(const std::string&) override {
    return OrFail(hub_->Call("Config.SetDefaultProfile"));
  }
  std::string default_iwad = "DOOM2";

 private:
  std::shared_ptr<Hub> hub_;
};

class FakeIWADs : public IWADManager {
 public:
  explicit FakeIWADs(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}
  base::Result<std::string> Import(const std::string&) override {
    return OrFail(hub_->Call("IWADs.Import"), std::string("DOOM2"));
  }
  base::Result<std::vector<std::string>> InstallFreedoom(const base::Context&) override {
    return OrFail(hub_->Call("IWADs.InstallFreedoom"),
                  std::vector<std::string>{"FREEDOOM1", "FREEDOOM2"});
  }
  base::Result<std::vector<IWADRow>> List() override {
    return OrFail(hub_->Call("IWADs.List"), std::vector<IWADRow>{});
  }
  base::Status Remove(const std::string&) override { return OrFail(hub_->Call("IWADs.Remove")); }

 private:
  std::shared_ptr<Hub> hub_;
};

class FakeSessions : public SessionManager {
 public:
  explicit FakeSessions(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}
  base::Status AcceptDrift(const std::string&) override {
    return OrFail(hub_->Call("Sessions.AcceptDrift"));
  }
  base::Result<DriftInfo> CheckDrift(const std::string&) override {
    auto err = hub_->Call("Sessions.CheckDrift");
    std::lock_guard lock(hub_->Mu());
    return OrFail(err, drift);
  }
  base::Status Delete(const std::string&) override { return OrFail(hub_->Call("Sessions.Delete")); }
  base::Result<std::vector<SessionRow>> List(std::vector<base::Error>* bad) override {
    auto err = hub_->Call("Sessions.List");
    std::lock_guard lock(hub_->Mu());
    // Same pattern as the catalog's List: unreadable is appended only on success, and a null
    // pointer is skipped.
    if (!err && bad != nullptr) bad->insert(bad->end(), unreadable.begin(), unreadable.end());
    return OrFail(err, rows);
  }
  base::Status RejectDrift(const std::string&, const std::string& hash) override {
    auto err = hub_->Call("Sessions.RejectDrift");
    std::lock_guard lock(hub_->Mu());
    // The hash is recorded even when a failure is injected.
    rejected_hash = hash;
    return OrFail(err);
  }
  base::Result<Spawned> Resume(const base::Context&, const std::string& id,
                               std::shared_ptr<base::Writer> output) override {
    auto err = hub_->Call("Sessions.Resume");
    std::lock_guard lock(hub_->Mu());
    // The id and output are kept even for a failing resume, so a test can inspect what it was
    // handed.
    resumed = id;
    resume_output = std::move(output);
    return OrFail(err, resume_result);
  }
  base::Status SetStatusBar(const std::string&, const std::string&) override {
    return OrFail(hub_->Call("Sessions.SetStatusBar"));
  }
  std::vector<SessionRow> rows;
  std::vector<base::Error> unreadable;  // the files List leaves out
  DriftInfo drift;                      // what CheckDrift finds
  Spawned resume_result;                // what Resume hands back
  std::string rejected_hash, resumed;
  std::shared_ptr<base::Writer> resume_output;

 private:
  std::shared_ptr<Hub> hub_;
};

class FakeStatusBars : public StatusBarManager {
 public:
  explicit FakeStatusBars(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}
  base::Result<std::string> AddFile(const std::string&) override {
    return OrFail(hub_->Call("StatusBars.AddFile"), std::string("bar.wad"));
  }
  base::Result<std::string> AddURL(const base::Context&, const std::string&) override {
    return OrFail(hub_->Call("StatusBars.AddURL"), std::string("bar.wad"));
  }
  base::Result<StatusBarDefaults> Defaults() override {
    auto err = hub_->Call("StatusBars.Defaults");
    std::lock_guard lock(hub_->Mu());
    return OrFail(err, defaults);
  }
  base::Status Get(const base::Context&, const std::string&) override {
    return OrFail(hub_->Call("StatusBars.Get"));
  }
  base::Result<std::vector<StatusBarRow>> List() override {
    auto err = hub_->Call("StatusBars.List");
    std::lock_guard lock(hub_->Mu());
    return OrFail(err, rows);
  }
  base::Result<StatusBarDefaults> Remove(const std::string&) override {
    auto err = hub_->Call("StatusBars.Remove");
    std::lock_guard lock(hub_->Mu());
    // Returns cleared, the defaults that Remove reports it reset.
    return OrFail(err, cleared);
  }
  base::Status SetEngineDefault(const std::string&, const std::string&) override {
    return OrFail(hub_->Call("StatusBars.SetEngineDefault"));
  }
  base::Status SetGlobalDefault(const std::string&) override {
    return OrFail(hub_->Call("StatusBars.SetGlobalDefault"));
  }
  base::Status SetIWADDefault(const std::string&, const std::string&) override {
    return OrFail(hub_->Call("StatusBars.SetIWADDefault"));
  }
  std::vector<StatusBarRow> rows;
  StatusBarDefaults defaults;
  StatusBarDefaults cleared;  // what Remove says it cleared

 private:
  std::shared_ptr<Hub> hub_;
};

class FakeDrift : public DriftPrompter {
 public:
  explicit FakeDrift(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}
  DriftChoice AskDrift(const std::string&) override {
    // Logs the call but ignores any injected failure. It returns answer, which stays kDismissed
    // unless a test sets it.
    hub_->Call("DriftPrompt.AskDrift");
    return answer;
  }
  DriftChoice answer = DriftChoice::kDismissed;

 private:
  std::shared_ptr<Hub> hub_;
};

// The program's runner (a thread per task) that also tells how many tasks it has started and
// how many still run, so that a test can wait for the work to rest while its own thread keeps
// answering what the tasks hand to it (Join would block that thread).
class CountingTaskRunner : public TaskRunner {
 public:
  // Both counts rise before the task is handed on, so Idle is false from the moment Run returns,
  // with no gap between queueing and counting.
  void Run(std::function<void()> task) override {
    {
      std::lock_guard lock(counts_->mu);
      ++counts_->started;
      ++counts_->running;
    }
    // The lambda holds its own shared_ptr to the counts, so they outlive the runner while a thread
    // finishes. It is mutable so that task can be reset.
    inner_->Run([counts = counts_, task = std::move(task)]() mutable {
      // Its destructor lowers running even if task throws. Because done is a local, it is
      // destroyed after task has been reset.
      struct Done {
        Counts& c;
        ~Done() {
          std::lock_guard lock(c.mu);
          --c.running;
        }
      } done{*counts};
      task();
      task = nullptr;  // what the task holds goes before it counts as finished
    });
  }
  void Join() override { inner_->Join(); }

  // Only grows, so comparing two readings tells whether any new task started in between.
  std::uint64_t Started() const {
    std::lock_guard lock(counts_->mu);
    return counts_->started;
  }
  bool Idle() const {
    std::lock_guard lock(counts_->mu);
    return counts_->running == 0;
  }

 private:
  struct Counts {
    mutable std::mutex mu;
    std::uint64_t started = 0;
    int running = 0;
  };
  std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
  std::shared_ptr<TaskRunner> inner_ = NewThreadTaskRunner();
};

// Every fake, wired into one Deps.
struct Fakes {
  // Members initialize in declaration order: hub comes first because every fake after it takes it,
  // and catalog comes before wads, which keeps a raw pointer to it.
  std::shared_ptr<Hub> hub = std::make_shared<Hub>();
  std::shared_ptr<FakeCatalog> catalog = std::make_shared<FakeCatalog>(hub);
  std::shared_ptr<FakeInit> init = std::make_shared<FakeInit>(hub);
  std::shared_ptr<FakePlay> play = std::make_shared<FakePlay>(hub);
  std::shared_ptr<FakeEditor> editor = std::make_shared<FakeEditor>(hub);
  std::shared_ptr<FakeLogs> logs = std::make_shared<FakeLogs>(hub);
  std::shared_ptr<FakeEngines> engines = std::make_shared<FakeEngines>(hub);
  std::shared_ptr<FakeWADs> wads = std::make_shared<FakeWADs>(hub, catalog.get());
  std::shared_ptr<FakeProfiles> profiles = std::make_shared<FakeProfiles>(hub);
  std::shared_ptr<FakeConfig> config = std::make_shared<FakeConfig>(hub);
  std::shared_ptr<FakeIWADs> iwads = std::make_shared<FakeIWADs>(hub);
  std::shared_ptr<FakeSessions> sessions = std::make_shared<FakeSessions>(hub);
  std::shared_ptr<FakeStatusBars> status_bars = std::make_shared<FakeStatusBars>(hub);
  std::shared_ptr<FakeDrift> drift = std::make_shared<FakeDrift>(hub);
  std::shared_ptr<CountingTaskRunner> tasks = std::make_shared<CountingTaskRunner>();

  // Copies the shared_ptrs, so the presenter and the test work on the same objects and a change to
  // a field is seen by the presenter.
  Deps MakeDeps() const {
    Deps d;
    d.paths = {"/data", "/config", "/cache"};
    d.catalog = catalog;
    d.init = init;
    d.play = play;
    d.editor = editor;
    d.logs = logs;
    d.engines = engines;
    d.wads = wads;
    d.profile_mgr = profiles;
    d.config = config;
    d.iwads = iwads;
    d.sessions = sessions;
    d.status_bars = status_bars;
    d.drift_prompt = drift;
    d.tasks = tasks;
    return d;
  }
};

// Only the name and title are set, and the rest keep their defaults. Tests fill launch fields
// afterwards as needed.
inline wads::Metadata WAD(std::string name, std::string title = "") {
  wads::Metadata md;
  md.name = std::move(name);
  md.title = std::move(title);
  return md;
}

}  // namespace wadwick::gui::testing
