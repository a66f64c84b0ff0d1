#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "base/faultfs.h"
#include "base/fs.h"
#include "base/path.h"
#include "sessions/sessions.h"
#include "testsupport/tempdir.h"

namespace wadwick::sessions {
namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;

const Time kT0 = Time(std::chrono::sys_days{std::chrono::year{2025} / 3 / 14}) + 9h;

// A store over a fresh folder, with a clock the test moves.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_clock_ = SetClock([this] { return Time(now_.load()); });
  }
  void TearDown() override { SetClock(old_clock_); }

  void SetTime(Time t) { now_ = t.time_since_epoch(); }

  Session Play(const std::string& wad, const std::string& engine = "dsda-doom") {
    Session s;
    s.wad_name = wad;
    s.iwad_name = "DOOM2";
    s.engine_id = engine;
    s.snapshot.profile.name = "default";
    s.snapshot.wad.files = {wad + ".wad"};
    s.snapshot.wad.launch.engine = engine;
    s.snapshot.wad.launch.iwad = "DOOM2";
    return s;
  }

  std::string Folder() const { return dir_.Sub("sessions"); }
  std::string FileOf(const std::string& id) const { return base::Join(Folder(), id + ".toml"); }

  static std::vector<std::string> IDs(const std::vector<Session>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.id);
    return out;
  }

  TempDir dir_;
  Manager mgr_{base::OSFileSystemPtr(), dir_.Sub("sessions")};
  std::atomic<Time::duration> now_{kT0.time_since_epoch()};
  Clock old_clock_;
};

TEST_F(StoreTest, MintSlug) {
  struct Case {
    std::string name;
    std::vector<std::string> files;  // a trailing "/" makes a folder
    std::string want;                // empty: an error is wanted
  };
  const std::vector<Case> cases = {
      {"free name", {"other.toml"}, "wad"},
      {"taken base", {"wad.toml"}, "wad-2"},
      {"-2 taken", {"wad.toml", "wad-2.toml"}, "wad-3"},
      {"-9 taken, gaps not refilled", {"wad-9.toml"}, "wad-10"},
      {"number below 2 ignored", {"wad-1.toml", "wad-0.toml", "wad--5.toml"}, "wad"},
      {"sign accepted", {"wad-+4.toml"}, "wad-5"},
      {"non-numbers, tmp files and folders ignored",
       {"wad-x.toml", "wad-3x.toml", "wad-7.toml.tmp", "wad-8.toml/"},
       "wad"},
#ifdef _WIN32
      // Case-blind names: these are the files "wad.toml" and "wad-4.toml" there.
      {"names differing in case", {"WAD.toml", "Wad-4.TOML"}, "wad-5"},
#else
      {"names differing in case", {"WAD.toml", "Wad-4.TOML"}, "wad"},
#endif
      {"number beyond 64 bits ignored", {"wad.toml", "wad-99999999999999999999.toml"}, "wad-2"},
      {"largest number has no successor", {"wad-9223372036854775807.toml"}, ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& f : c.files) {
      if (f.ends_with("/")) {
        ASSERT_TRUE(base::OSFileSystem().MkdirAll(dir.Sub(f), 0755));
      } else {
        dir.Write(f, "");
      }
    }
    auto id = MintSlug(base::OSFileSystem(), dir.path(), "wad");
    if (c.want.empty()) {
      EXPECT_FALSE(id) << c.name;
    } else {
      ASSERT_TRUE(id) << c.name << ": " << id.error().Message();
      EXPECT_EQ(*id, c.want) << c.name;
    }
  }

  // No folder yet: the WAD name; names that cannot be file names are refused.
  EXPECT_EQ(MintSlug(base::OSFileSystem(), dir_.Sub("nowhere"), "wad").value(), "wad");
  EXPECT_EQ(MintSlug(base::OSFileSystem(), dir_.path(), "").error().Message(),
            "sessions: mintSlug: empty wad name");
  EXPECT_FALSE(MintSlug(base::OSFileSystem(), dir_.path(), "../wad"));
}

TEST_F(StoreTest, RecordNewSessions) {
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    SetTime(kT0 + std::chrono::minutes(i));
    auto s = mgr_.Record("", Play("gd"));
    ASSERT_TRUE(s) << s.error().Message();
    EXPECT_EQ(s->schema_version, kCurrentSchemaVersion);
    EXPECT_EQ(s->created_at, kT0 + std::chrono::minutes(i));
    EXPECT_EQ(s->last_played_at, s->created_at);
    EXPECT_EQ(s->play_count, 1);
    EXPECT_EQ(s->display_name, "gd");  // the WAD name stands in for a missing title
    ids.push_back(s->id);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"gd", "gd-2", "gd-3"}));

  ASSERT_TRUE(mgr_.Delete("gd"));
  EXPECT_EQ(mgr_.Record("", Play("gd"))->id, "gd-4");

  Session untitled = Play("");
  EXPECT_EQ(mgr_.Record("", untitled).error().Message(),
            "sessions: Record: WADName required for new session");
}

TEST_F(StoreTest, RecordUpdate) {
  Session first = Play("gd");
  first.display_name = "Going Down";
  ASSERT_TRUE(mgr_.Record("", first));
  ASSERT_TRUE(mgr_.RejectDrift("gd", "abc"));

  SetTime(kT0 + 1h);
  Session next = Play("gd", "gzdoom");
  next.snapshot.wad.files = {"gd.wad", "gd.deh"};
  auto s = mgr_.Record("gd", next);
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->id, "gd");
  EXPECT_EQ(s->display_name, "Going Down");
  EXPECT_EQ(s->created_at, kT0);
  EXPECT_EQ(s->last_played_at, kT0 + 1h);
  EXPECT_EQ(s->play_count, 2);
  EXPECT_EQ(s->engine_id, "gzdoom");
  EXPECT_EQ(s->snapshot, next.snapshot);
  EXPECT_EQ(s->rejected_settings_hash, "");
  EXPECT_EQ(*mgr_.Get("gd"), *s);

  // An update of a session whose file is gone writes nothing.
  auto gone = mgr_.Record("gd-7", next);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(base::IsNotExist(gone.error()));
  EXPECT_FALSE(base::Exists(base::OSFileSystem(), FileOf("gd-7")).value());
}

TEST_F(StoreTest, TouchAndSetStatusBar) {
  ASSERT_TRUE(mgr_.Record("", Play("gd")));
  SetTime(kT0 + 2h);
  auto s = mgr_.Touch("gd");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->last_played_at, kT0 + 2h);
  EXPECT_EQ(s->created_at, kT0);
  EXPECT_EQ(s->play_count, 2);

  s = mgr_.SetStatusBar("gd", "none");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->snapshot.wad.launch.status_bar, "none");

  // The same choice again writes nothing.
  base::FaultFS fs(base::OSFileSystem());
  Manager watched(std::shared_ptr<base::FileSystem>(&fs, [](base::FileSystem*) {}), Folder());
  s = watched.SetStatusBar("gd", "none");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->play_count, 2);
  EXPECT_EQ(fs.Calls(base::FaultFS::Op::kRename), 0);

  EXPECT_TRUE(base::IsNotExist(mgr_.Touch("nope").error()));
}

TEST_F(StoreTest, Delete) {
  ASSERT_TRUE(mgr_.Record("", Play("gd")));
  auto st = mgr_.Delete("gd-2");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message().rfind("sessions: delete gd-2: ", 0), 0u) << st.error().Message();
  EXPECT_TRUE(base::Exists(base::OSFileSystem(), FileOf("gd")).value());

  ASSERT_TRUE(mgr_.Delete("gd"));
  EXPECT_FALSE(base::Exists(base::OSFileSystem(), FileOf("gd")).value());
}

TEST_F(StoreTest, ListingsOrderNewestFirstThenByID) {
  // Three sessions recorded in one instant, one later, one of a WAD differing only in case.
  for (const char* wad : {"b", "a", "c"}) ASSERT_TRUE(mgr_.Record("", Play(wad)));
  Session twin = Play("b");
  ASSERT_TRUE(mgr_.Record("", twin));  // b-2
  SetTime(kT0 + 1s);
  auto upper = mgr_.Record("", Play("B"));
  ASSERT_TRUE(upper);
#ifdef _WIN32
  // Case-blind file names: "B" would be the file of "b", so it is numbered after b-2.
  EXPECT_EQ(upper->id, "B-3");
#else
  EXPECT_EQ(upper->id, "B");
#endif
  SetTime(kT0 + 2s);
  ASSERT_TRUE(mgr_.Touch("b-2"));

  EXPECT_EQ(IDs(mgr_.List().value()), (std::vector<std::string>{"b-2", upper->id, "a", "b", "c"}));
  EXPECT_EQ(IDs(mgr_.ListByWAD("b").value()), (std::vector<std::string>{"b-2", "b"}));
  EXPECT_TRUE(mgr_.ListByWAD("nothing").value().empty());
}

TEST_F(StoreTest, Filter) {
  Session doom = Play("going-down");
  doom.display_name = "Going Down";
  ASSERT_TRUE(mgr_.Record("", doom));
  Session other = Play("sunlust");
  other.display_name = "SUNLUST";
  ASSERT_TRUE(mgr_.Record("", other));

  EXPECT_EQ(mgr_.Filter("").value().size(), 2u);
  EXPECT_EQ(IDs(mgr_.Filter("DOWN").value()), (std::vector<std::string>{"going-down"}));
  EXPECT_EQ(IDs(mgr_.Filter("lust").value()), (std::vector<std::string>{"sunlust"}));
  EXPECT_TRUE(mgr_.Filter("plutonia").value().empty());
}

TEST_F(StoreTest, BadFileIsLeftOutAndReported) {
  ASSERT_TRUE(mgr_.Record("", Play("good")));
  ASSERT_TRUE(mgr_.Record("", Play("fine")));
  std::string bad = dir_.Write("sessions/broken.toml", "id = [\n");
  dir_.Write("sessions/good.toml.tmp", "leftover");
  dir_.Write("sessions/notes.txt", "not a session");
  ASSERT_TRUE(base::OSFileSystem().MkdirAll(dir_.Sub("sessions/folder.toml"), 0755));

  std::vector<base::Error> skipped;
  auto list = mgr_.List(&skipped);
  ASSERT_TRUE(list) << list.error().Message();
  EXPECT_EQ(IDs(*list), (std::vector<std::string>{"fine", "good"}));
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].Message().rfind("sessions: parse " + bad + ": ", 0), 0u)
      << skipped[0].Message();

  skipped.clear();
  EXPECT_EQ(IDs(mgr_.ListByWAD("good", &skipped).value()), (std::vector<std::string>{"good"}));
  EXPECT_EQ(skipped.size(), 1u);
  EXPECT_TRUE(mgr_.List().has_value());  // the report is optional

  // A missing folder lists nothing; a folder that cannot be read fails.
  Manager empty(base::OSFileSystemPtr(), dir_.Sub("none"));
  EXPECT_TRUE(empty.List().value().empty());
  base::FaultFS fs(base::OSFileSystem());
  fs.FailOn(base::FaultFS::Op::kReadDir);
  Manager failing(std::shared_ptr<base::FileSystem>(&fs, [](base::FileSystem*) {}), Folder());
  auto err = failing.List();
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Message().rfind("sessions: list: ", 0), 0u);
}

// A folder large enough to be read on several threads: every good file is listed, newest first,
// and each bad one is reported once, whatever order the reads ended in.
TEST_F(StoreTest, LargeFolderListsInOrderWithEachBadFileReportedOnce) {
  constexpr int kFiles = 300;
  std::vector<std::string> newest_first;
  std::size_t bad = 0;
  for (int i = 0; i < kFiles; ++i) {
    const std::string id = "wad-" + std::to_string(i);
    if (i % 37 == 5) {
      dir_.Write("sessions/" + id + ".toml", "id = [\n");
      ++bad;
      continue;
    }
    Session s = Play(id);
    s.last_played_at = kT0 + std::chrono::seconds((i * 7919) % kFiles);  // not in name order
    ASSERT_TRUE(Save(base::OSFileSystem(), FileOf(id), s));
  }
  std::vector<base::Error> skipped;
  auto list = mgr_.List(&skipped);
  ASSERT_TRUE(list) << list.error().Message();
  ASSERT_EQ(list->size(), static_cast<std::size_t>(kFiles) - bad);
  for (std::size_t i = 1; i < list->size(); ++i) {
    EXPECT_GT((*list)[i - 1].last_played_at, (*list)[i].last_played_at) << i;
  }
  EXPECT_EQ(skipped.size(), bad);
  std::set<std::string> reported;
  for (const auto& e : skipped) reported.insert(e.Message());
  EXPECT_EQ(reported.size(), bad);
}

TEST_F(StoreTest, FileIsKeyedByItsNameNotItsIDField) {
  ASSERT_TRUE(mgr_.Record("", Play("gd")));
  std::string original = dir_.Read("sessions/gd.toml");
  // A copy of the file, and a hand-edited one pointing outside the folder.
  dir_.Write("sessions/copy.toml", original);
  std::string edited = original;
  edited.replace(edited.find("id = 'gd'"), 9, "id = '../escape'");
  dir_.Write("sessions/edited.toml", edited);

  auto copy = mgr_.Touch("copy");
  ASSERT_TRUE(copy) << copy.error().Message();
  EXPECT_EQ(copy->id, "copy");
  EXPECT_EQ(copy->play_count, 2);
  ASSERT_TRUE(mgr_.SetStatusBar("edited", "none"));
  ASSERT_TRUE(mgr_.Record("edited", Play("gd")));

  EXPECT_EQ(dir_.Read("sessions/gd.toml"), original);
  EXPECT_FALSE(base::Exists(base::OSFileSystem(), dir_.Sub("escape.toml")).value());
  EXPECT_EQ(mgr_.Get("edited")->id, "edited");
  EXPECT_EQ(IDs(mgr_.List().value()), (std::vector<std::string>{"copy", "edited", "gd"}));
}

TEST_F(StoreTest, UnsafeIDsTouchNothing) {
  dir_.Write("outside.toml", "wad_name = 'x'\n");
  std::string before = dir_.Read("outside.toml");
  for (const std::string id : {"", ".", "..", "../outside", "a/b"}) {
    EXPECT_FALSE(mgr_.Get(id)) << id;
    EXPECT_FALSE(mgr_.Touch(id)) << id;
    EXPECT_FALSE(mgr_.SetStatusBar(id, "none")) << id;
    EXPECT_FALSE(mgr_.RejectDrift(id, "h")) << id;
    EXPECT_FALSE(mgr_.Delete(id)) << id;
  }
  EXPECT_FALSE(mgr_.Record("", Play("../outside")));
  EXPECT_EQ(dir_.Read("outside.toml"), before);
  EXPECT_FALSE(base::Exists(base::OSFileSystem(), dir_.Sub("sessions/.toml")).value());
}

// The play pipeline and the presenter each hold a store over one folder; changes made through
// both at once must all land.
TEST_F(StoreTest, TwoStoresOnOneFolderLoseNothing) {
  ASSERT_TRUE(mgr_.Record("", Play("gd")));
  Manager other(base::OSFileSystemPtr(), Folder() + "/");
  constexpr int kRounds = 40;
  std::thread touches([&] {
    for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(mgr_.Touch("gd"));
  });
  std::thread rejects([&] {
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_TRUE(other.RejectDrift("gd", "hash-" + std::to_string(i)));
      ASSERT_TRUE(other.SetStatusBar("gd", "bar-" + std::to_string(i)));
    }
  });
  touches.join();
  rejects.join();
  auto s = mgr_.Get("gd");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->play_count, 1 + kRounds);
  EXPECT_EQ(s->rejected_settings_hash, "hash-" + std::to_string(kRounds - 1));
  EXPECT_EQ(s->snapshot.wad.launch.status_bar, "bar-" + std::to_string(kRounds - 1));
}

}  // namespace
}  // namespace wadwick::sessions
