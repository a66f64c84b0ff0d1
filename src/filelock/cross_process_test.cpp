// Two copies of a program changing the same files at once (a user starting Wadwick twice): each
// kind of locked update is run by two processes side by side, and no update may be lost and no
// file torn. The processes are testsupport/hammer.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "base/context.h"
#include "base/io.h"
#include "base/path.h"
#include "config/config.h"
#include "filelock/filelock.h"
#include "platform/platform.h"
#include "sessions/sessions.h"
#include "state/state.h"
#include "sys/exec.h"
#include "testsupport/tempdir.h"
#include "wads/wads.h"

namespace wadwick::filelock {
namespace {

constexpr int kUpdates = 60;  // per process

struct Kind {
  std::string name;
  // Prepares the folder before the processes start.
  std::function<void(const testsupport::TempDir&)> prepare;
  // Checks the folder afterwards, given each process's standard output.
  std::function<void(const testsupport::TempDir&, const std::string (&out)[2])> check;
};

base::FileSystem& FS() { return base::OSFileSystem(); }
platform::Paths PathsOf(const testsupport::TempDir& dir) {
  return {dir.path(), dir.path(), dir.path()};
}
sessions::Manager Store(const testsupport::TempDir& dir) {
  return sessions::Manager(base::OSFileSystemPtr(), base::Join(dir.path(), "sessions"));
}

const Kind kKinds[] = {
    {"counter", [](const testsupport::TempDir& dir) { dir.Write("counter", "0"); },
     [](const testsupport::TempDir& dir, const std::string (&)[2]) {
       EXPECT_EQ(dir.Read("counter"), std::to_string(2 * kUpdates));
     }},
    {"config", nullptr,
     [](const testsupport::TempDir& dir, const std::string (&)[2]) {
       auto c = config::Load(FS(), PathsOf(dir).ConfigFile());
       ASSERT_TRUE(c) << c.error().Message();
       std::set<std::string> hosts(c->trusted_download_hosts.begin(),
                                   c->trusted_download_hosts.end());
       EXPECT_EQ(hosts.size(), 2u * kUpdates);
       EXPECT_EQ(c->trusted_download_hosts.size(), 2u * kUpdates);
     }},
    {"state", nullptr,
     [](const testsupport::TempDir& dir, const std::string (&)[2]) {
       auto s = state::Load(FS(), PathsOf(dir).StateFile());
       ASSERT_TRUE(s) << s.error().Message();
       EXPECT_EQ(s->wads.size(), 2u * kUpdates);
     }},
    {"touch",
     [](const testsupport::TempDir& dir) {
       sessions::Session s;
       s.wad_name = "doom";
       ASSERT_TRUE(Store(dir).Record("", s));
     },
     [](const testsupport::TempDir& dir, const std::string (&)[2]) {
       auto s = Store(dir).Get("doom");
       ASSERT_TRUE(s) << s.error().Message();
       EXPECT_EQ(s->play_count, 1 + 2 * kUpdates);
     }},
    {"record", nullptr,
     [](const testsupport::TempDir& dir, const std::string (&)[2]) {
       std::vector<base::Error> skipped;
       auto all = Store(dir).List(&skipped);
       ASSERT_TRUE(all) << all.error().Message();
       EXPECT_TRUE(skipped.empty()) << skipped.front().Message();
       std::set<std::string> ids;
       for (const auto& s : *all) ids.insert(s.id);
       EXPECT_EQ(ids.size(), 2u * kUpdates);
       EXPECT_TRUE(ids.count("doom") && ids.count("doom-" + std::to_string(2 * kUpdates)));
     }},
    {"warp",
     [](const testsupport::TempDir& dir) {
       dir.Write("wads/doom.toml",
                 "# my notes\nschema_version = 1\nname = 'doom'\nrating = 5\n\n[launch]\n"
                 "engine = 'dsda-doom'\n");
     },
     [](const testsupport::TempDir& dir, const std::string (&)[2]) {
       EXPECT_EQ(dir.Read("wads/doom.toml"),
                 "# my notes\nschema_version = 1\nname = 'doom'\nrating = 5\nwarp = '" +
                     std::to_string(2 * kUpdates) + "'\n\n[launch]\nengine = 'dsda-doom'\n");
     }},
    {"import",
     [](const testsupport::TempDir& dir) {
       for (int copy = 0; copy < 2; ++copy) {
         for (int i = 0; i < kUpdates; ++i) {
           dir.Write("from" + std::to_string(copy) + "/bar" + std::to_string(i) + ".wad",
                     "bar of copy " + std::to_string(copy));
         }
       }
     },
     [](const testsupport::TempDir& dir, const std::string (&out)[2]) {
       // Of two different bars of one name exactly one is stored, and it is the one whose
       // import succeeded.
       std::map<int, int> stored_by;
       for (int copy = 0; copy < 2; ++copy) {
         std::istringstream lines(out[copy]);
         int i;
         std::string result;
         while (lines >> i >> result) {
           if (result == "ok") {
             EXPECT_TRUE(stored_by.emplace(i, copy).second) << "bar " << i;
           }
         }
       }
       ASSERT_EQ(stored_by.size(), static_cast<std::size_t>(kUpdates));
       for (const auto& [i, copy] : stored_by) {
         EXPECT_EQ(dir.Read("statusbars/bar" + std::to_string(i) + ".wad"),
                   "bar of copy " + std::to_string(copy));
       }
     }},
};

void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

class CrossProcessTest : public ::testing::TestWithParam<Kind> {};

TEST_P(CrossProcessTest, NoUpdateIsLost) {
  const Kind& kind = GetParam();
  testsupport::TempDir dir;
  if (kind.prepare) kind.prepare(dir);
  sys::OSExec exec;
  base::StringWriter out[2], err[2];
  std::unique_ptr<sys::Process> running[2];
  for (int copy = 0; copy < 2; ++copy) {
    auto started = exec.Spawn(base::Background(),
                              {testsupport::ToolPath("hammer"), kind.name, dir.path(),
                               std::to_string(copy), std::to_string(kUpdates)},
                              out[copy], err[copy]);
    ASSERT_TRUE(started) << started.error().Message();
    running[copy] = std::move(*started);
  }
  for (int copy = 0; copy < 2; ++copy) {
    auto st = running[copy]->Wait();
    ASSERT_TRUE(st) << "copy " << copy << ": " << st.error().Message() << "\n"
                    << err[copy].Contents();
  }
  const std::string outputs[2] = {out[0].Contents(), out[1].Contents()};
  kind.check(dir, outputs);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CrossProcessTest, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return info.param.name; });

// The lock files are the only trace the locks leave, each beside what it locks.
TEST(CrossProcessTest, LockFileSitsBesideTheFile) {
  testsupport::TempDir dir;
  const std::string file = base::Join(dir.path(), "config.toml");
  EXPECT_EQ(LockFileOf(base::Join(dir.path(), "sub/../config.toml")), file + ".lock");
  { ASSERT_TRUE(Lock(file)); }
  EXPECT_EQ(testsupport::Names(dir.path()), std::vector<std::string>{"config.toml.lock"});
  // Without the folder there is nothing another process could change: only the in-process
  // lock is taken, and nothing is created.
  ASSERT_TRUE(Lock(base::Join(dir.path(), "missing/state.json")));
  EXPECT_EQ(testsupport::Names(dir.path()), std::vector<std::string>{"config.toml.lock"});
}

// Every entry below `root` with a file's contents, "/" for a folder and "link" for a link.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(base::ToFsPath(root))) {
    const std::string rel = base::FromFsPath(e.path().lexically_relative(base::ToFsPath(root)));
    if (e.is_symlink()) {
      out[rel] = "link";
    } else if (e.is_directory()) {
      out[rel] = "/";
    } else {
      out[rel] = FS().ReadFile(base::FromFsPath(e.path())).value_or("?");
    }
  }
  return out;
}

// A link in place of a lock file, dangling into a missing folder or pointing at a file outside:
// the lock is never taken through it, and no writer goes on with only its own process's lock.
// The change fails with an error naming the lock file, nothing is made or changed outside, and
// the file the change was for stays as it was; without the link the same change goes in.
TEST(CrossProcessTest, ALinkInPlaceOfALockFileFailsTheChange) {
  struct Writer {
    std::string name;
    std::string lock_file;  // below the folder
    std::function<void(const testsupport::TempDir&)> prepare;
    std::function<base::Status(const testsupport::TempDir&)> change;
  };
  const std::vector<Writer> writers = {
      {"per-WAD file", "owners/wads.lock",
       [](const testsupport::TempDir& dir) {
         dir.Write("wads/doom.toml", "schema_version = 1\nname = 'doom'\n");
       },
       [](const testsupport::TempDir& dir) {
         return wads::Edit(FS(), PathsOf(dir), "doom", [](const std::string& text) {
           return base::Result<std::string>(text + "warp = '1'\n");
         });
       }},
      {"state.json", "state.json.lock", nullptr,
       [](const testsupport::TempDir& dir) -> base::Status {
         auto saved = state::Update(FS(), PathsOf(dir).StateFile(), [](state::State& s) {
           s.AddWad({"w", "/w", ""});
           return base::Status{};
         });
         if (!saved) return base::Fail(saved.error());
         return {};
       }},
      {"config.toml", "config.toml.lock", nullptr,
       [](const testsupport::TempDir& dir) -> base::Status {
         auto saved = config::Update(FS(), PathsOf(dir).ConfigFile(), [](config::Config& c) {
           c.trusted_download_hosts.push_back("h.example");
           return base::Status{};
         });
         if (!saved) return base::Fail(saved.error());
         return {};
       }},
      {"sessions folder", "sessions.lock",
       [](const testsupport::TempDir& dir) { dir.Write("sessions/.keep", ""); },
       [](const testsupport::TempDir& dir) -> base::Status {
         sessions::Session s;
         s.wad_name = "doom";
         auto recorded = Store(dir).Record("", s);
         if (!recorded) return base::Fail(recorded.error());
         return {};
       }},
  };
  for (const Writer& w : writers) {
    for (const bool dangling : {true, false}) {
      SCOPED_TRACE(w.name + (dangling ? ": dangling link" : ": link to a file"));
      testsupport::TempDir lib, outside;
      if (w.prepare) w.prepare(lib);
      const std::string target = dangling ? base::Join(outside.path(), "missing", "taken.lock")
                                          : outside.Write("kept", "outside");
      const std::string lock_file = lib.Sub(w.lock_file);
      std::error_code err;
      std::filesystem::create_directories(base::ToFsPath(base::Dir(lock_file)));
      std::filesystem::create_symlink(base::ToFsPath(target), base::ToFsPath(lock_file), err);
      if (err) GTEST_SKIP() << "no links here";
      const auto before = Snapshot(lib.path());

      auto st = w.change(lib);
      ASSERT_FALSE(st);
      EXPECT_NE(st.error().Message().find("the lock file " + lock_file + " is a link"),
                std::string::npos)
          << st.error().Message();
      EXPECT_EQ(Snapshot(lib.path()), before);
      if (dangling) {
        EXPECT_EQ(testsupport::Names(outside.path()), std::vector<std::string>{});
      } else {
        EXPECT_EQ(outside.Read("kept"), "outside");
      }

      ASSERT_TRUE(std::filesystem::remove(base::ToFsPath(lock_file)));
      EXPECT_TRUE(w.change(lib));
    }
  }
}

}  // namespace
}  // namespace wadwick::filelock
