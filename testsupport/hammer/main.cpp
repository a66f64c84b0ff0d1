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
//   readd-warp, readd-remove
//              over the library of the roots <folder>/data, /config and /cache: copy 0 adds
//              the WAD "doom" again <updates> times as the pipeline does (keeping its record,
//              with one more in its description); copy 1, until copy 0 is through, adds one to
//              the WAD's warp or removes the WAD. Each writes how many of its updates were
//              confirmed: "commits <n>", "warps <n>" or "removes <n>".
// Before its first update a copy writes <folder>/ready<copy> and waits for the other copy's,
// so that the two run side by side. The copy "both" runs copies 0 and 1 as two threads of one
// process. Failures end it with status 1 and a message.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/path.h"
#include "config/config.h"
#include "filelock/filelock.h"
#include "platform/platform.h"
#include "sessions/sessions.h"
#include "state/state.h"
#include "statusbar/statusbar.h"
#include "testsupport/marks.h"
#include "wadmgr/wadmgr.h"
#include "wads/play/wiring/wiring.h"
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

// The WAD's warp as a number, one more; the same change as the Library's warp field makes.
base::Status AddToWarp(base::FileSystem& fs, const platform::Paths& paths,
                       const std::string& name) {
  const std::string path = paths.WADFile(name);
  return wads::Edit(fs, paths, name, [&](const std::string& text) -> base::Result<std::string> {
    auto m = wads::Parse(text, path);
    if (!m) return base::Fail(m.error());
    const long long next = std::stoll("0" + m->warp) + 1;
    return wads::SetField(text, path, wads::Field::kWarp, std::to_string(next));
  });
}

// One copy of a readd kind; its confirmed updates counted in `out`.
base::Status LibraryCopy(const std::string& kind, const std::string& folder, int copy, int updates,
                         std::string& out) {
  base::FileSystem& fs = base::OSFileSystem();
  const platform::Paths paths{base::Join(folder, "data"), base::Join(folder, "config"),
                              base::Join(folder, "cache")};
  if (!WaitForTheOther(fs, folder, copy)) return base::Fail(base::Error::New("no other copy"));
  const std::string done = base::Join(folder, "done0");
  int confirmed = 0;
  if (copy == 0) {
    wads::play::wiring::Catalog catalog(base::OSFileSystemPtr(), paths);
    for (int i = 0; i < updates; ++i) {
      const std::string id = "c" + std::to_string(i);
      const std::string staged = base::Join(folder, "staged-" + id);
      if (auto st = fs.MkdirAll(base::Join(staged, "maps"), 0755); !st) return st;
      if (auto st = fs.WriteFile(base::Join(staged, "v.wad"), id, 0644); !st) return st;
      if (auto st = fs.WriteFile(base::Join(staged, "maps/m.wad"), id, 0644); !st) return st;
      auto committed = catalog.Commit(
          staged, "doom",
          [&](const std::optional<wads::Metadata>& kept) -> base::Result<wads::Metadata> {
            wads::Metadata md = kept.value_or(wads::Metadata{});
            md.name = "doom";
            md.description = std::to_string(std::stoll("0" + md.description) + 1);
            md.source = {"local", "/x/doom.zip", id};
            md.launch.engine = "dsda-doom";
            md.files = {"v.wad"};
            return md;
          });
      if (!committed) return base::Fail(committed.error());
      ++confirmed;
    }
    out = "commits " + std::to_string(confirmed) + "\n";
    return fs.WriteFile(done, "", 0644);
  }
  wadmgr::Manager manager(paths, base::OSFileSystemPtr());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!base::Exists(fs, done).value_or(false)) {
    if (std::chrono::steady_clock::now() > deadline) {
      return base::Fail(base::Error::New("copy 0 never finished"));
    }
    if (kind == "readd-warp") {
      if (auto st = AddToWarp(fs, paths, "doom"); !st) return st;
      ++confirmed;
    } else if (auto st = manager.Remove("doom"); st) {
      ++confirmed;
    } else if (st.error().Message().find("not in the library") == std::string::npos) {
      return st;
    }
  }
  out = (kind == "readd-warp" ? "warps " : "removes ") + std::to_string(confirmed) + "\n";
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  wadwick::testsupport::UseMarksOfEnvironment();
  if (argc != 5) return Die("usage: hammer <kind> <folder> <copy> <updates>");
  const std::string kind = argv[1];
  const std::string folder = argv[2];
  const int copy = std::atoi(argv[3]);
  const int updates = std::atoi(argv[4]);
  if (kind == "readd-warp" || kind == "readd-remove") {
    std::vector<int> copies = {copy};
    if (std::string(argv[3]) == "both") copies = {0, 1};
    std::string out[2];
    base::Status status[2];
    std::vector<std::thread> threads;
    for (int c : copies) {
      threads.emplace_back([&, c] { status[c] = LibraryCopy(kind, folder, c, updates, out[c]); });
    }
    for (std::thread& t : threads) t.join();
    for (int c : copies) {
      if (!status[c])
        return Die(kind + " copy " + std::to_string(c) + ": " + status[c].error().Message());
      std::fputs(out[c].c_str(), stdout);
    }
    std::fflush(stdout);
    return 0;
  }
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
    update = [&](int) -> base::Status { return AddToWarp(fs, paths, "doom"); };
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
