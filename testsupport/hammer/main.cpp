// A small program for the tests of locking across processes: two copies of it run one kind of
// locked update of the program's files at once, many times over, and the test then counts
// what survived. Arguments: <kind> <folder> <copy number> <updates>. Kinds:
//   counter    adds one to the number in <folder>/counter under filelock, written in place
//   config     adds the trusted host "c<copy>-<i>.example" to <folder>/config.toml
//   state      catalogs the WAD "w<copy>-<i>" in <folder>/state.json
//   touch      touches the session "doom" of <folder>/sessions
//   record     records a new session of the WAD "doom" in <folder>/sessions
//   warp       adds one to the warp of <folder>/wads/doom.toml, changing that line in place
//   import     imports <folder>/from<copy>/bar<i>.wad into the status-bar store of <folder>,
//              writing "<i> ok" or "<i> refused" a line to standard output
// Before its first update a copy writes <folder>/ready<copy> and waits for the other copy's,
// so that the two run side by side. Failures end it with status 1 and a message.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "base/fs.h"
#include "base/path.h"
#include "config/config.h"
#include "filelock/filelock.h"
#include "platform/platform.h"
#include "sessions/sessions.h"
#include "state/state.h"
#include "statusbar/statusbar.h"
#include "wads/wads.h"

namespace {

using namespace wadwick;

int Die(const std::string& what) {
  std::fprintf(stderr, "hammer: %s\n", what.c_str());
  return 1;
}

bool WaitForTheOther(base::FileSystem& fs, const std::string& folder, int copy) {
  if (!fs.WriteFile(base::Join(folder, "ready" + std::to_string(copy)), "", 0644)) return false;
  const std::string other = base::Join(folder, "ready" + std::to_string(1 - copy));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!base::Exists(fs, other).value_or(false)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return Die("usage: hammer <kind> <folder> <copy> <updates>");
  const std::string kind = argv[1];
  const std::string folder = argv[2];
  const int copy = std::atoi(argv[3]);
  const int updates = std::atoi(argv[4]);
  base::FileSystem& fs = base::OSFileSystem();
  const platform::Paths paths{folder, folder, folder};
  const sessions::Manager store(base::OSFileSystemPtr(), base::Join(folder, "sessions"));

  std::function<base::Status(int)> update;
  if (kind == "counter") {
    const std::string path = base::Join(folder, "counter");
    update = [&, path](int) -> base::Status {
      auto guard = filelock::Lock(path);
      if (!guard) return base::Fail(guard.error());
      auto text = fs.ReadFile(path);
      if (!text) return base::Fail(text.error());
      // Truncated and written in place: only the lock keeps a reader from a torn file.
      return fs.WriteFile(path, std::to_string(std::stoll("0" + *text) + 1), 0644);
    };
  } else if (kind == "config") {
    update = [&](int i) -> base::Status {
      auto saved = config::Update(fs, paths.ConfigFile(), [&](config::Config& c) {
        c.trusted_download_hosts.push_back("c" + std::to_string(copy) + "-" + std::to_string(i) +
                                           ".example");
        return base::Status{};
      });
      if (!saved) return base::Fail(saved.error());
      return {};
    };
  } else if (kind == "state") {
    update = [&](int i) -> base::Status {
      auto saved = state::Update(fs, paths.StateFile(), [&](state::State& s) {
        const std::string name = "w" + std::to_string(copy) + "-" + std::to_string(i);
        s.AddWad({name, paths.WADDataDir(name), ""});
        return base::Status{};
      });
      if (!saved) return base::Fail(saved.error());
      return {};
    };
  } else if (kind == "touch") {
    update = [&](int) -> base::Status {
      auto touched = store.Touch("doom");
      if (!touched) return base::Fail(touched.error());
      return {};
    };
  } else if (kind == "record") {
    update = [&](int) -> base::Status {
      sessions::Session s;
      s.wad_name = "doom";
      auto recorded = store.Record("", s);
      if (!recorded) return base::Fail(recorded.error());
      return {};
    };
  } else if (kind == "warp") {
    const std::string path = paths.WADFile("doom");
    update = [&, path](int) -> base::Status {
      return wads::Edit(fs, path, [&](const std::string& text) -> base::Result<std::string> {
        auto m = wads::Parse(text, path);
        if (!m) return base::Fail(m.error());
        const long long next = std::stoll("0" + m->warp) + 1;
        return wads::SetField(text, path, wads::Field::kWarp, std::to_string(next));
      });
    };
  } else if (kind == "import") {
    update = [&](int i) -> base::Status {
      const std::string source =
          base::Join(folder, "from" + std::to_string(copy) + "/bar" + std::to_string(i) + ".wad");
      auto imported = statusbar::ImportFile(fs, paths, source);
      std::printf("%d %s\n", i, imported ? "ok" : "refused");
      if (!imported && imported.error().Message().find("already exists") == std::string::npos) {
        return base::Fail(imported.error());
      }
      return {};
    };
  } else {
    return Die("unknown kind " + kind);
  }

  if (!WaitForTheOther(fs, folder, copy)) return Die("the other copy did not start");
  for (int i = 0; i < updates; ++i) {
    if (auto st = update(i); !st)
      return Die(kind + " " + std::to_string(i) + ": " + st.error().Message());
  }
  std::fflush(stdout);
  return 0;
}
