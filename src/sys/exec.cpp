// The process machinery shared by every system: one copy thread per output pipe, a watcher that
// kills the child when its context ends, and a reaper that collects the exit status.
#include "sys/exec.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/context.h"
#include "sys/exec_internal.h"

namespace wadwick::sys {

namespace internal {

base::Error ExitStatusError(long long code) {
  ExitError e;
  e.exit_code = static_cast<int>(code);
  return base::Error::Typed(e, fmt::format("exit status {}", code));
}

std::string WindowsCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (i > 0) line += ' ';
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
      line += arg;
      continue;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') {
        // Each backslash before a quote is doubled, and the quote itself escaped.
        line.append(backslashes * 2 + 1, '\\');
      } else {
        line.append(backslashes, '\\');
      }
      backslashes = 0;
      line += c;
    }
    // Backslashes before the closing quote would escape it: double them.
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}

}  // namespace internal

namespace {

// What the threads of one child share; kept alive by whichever of them ends last.
struct Shared {
  std::unique_ptr<internal::Child> child;

  // Guards `exited` and `kill_reason`; Kill is called only while holding it and only before
  // the reaper has set `exited`.
  std::mutex mu;
  bool exited = false;
  base::Error kill_reason;  // the context's error when the watcher killed the child
  base::Status exit_status;

  // Guards the writers: they are never called at the same time, and never after the Process
  // was dropped without Wait (`detached`), when they may be gone.
  std::mutex out_mu;
  bool detached = false;
  base::Error out_error;
  base::Error err_error;
};

void CopyStream(std::shared_ptr<Shared> sh, std::unique_ptr<base::Reader> from, base::Writer* to,
                base::Error Shared::*first_error, const char* stream) {
  char buf[32 * 1024];
  for (;;) {
    auto n = from->Read(buf, sizeof buf);
    if (!n) {
      std::lock_guard<std::mutex> lock(sh->out_mu);
      if (!(sh.get()->*first_error)) {
        sh.get()->*first_error = base::Errorf("read {}: {}", stream, n.error());
      }
      return;
    }
    if (*n == 0) return;
    std::lock_guard<std::mutex> lock(sh->out_mu);
    // After a failed write the rest is still read and dropped: a child blocked on a full pipe
    // would never end.
    if (sh->detached || sh.get()->*first_error) continue;
    if (auto st = to->Write(std::string_view(buf, *n)); !st) {
      sh.get()->*first_error = base::Errorf("copy {}: {}", stream, st.error());
    }
  }
}

class OSProcess : public Process {
 public:
  OSProcess(const base::Context& ctx, internal::Started started, base::Writer& out,
            base::Writer& err)
      : sh_(std::make_shared<Shared>()) {
    pid_ = started.child->Pid();
    sh_->child = std::move(started.child);
    auto [watch, stop] = base::WithCancel(ctx);

    out_thread_ =
        std::thread(CopyStream, sh_, std::move(started.out), &out, &Shared::out_error, "stdout");
    if (started.err) {
      err_thread_ =
          std::thread(CopyStream, sh_, std::move(started.err), &err, &Shared::err_error, "stderr");
    }
    reaper_ = std::thread([sh = sh_, stop = stop] {
      sh->child->AwaitExit();
      {
        std::lock_guard<std::mutex> lock(sh->mu);
        sh->exit_status = sh->child->Reap();
        sh->exited = true;
      }
      stop();  // wakes the watcher
    });
    watcher_ = std::thread([sh = sh_, ctx, watch = watch] {
      while (!watch.WaitFor(std::chrono::hours(1))) {
      }
      std::lock_guard<std::mutex> lock(sh->mu);
      if (!sh->exited && ctx.Done()) {
        sh->kill_reason = ctx.Err();
        sh->child->Kill();
      }
    });
  }

  ~OSProcess() override {
    std::lock_guard<std::mutex> wait_lock(wait_mu_);
    if (waited_) return;
    // Dropped without Wait: the child runs on and is reaped when it ends, but its output is no
    // longer delivered, since the writers may not outlive this object.
    {
      std::lock_guard<std::mutex> lock(sh_->out_mu);
      sh_->detached = true;
    }
    for (std::thread* t : {&out_thread_, &err_thread_, &reaper_, &watcher_}) {
      if (t->joinable()) t->detach();
    }
  }

  int PID() const override { return pid_; }

  base::Status Wait() override {
    std::lock_guard<std::mutex> wait_lock(wait_mu_);
    if (waited_) return result_;
    for (std::thread* t : {&reaper_, &watcher_, &out_thread_, &err_thread_}) {
      if (t->joinable()) t->join();
    }
    waited_ = true;
    result_ = Result();
    return result_;
  }

 private:
  base::Status Result() {
    if (!sh_->exit_status) {
      const base::Error& e = sh_->exit_status.error();
      if (sh_->kill_reason) {
        // Keep the exit text but let callers see that the context ended it.
        const ExitError* ee = e.As<ExitError>();
        return base::Fail(
            base::Error::Typed(ee ? *ee : ExitError{}, e.Message(), sh_->kill_reason));
      }
      return sh_->exit_status;
    }
    if (sh_->out_error) return base::Fail(sh_->out_error);
    if (sh_->err_error) return base::Fail(sh_->err_error);
    return {};
  }

  std::shared_ptr<Shared> sh_;
  int pid_ = 0;
  std::thread out_thread_, err_thread_, reaper_, watcher_;
  std::mutex wait_mu_;
  bool waited_ = false;
  base::Status result_;
};

}  // namespace

base::Result<std::unique_ptr<Process>> OSExec::Spawn(const base::Context& ctx,
                                                     const std::vector<std::string>& argv,
                                                     base::Writer& out, base::Writer& err) {
  if (argv.empty()) return base::Fail(base::Error::New("sys.Spawn: empty argv"));
  if (ctx.Done()) return base::Fail(ctx.Err());
  auto path = LookPath(argv[0]);
  if (!path) return base::Fail(path.error());
  auto started = internal::StartChild(*path, argv, &out == &err);
  if (!started) return base::Fail(started.error());
  return std::unique_ptr<Process>(new OSProcess(ctx, std::move(*started), out, err));
}

base::Status OSExec::Run(const base::Context& ctx, const std::vector<std::string>& argv,
                         base::Writer& out, base::Writer& err) {
  if (argv.empty()) return base::Fail(ErrNotFound());
  auto p = Spawn(ctx, argv, out, err);
  if (!p) return base::Fail(p.error());
  return (*p)->Wait();
}

}  // namespace wadwick::sys
