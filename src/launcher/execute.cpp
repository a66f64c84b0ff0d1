// Carrying out a plan: the executable checked, the configuration file kept as it stood, the
// rendered files written, saves carried over, the engine started; and the running-engine handle.
#include <cstdio>

#include "base/path.h"
#include "launcher/launcher.h"
#include "launcher/steps.h"

namespace wadwick::launcher {

namespace {

// One of this program's own standard streams.
class StdStreamWriter : public base::Writer {
 public:
  explicit StdStreamWriter(std::FILE* stream) : stream_(stream) {}
  base::Status Write(std::string_view data) override {
    if (std::fwrite(data.data(), 1, data.size(), stream_) != data.size() ||
        std::fflush(stream_) != 0) {
      return base::Fail(base::Error::New("write to the program's own output failed"));
    }
    return {};
  }

 private:
  std::FILE* stream_;
};

std::shared_ptr<base::Writer> OwnStdout() {
  static const auto w = std::make_shared<StdStreamWriter>(stdout);
  return w;
}
std::shared_ptr<base::Writer> OwnStderr() {
  static const auto w = std::make_shared<StdStreamWriter>(stderr);
  return w;
}

void AddWarning(std::string& warnings, const std::string& text) {
  if (!warnings.empty()) warnings += "; ";
  warnings += text;
}

}  // namespace

base::Result<std::shared_ptr<Engine>> Launcher::Spawn(const base::Context& ctx,
                                                      const Request& req) const {
  auto plan = MakePlan(req);
  if (!plan) return base::Fail(plan.error());

  const std::string& binary = plan->argv.front();
  if (!fs_->Stat(binary)) {
    return base::Fail(base::Errorf(
        "launcher: engine binary missing at {} \u2014 try reinstalling the engine", binary));
  }

  // Taken before anything is written, so the diff after the run shows what this launch changed
  // as well as what the engine itself saved.
  Snapshot snap = TakeSnapshot(*fs_, plan->config_path);

  const std::string config_dir = base::Dir(plan->config_path);
  if (auto st = fs_->MkdirAll(config_dir, 0755); !st) return base::Fail(st.error());
  for (const auto& file : plan->configs) {
    if (auto st = WriteWithBackup(*fs_, base::Join(config_dir, file.name), file.contents); !st) {
      return base::Fail(st.error());
    }
  }

  if (!plan->save_dir.empty()) {
    if (auto st = fs_->MkdirAll(plan->save_dir, 0755); !st) {
      return base::Fail(
          base::Errorf("launcher: create save dir {}: {}", plan->save_dir, st.error()));
    }
    std::vector<std::string> unread;
    for (const auto& from : plan->save_migrate_from) {
      if (auto st = CopyMissingSaves(*fs_, from, plan->save_dir, unread); !st) {
        return base::Fail(st.error());
      }
    }
    for (const auto& w : unread) AddWarning(snap.warning, w);
  }

  std::shared_ptr<base::Writer> out = req.stdout_writer ? req.stdout_writer : OwnStdout();
  std::shared_ptr<base::Writer> err = req.stderr_writer ? req.stderr_writer : OwnStderr();
  auto proc = exec_->Spawn(ctx, plan->argv, *out, *err);
  if (!proc) return base::Fail(proc.error());
  return std::make_shared<Engine>(std::move(*proc), fs_, std::move(*plan), std::move(snap.bytes),
                                  std::move(snap.warning), req.engine, std::move(out),
                                  std::move(err));
}

RunResult Launcher::Launch(const base::Context& ctx, const Request& req) const {
  auto engine = Spawn(ctx, req);
  if (!engine) return {SessionResult{}, base::Fail(engine.error())};
  return (*engine)->Wait();
}

Engine::Engine(std::unique_ptr<Process> proc, std::shared_ptr<base::FileSystem> fs, Plan plan,
               std::optional<std::string> pre_snapshot, std::string snap_warn,
               std::shared_ptr<const engines::Runner> engine, std::shared_ptr<base::Writer> out,
               std::shared_ptr<base::Writer> err)
    : out_(std::move(out)),
      err_(std::move(err)),
      proc_(std::move(proc)),
      fs_(std::move(fs)),
      plan_(std::move(plan)),
      pre_snapshot_(std::move(pre_snapshot)),
      snap_warn_(std::move(snap_warn)),
      engine_ref_(std::move(engine)) {}

int Engine::PID() const { return proc_->PID(); }

RunResult Engine::Wait() {
  std::call_once(once_, [this] {
    outcome_.status = proc_->Wait();
    SessionResult& result = outcome_.result;
    result.snapshot_warning = snap_warn_;
    if (!pre_snapshot_) return;
    base::Result<std::vector<configdiff::Entry>> diff = [&]() {
      auto after = fs_->ReadFile(plan_.config_path);
      if (!after) {
        return base::Result<std::vector<configdiff::Entry>>(
            base::Fail(base::Errorf("read post-exit config: {}", after.error())));
      }
      return engine_ref_->DiffConfig(*pre_snapshot_, *after);
    }();
    if (diff) {
      result.diff = std::move(*diff);
    } else {
      AddWarning(result.snapshot_warning, fmt::format("session diff failed: {}", diff.error()));
    }
  });
  return outcome_;
}

}  // namespace wadwick::launcher
