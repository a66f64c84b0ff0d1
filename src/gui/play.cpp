// Playing: the launch, the engine's output and the watch for the engine's end.
#include <cstring>
#include <utility>

#include "gui/internal.h"
#include "gui/presenter.h"

namespace wadwick::gui {

namespace {

constexpr std::size_t kEngineOutputMax = 500;

// The last `max` bytes of `s` at most, starting on a whole UTF-8 sequence.
std::string_view Tail(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t cut = s.size() - max;
  for (int i = 0; i < 3 && cut < s.size() && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80;
       ++i) {
    ++cut;
  }
  return s.substr(cut);
}

void KeepTail(std::string& s, std::size_t max) { s.erase(0, s.size() - Tail(s, max).size()); }

}  // namespace

base::Status EngineOutputWriter::Write(std::string_view data) {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(mu_);
    std::size_t pos = 0;
    while (pos < data.size()) {
      const void* hit = std::memchr(data.data() + pos, '\n', data.size() - pos);
      if (hit == nullptr) break;
      const std::size_t nl = static_cast<const char*>(hit) - data.data();
      std::string line = std::move(buf_);
      buf_.clear();
      line.append(data.substr(pos, nl - pos));
      while (!line.empty() && line.back() == '\r') line.pop_back();
      KeepTail(line, kMaxLineBytes);
      lines.push_back(std::move(line));
      pos = nl + 1;
    }
    std::string_view rest = data.substr(pos);
    if (rest.size() >= kMaxLineBytes) {
      buf_.assign(Tail(rest, kMaxLineBytes));
    } else {
      buf_.append(rest);
    }
    KeepTail(buf_, kMaxLineBytes);
  }
  // The presenter's lock is taken only after this writer's own is released.
  for (std::string& line : lines) p_->AppendEngineOutput(std::move(line));
  return {};
}

void Presenter::ClearEngineOutput() {
  Publish([](::wadwick::gui::Snapshot& s) { s.engine_output = SharedList<std::string>(); });
}

void Presenter::AppendEngineOutput(std::string line) {
  Publish([&](::wadwick::gui::Snapshot& s) {
    // A new list each time: the one handed out with earlier snapshots stays as it was.
    const std::vector<std::string>& old = s.engine_output.Items();
    const std::size_t keep = old.size() >= kEngineOutputMax ? kEngineOutputMax - 1 : old.size();
    std::vector<std::string> lines;
    lines.reserve(keep + 1);
    lines.insert(lines.end(), old.end() - static_cast<std::ptrdiff_t>(keep), old.end());
    lines.push_back(std::move(line));
    s.engine_output = std::move(lines);
  });
}

base::Status Presenter::Play(const base::Context& ctx, const std::string& input,
                             PlayOptions options) {
  if (!deps_.play) return base::Fail(internal::Missing("PlayRunner"));
  if (auto st = RequireSetUp(); !st) {
    return base::Fail(Report(st.error(), "Could not launch " + input));
  }
  ClearEngineOutput();
  options.output = std::make_shared<EngineOutputWriter>(this);
  SetStatus("Launching " + input + "…");
  auto spawned = deps_.play->RunSpawn(ctx, input, options);
  // Removed in another window, the WAD leaves the table as the failure is told (Settle).
  if (!spawned) return base::Fail(Report(spawned.error(), "Could not launch " + input));
  SetStatus("Playing " + input);
  StartExitWatch(std::move(*spawned), input);
  return {};
}

void Presenter::StartExitWatch(Spawned spawned, std::string name) {
  if (!spawned.engine) return;
  tasks_->Run([this, engine = std::move(spawned.engine), name = std::move(name),
               on_exit = std::move(spawned.on_exit)]() mutable {
    WatchEngineExit(std::move(engine), std::move(name), std::move(on_exit));
  });
}

void Presenter::WatchEngineExit(std::shared_ptr<launcher::Engine> engine, std::string name,
                                std::function<void()> on_exit) {
  // How the engine ended is the pipeline's business (its exit step records the session); the
  // user only learns that the session is over.
  (void)engine->Wait();
  if (on_exit) on_exit();
  (void)RefreshSessions();
  SetStatus("Session ended: " + name);
}

}  // namespace wadwick::gui
