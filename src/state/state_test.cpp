#include "state/state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "base/faultfs.h"
#include "base/fs.h"
#include "migrate/migrate.h"
#include "testsupport/filemode.h"
#include "testsupport/lock_holder.h"
#include "testsupport/tempdir.h"

namespace wadwick::state {
namespace {

using testsupport::TempDir;

base::FileSystem& OS() { return base::OSFileSystem(); }

State Full() {
  State s;
  s.schema_version = 2;
  s.AddInstall("gzdoom", {"4.12.2", "2024-05-01T10:00:00Z", "/d/engines/gzdoom/4.12.2"});
  s.AddInstall("dsda-doom", {"0.28.1", "2024-04-01T09:00:00Z", "/d/engines/dsda-doom/0.28.1"});
  s.SetCurrent("dsda-doom", "0.28.1");
  s.SetCurrent("chocolate", "");  // an entry with no versions at all
  s.AddIWAD({"DOOM2", "doom2.wad", "ab12"});
  s.AddWad({"eviternity", "/d/wads/eviternity", ""});
  s.AddWad({"r&d <2>", "/d/wads/r-d-2", "ff00"});
  s.last_update_check = "2024-05-02T00:00:00Z";
  return s;
}

const char* const kFullText = R"({
  "schema_version": 2,
  "engines": {
    "chocolate": {
      "versions": null,
      "current": ""
    },
    "dsda-doom": {
      "versions": [
        {
          "version": "0.28.1",
          "installed_at": "2024-04-01T09:00:00Z",
          "path": "/d/engines/dsda-doom/0.28.1"
        }
      ],
      "current": "0.28.1"
    },
    "gzdoom": {
      "versions": [
        {
          "version": "4.12.2",
          "installed_at": "2024-05-01T10:00:00Z",
          "path": "/d/engines/gzdoom/4.12.2"
        }
      ],
      "current": ""
    }
  },
  "iwads": [
    {
      "name": "DOOM2",
      "filename": "doom2.wad",
      "sha256": "ab12"
    }
  ],
  "wads": [
    {
      "name": "eviternity",
      "dir": "/d/wads/eviternity",
      "sha256_archive": ""
    },
    {
      "name": "r\u0026d \u003c2\u003e",
      "dir": "/d/wads/r-d-2",
      "sha256_archive": "ff00"
    }
  ],
  "last_update_check": "2024-05-02T00:00:00Z"
})";

TEST(StateFileTest, SavesEveryFieldAndReadsItBack) {
  TempDir dir;
  std::string path = dir.Sub("data/state.json");  // the folder is created by Save
  ASSERT_TRUE(Save(OS(), path, Full()));
  EXPECT_EQ(dir.Read("data/state.json"), kFullText);
  auto info = OS().Stat(path);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->mode, testsupport::StatMode(0644));

  auto back = Load(OS(), path);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, Full());
  EXPECT_EQ(back->wads[1].name, "r&d <2>");
}

TEST(StateFileTest, MissingFileLoadsEmptyAndCreatesNothing) {
  TempDir dir;
  std::string path = dir.Sub("state.json");
  auto s = Load(OS(), path);
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->schema_version, 2);
  EXPECT_TRUE(s->engines.empty());
  EXPECT_FALSE(s->iwads.has_value());
  EXPECT_TRUE(s->wads.empty());
  EXPECT_FALSE(*base::Exists(OS(), path));

  ASSERT_TRUE(Save(OS(), path, *s));
  EXPECT_EQ(dir.Read("state.json"),
            "{\n  \"schema_version\": 2,\n  \"engines\": {},\n  \"iwads\": null,\n"
            "  \"wads\": []\n}");
}

// Absent and empty lists are told apart where the file tells them apart; a zero version is
// saved as the current one.
TEST(StateFileTest, NullVersusEmptyList) {
  TempDir dir;
  std::string path = dir.Sub("state.json");
  State s;
  s.iwads.emplace();                          // present, empty
  s.engines["gzdoom"].versions.emplace();     // present, empty
  s.engines["dsda-doom"].current = "0.27.5";  // versions absent
  ASSERT_TRUE(Save(OS(), path, s));
  EXPECT_EQ(dir.Read("state.json"), R"({
  "schema_version": 2,
  "engines": {
    "dsda-doom": {
      "versions": null,
      "current": "0.27.5"
    },
    "gzdoom": {
      "versions": [],
      "current": ""
    }
  },
  "iwads": [],
  "wads": []
})");
  auto back = Load(OS(), path);
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->iwads.has_value());
  EXPECT_TRUE(back->iwads->empty());
  EXPECT_TRUE(back->engines.at("gzdoom").versions.has_value());
  EXPECT_FALSE(back->engines.at("dsda-doom").versions.has_value());
}

TEST(StateFileTest, ReaderRules) {
  TempDir dir;
  // Keys in another letter case, unknown keys, nulls for every list and map.
  std::string path = dir.Write("state.json", R"({
    "Schema_Version": 2,
    "ENGINES": {"gzdoom": {"Versions": null, "current": "4.1"}, "x": null},
    "iwads": null, "wads": null,
    "future_field": {"anything": [1, 2]},
    "Wads": [{"NAME": "folded"}]
  })");
  auto s = Load(OS(), path);
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->schema_version, 2);
  EXPECT_EQ(s->engines.at("gzdoom").current, "4.1");
  EXPECT_TRUE(s->engines.contains("x"));
  EXPECT_FALSE(s->iwads.has_value());
  EXPECT_TRUE(s->wads.empty());  // the exact key "wads" (null) wins over "Wads"
}

TEST(StateFileTest, Migrations) {
  struct Case {
    std::string name, raw;
    int old_version;
    std::string want;
  } cases[] = {
      {"v0 without a version", R"({"iwads": [{"name": "DOOM", "filename": "doom.wad"}]})", 0,
       "{\n  \"schema_version\": 2,\n  \"engines\": {},\n  \"iwads\": [\n    {\n"
       "      \"name\": \"DOOM\",\n      \"filename\": \"doom.wad\",\n      \"sha256\": \"\"\n"
       "    }\n  ],\n  \"wads\": []\n}"},
      {"v1 with nothing else", R"({"schema_version": 1})", 1,
       "{\n  \"schema_version\": 2,\n  \"engines\": {},\n  \"iwads\": null,\n"
       "  \"wads\": []\n}"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string path = dir.Write("state.json", c.raw);
    auto s = Load(OS(), path);
    ASSERT_TRUE(s) << c.name << ": " << s.error().Message();
    EXPECT_EQ(s->schema_version, 2) << c.name;
    EXPECT_EQ(dir.Read("state.json"), c.want) << c.name;
    std::string backup = "state.json.bak." + std::to_string(c.old_version);
    EXPECT_EQ(dir.Read(backup), c.raw) << c.name;

    // A later migration of the same old version leaves the first backup as it was.
    dir.Write("state.json", c.old_version == 0 ? R"({"wads": []})" : R"({"schema_version":1})");
    ASSERT_TRUE(Load(OS(), path)) << c.name;
    EXPECT_EQ(dir.Read(backup), c.raw) << c.name;
  }
}

TEST(StateFileTest, Failures) {
  struct Case {
    std::string name, raw, want;  // want: the message after "state.Load <path>: "
  } cases[] = {
      {"newer version", R"({"schema_version": 3, "wads": []})",
       "file schema version is newer than this Wadwick build: got 3, supported up to 2"},
      {"not JSON", "{\"schema_version\": 2,",
       "parse error at line 1, column 22: syntax error while parsing object key - unexpected end "
       "of input; expected string literal"},
      {"wrong type", R"({"wads": [{"name": 5}]})", "wads[0].name: expected string, got number"},
      {"not an object", "[]", "expected object, got array"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string path = dir.Write("state.json", c.raw);
    auto s = Load(OS(), path);
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().Message(), "state.Load " + path + ": " + c.want) << c.name;
    EXPECT_EQ(dir.Read("state.json"), c.raw) << c.name;  // untouched, no backup
    EXPECT_FALSE(*base::Exists(OS(), path + ".bak.3"));
  }
  TempDir dir;
  std::string path = dir.Write("state.json", R"({"schema_version": 3})");
  EXPECT_TRUE(Load(OS(), path).error().Is(migrate::ErrFutureVersion()));
}

TEST(StateFileTest, FailedRewriteAfterMigrateKeepsOldFileAndBackup) {
  TempDir dir;
  const std::string raw = R"({"schema_version": 1, "wads": [{"name": "a"}]})";
  std::string path = dir.Write("state.json", raw);
  base::FaultFS fs(OS());
  // The backup is put in place by the first rename, the rewrite by the second.
  fs.FailOn(base::FaultFS::Op::kRename, 2, base::Error::New("rename refused"));
  auto s = Load(fs, path);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message().rfind("state.Load " + path + ": rewrite after migrate: ", 0), 0u)
      << s.error().Message();
  EXPECT_TRUE(s.error().Message().ends_with("rename refused"));
  EXPECT_EQ(dir.Read("state.json"), raw);
  EXPECT_EQ(dir.Read("state.json.bak.1"), raw);

  // A failed backup stops before the rewrite.
  base::FaultFS fs2(OS());
  TempDir dir2;
  path = dir2.Write("state.json", raw);
  fs2.FailOn(base::FaultFS::Op::kWriteFile, 1, base::Error::New("disk full"));
  fs2.FailOn(base::FaultFS::Op::kCreate, 1, base::Error::New("disk full"));
  s = Load(fs2, path);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().Message().find("disk full"), std::string::npos) << s.error().Message();
  EXPECT_EQ(dir2.Read("state.json"), raw);
}

// Another copy of the program holds the file's lock (stopped in the middle of a change, say): a
// read returns at once with the file as it is. An older file is migrated in memory only, its
// bytes left as they were and no backup made; the first Update once the lock is free writes the
// migrated file and its backup, as a read then does too.
TEST(StateFileTest, AReadWaitsForNoOtherCopysLock) {
  const std::string old_file = R"({"schema_version": 1, "wads": [{"name": "a", "dir": "/a"}]})";
  for (const bool update : {false, true}) {
    SCOPED_TRACE(update ? "then an update" : "then a read");
    TempDir dir;
    const std::string path = dir.Write("state.json", old_file);
    std::optional<testsupport::LockHolder> other(std::in_place, "lock=" + path);
    ASSERT_TRUE(other->holding());
    auto read = std::async(std::launch::async, [&] { return Load(OS(), path); });
    ASSERT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto s = read.get();
    ASSERT_TRUE(s) << s.error().Message();
    EXPECT_EQ(s->schema_version, kCurrentSchemaVersion);
    EXPECT_EQ(s->wads, (std::vector<WadEntry>{{"a", "/a", ""}}));
    EXPECT_EQ(dir.Read("state.json"), old_file);
    EXPECT_FALSE(*base::Exists(OS(), path + ".bak.1"));

    other.reset();
    if (update) {
      ASSERT_TRUE(Update(OS(), path, [](State&) { return base::Status{}; }));
    } else {
      ASSERT_TRUE(Load(OS(), path));
    }
    EXPECT_EQ(dir.Read("state.json"), Encode(*s));
    EXPECT_EQ(dir.Read("state.json.bak.1"), old_file);
  }

  // A record migrated in memory and saved keeps the file it replaces as the backup too.
  TempDir dir;
  const std::string path = dir.Write("state.json", old_file);
  State s;
  {
    testsupport::LockHolder other("lock=" + path);
    ASSERT_TRUE(other.holding());
    auto read = Load(OS(), path);
    ASSERT_TRUE(read) << read.error().Message();
    s = *read;
  }
  s.AddWad({"b", "/b", ""});
  ASSERT_TRUE(Save(OS(), path, s));
  EXPECT_EQ(dir.Read("state.json.bak.1"), old_file);
  EXPECT_EQ(Load(OS(), path)->wads.size(), 2u);
}

TEST(StateOpsTest, Installs) {
  State s;
  s.AddInstall("gzdoom", {"1.0", "t1", "/p1"});
  s.AddInstall("gzdoom", {"2.0", "t2", "/p2"});
  s.AddInstall("gzdoom", {"1.0", "t3", "/p3"});    // same text: replaced in place
  s.AddInstall("gzdoom", {"1.0.0", "t4", "/p4"});  // another text: appended
  EXPECT_EQ(*s.engines["gzdoom"].versions,
            (std::vector<EngineInstall>{
                {"1.0", "t3", "/p3"}, {"2.0", "t2", "/p2"}, {"1.0.0", "t4", "/p4"}}));
  EXPECT_EQ(s.engines["gzdoom"].current, "");

  s.SetCurrent("gzdoom", "2.0");
  s.RemoveInstall("gzdoom", "1.0");
  EXPECT_EQ(s.engines["gzdoom"].current, "2.0");
  s.RemoveInstall("gzdoom", "2.0");
  s.RemoveInstall("gzdoom", "1.0.0");
  ASSERT_TRUE(s.engines.contains("gzdoom"));  // emptied, but kept
  EXPECT_TRUE(s.engines["gzdoom"].versions->empty());
  EXPECT_EQ(s.engines["gzdoom"].current, "");

  s.RemoveInstall("unknown", "1.0");
  EXPECT_FALSE(s.engines.contains("unknown"));
  s.SetCurrent("dsda-doom", "9.9");  // not installed: set anyway
  EXPECT_EQ(s.engines["dsda-doom"].current, "9.9");
  EXPECT_FALSE(s.engines["dsda-doom"].versions.has_value());
}

TEST(StateOpsTest, NamedEntriesIgnoreCase) {
  State s;
  EXPECT_FALSE(s.FindIWAD("doom2"));
  s.RemoveIWAD("doom2");
  EXPECT_FALSE(s.iwads.has_value());

  s.AddIWAD({"DOOM", "doom.wad", "1"});
  s.AddIWAD({"DOOM2", "doom2.wad", "2"});
  s.AddIWAD({"doom2", "Doom2.WAD", "3"});  // replaces DOOM2 in its place
  ASSERT_EQ(s.iwads->size(), 2u);
  EXPECT_EQ((*s.iwads)[1], (IWADEntry{"doom2", "Doom2.WAD", "3"}));
  EXPECT_EQ(s.FindIWAD("Doom2")->sha256, "3");
  s.RemoveIWAD("Doom2");
  EXPECT_EQ(*s.iwads, (std::vector<IWADEntry>{{"DOOM", "doom.wad", "1"}}));

  // Unicode folding, and Remove takes every entry of the name.
  s.wads = {{"ÉPOQUE", "/a", ""}, {"other", "/b", ""}, {"époque", "/c", ""}};
  EXPECT_EQ(s.FindWad("Époque")->dir, "/a");
  s.AddWad({"épOque", "/d", "x"});
  EXPECT_EQ(s.wads[0], (WadEntry{"épOque", "/d", "x"}));
  s.RemoveWad("ÉPOQUE");
  EXPECT_EQ(s.wads, (std::vector<WadEntry>{{"other", "/b", ""}}));
  EXPECT_FALSE(s.FindWad("missing"));
}

// Background tasks registering WADs and engines at once must all be kept.
TEST(StateUpdateTest, ConcurrentUpdatesLoseNothing) {
  TempDir dir;
  std::string path = dir.Sub("state.json");
  constexpr int kThreads = 4, kEach = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string name = "w" + std::to_string(t) + "-" + std::to_string(i);
        auto r = Update(OS(), path, [&](State& s) -> base::Status {
          s.AddWad({name, "/x/" + name, ""});
          if (i % 5 == 0) s.AddInstall("gzdoom", {name, "t", "/e/" + name});
          return {};
        });
        ASSERT_TRUE(r) << r.error().Message();
      }
    });
  }
  for (auto& th : threads) th.join();
  auto s = Load(OS(), path);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->wads.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(s->engines["gzdoom"].versions->size(), static_cast<std::size_t>(kThreads * 2));
}

TEST(StateUpdateTest, ChangeErrorsSaveNothingAndNestingFails) {
  TempDir dir;
  std::string path = dir.Sub("state.json");
  auto r = Update(OS(), path, [](State& s) -> base::Status {
    s.AddWad({"never", "/n", ""});
    return base::Fail(base::Error::New("changed my mind"));
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "changed my mind");
  EXPECT_FALSE(*base::Exists(OS(), path));

  // A read inside a change needs no lock and sees the file as it was; a save would wait for
  // itself.
  r = Update(OS(), path, [&](State& s) -> base::Status {
    s.AddWad({"unsaved", "/u", ""});
    auto inner = Load(OS(), path);
    if (!inner) return base::Fail(inner.error());
    EXPECT_TRUE(inner->wads.empty());
    return Save(OS(), path, s);
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), path + ": already locked by this thread");
  EXPECT_FALSE(*base::Exists(OS(), path));

  auto saved = Update(OS(), path, [](State& s) -> base::Status {
    s.AddWad({"kept", "/k", ""});
    return {};
  });
  ASSERT_TRUE(saved);
  EXPECT_EQ(Load(OS(), path)->wads, saved->wads);
}

}  // namespace
}  // namespace wadwick::state
