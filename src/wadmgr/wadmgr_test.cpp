// The WAD manager over a temporary library: per-WAD files, WAD folders and state.json.
#include "wadmgr/wadmgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "base/faultfs.h"
#include "base/path.h"
#include "base/strfmt.h"
#include "platform/platform.h"
#include "resetflow/resetflow.h"
#include "state/state.h"
#include "testsupport/counting_fs.h"
#include "testsupport/tempdir.h"
#include "wads/library.h"
#include "wads/play/wiring/wiring.h"
#include "wads/wads.h"

namespace wadwick::wadmgr {
namespace {

class WADManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Data and configuration roots apart, so a mix-up of the two `wads` folders shows.
    paths_ = {tmp_.Sub("data"), tmp_.Sub("config"), tmp_.Sub("cache")};
    m_ = New(paths_, base::OSFileSystemPtr());
  }

  // A cataloged WAD: its per-WAD file, its folder with one file, and its state.json entry, in
  // a set-up library (config.toml).
  void Catalog(const std::string& name, const std::string& dir = "") {
    if (!Exists(paths_.ConfigFile())) {
      ASSERT_TRUE(fs_.MkdirAll(paths_.config, 0755));
      ASSERT_TRUE(fs_.WriteFile(paths_.ConfigFile(), "schema_version = 1\n", 0644));
    }
    wads::Metadata meta;
    meta.name = name;
    meta.title = "Title of " + name;
    meta.launch.engine = "dsda-doom";
    meta.files = {name + ".wad"};
    ASSERT_TRUE(wads::Save(fs_, paths_.WADFile(name), meta));
    const std::string folder = dir.empty() ? paths_.WADDataDir(name) : dir;
    ASSERT_TRUE(fs_.MkdirAll(folder, 0755));
    ASSERT_TRUE(fs_.WriteFile(base::Join(folder, name + ".wad"), "PWAD", 0644));
    ASSERT_TRUE(state::Update(fs_, paths_.StateFile(), [&](state::State& s) -> base::Status {
      s.AddWad({name, folder, ""});
      return {};
    }));
  }

  bool Exists(const std::string& path) { return base::Exists(fs_, path).value(); }
  std::vector<std::string> StateWads() {
    std::vector<std::string> names;
    auto st = state::Load(fs_, paths_.StateFile());
    for (const auto& w : st->wads) names.push_back(w.name);
    return names;
  }

  // Every change of the WAD "sunlust" a window makes: the editor's save (of the text it was
  // shown), the two sidebar fields and, with `remove`, the removal.
  struct Writer {
    const char* what;
    std::function<base::Status(Manager&, const std::string& shown)> change;
  };
  static std::vector<Writer> Writers(bool remove) {
    std::vector<Writer> out = {
        {"save",
         [](Manager& m, const std::string& shown) {
           return m.SaveConfig("sunlust", shown + "# mine\n", shown);
         }},
        {"warp", [](Manager& m, const std::string&) { return m.SetWarp("sunlust", "7"); }},
        {"status bar",
         [](Manager& m, const std::string&) { return m.SetStatusBar("sunlust", "none"); }},
    };
    if (remove) {
      out.insert(out.begin(),
                 {"remove", [](Manager& m, const std::string&) { return m.Remove("sunlust"); }});
    }
    return out;
  }

  testsupport::TempDir tmp_;
  base::FileSystem& fs_ = base::OSFileSystem();
  platform::Paths paths_;
  std::shared_ptr<Manager> m_;
};

TEST_F(WADManagerTest, RemoveDeletesFileFolderAndEntryWhateverTheCase) {
  Catalog("sunlust");
  Catalog("eviternity");
  ASSERT_TRUE(m_->Remove("SunLust"));
  EXPECT_FALSE(Exists(paths_.WADFile("sunlust")));
  EXPECT_FALSE(Exists(paths_.WADDataDir("sunlust")));
  EXPECT_EQ(StateWads(), (std::vector<std::string>{"eviternity"}));
  EXPECT_TRUE(Exists(paths_.WADDataDir("eviternity")));
}

TEST_F(WADManagerTest, RemoveGoesOnWithoutAPerWADFile) {
  Catalog("sunlust");
  ASSERT_TRUE(fs_.Remove(paths_.WADFile("sunlust")));
  ASSERT_TRUE(m_->Remove("sunlust"));
  EXPECT_FALSE(Exists(paths_.WADDataDir("sunlust")));
  EXPECT_TRUE(StateWads().empty());
}

TEST_F(WADManagerTest, RemoveOfANameNotInTheLibraryFails) {
  Catalog("sunlust");
  auto st = m_->Remove("eviternity");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "wadmgr: remove \"eviternity\": not in the library");
  EXPECT_EQ(StateWads(), (std::vector<std::string>{"sunlust"}));
  // Either half left of a WAD is still removable.
  ASSERT_TRUE(state::Update(fs_, paths_.StateFile(), [](state::State& s) -> base::Status {
    s.RemoveWad("sunlust");
    return {};
  }));
  ASSERT_TRUE(m_->Remove("sunlust"));
  EXPECT_FALSE(Exists(paths_.WADFile("sunlust")));
}

TEST_F(WADManagerTest, RemoveNeverDeletesOutsideTheWADsFolder) {
  // Entries whose folder a damaged or edited state.json points elsewhere: the WADs folder
  // itself, a folder beside it, one reached through "..", another WAD's folder.
  for (const std::string& dir : {paths_.WADsDataDir(), tmp_.Sub("data/engines"),
                                 paths_.WADsDataDir() + "/../iwads", paths_.WADDataDir("other")}) {
    Catalog("victim", dir);
    auto st = m_->Remove("victim");
    ASSERT_FALSE(st) << dir;
    EXPECT_EQ(st.error().Message().rfind("wadmgr: remove dir: refusing to delete ", 0), 0u);
    EXPECT_TRUE(Exists(base::Join(dir, "victim.wad"))) << dir;
    EXPECT_EQ(StateWads(), (std::vector<std::string>{"victim"}));
  }
}

TEST_F(WADManagerTest, ARemovalThatFailsLeavesTheWADWholeOrFinishesLater) {
  Catalog("sunlust");
  base::FaultFS faulty(fs_);
  Manager m(paths_, std::shared_ptr<base::FileSystem>(&faulty, [](base::FileSystem*) {}));
  // The folder cannot move aside: nothing of the WAD changed.
  faulty.FailPath(base::FaultFS::Op::kRename, paths_.WADDataDir("sunlust"));
  auto st = m.Remove("sunlust");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message().rfind("wadmgr: remove dir: ", 0), 0u);
  EXPECT_TRUE(Exists(paths_.WADFile("sunlust")));
  EXPECT_TRUE(Exists(base::Join(paths_.WADDataDir("sunlust"), "sunlust.wad")));
  EXPECT_EQ(StateWads(), (std::vector<std::string>{"sunlust"}));
  EXPECT_EQ(testsupport::Names(paths_.WADsDataDir()), (std::vector<std::string>{"sunlust"}));

  // The moved folder cannot be deleted: the WAD has left the library, and the next removal
  // (like the next start) deletes what is left.
  base::FaultFS failing_delete(fs_);
  failing_delete.FailOn(base::FaultFS::Op::kRemoveAll);
  Manager m2(paths_, std::shared_ptr<base::FileSystem>(&failing_delete, [](base::FileSystem*) {}));
  st = m2.Remove("sunlust");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message().rfind("wadmgr: remove dir: ", 0), 0u);
  EXPECT_FALSE(Exists(paths_.WADFile("sunlust")));
  EXPECT_TRUE(StateWads().empty());
  ASSERT_TRUE(m_->Remove("sunlust"));
  EXPECT_EQ(testsupport::Names(paths_.WADsDataDir()), std::vector<std::string>{});
  EXPECT_FALSE(m_->Remove("sunlust"));
}

// What a Remove looks at does not grow with what it finds: when nothing was cut short it lists
// the WADs' data folder and the folder of per-WAD files once each and reads state.json once; a
// removal begun earlier and cut short is finished by the next one all the same.
TEST_F(WADManagerTest, ARemovalLooksAtEachFolderOnceAndReadsStateOnce) {
  Catalog("eviternity");
  auto counting = std::make_shared<testsupport::CountingFS>(fs_);
  Manager m(paths_, counting);
  const std::vector<std::string> stopped_at = {"", "marked", "moved", "wad-file", "state"};
  for (const std::string& step : stopped_at) {
    SCOPED_TRACE("the earlier removal stopped at " + step);
    Catalog("sunlust");
    if (!step.empty()) {
      auto stopped = std::make_shared<base::FaultFS>(fs_);
      Manager removing(paths_, stopped);
      removing.SetRemoveSeam([&](std::string_view at) {
        if (at == step) stopped->FailEverything();
      });
      ASSERT_FALSE(removing.Remove("sunlust"));
    }
    counting->Reset();
    ASSERT_TRUE(m.Remove("sunlust"));
    EXPECT_EQ(counting->Listed(paths_.WADsDataDir()), 1);
    EXPECT_EQ(counting->Listed(paths_.WADsDir()), 1);
    EXPECT_EQ(counting->Read(paths_.StateFile()), 1);
    EXPECT_EQ(StateWads(), std::vector<std::string>{"eviternity"});
    EXPECT_EQ(testsupport::Names(paths_.WADsDataDir()), std::vector<std::string>{"eviternity"});
    EXPECT_FALSE(Exists(paths_.WADFile("sunlust")));
  }
}

// A Remove that took the WAD away (its folder, its per-WAD file and its entry gone, nothing left
// to finish) says so even when its mark cannot be removed: the mark left behind only makes the
// next writer of the name look at the whole folder, which takes it away.
TEST_F(WADManagerTest, ARemovalWhoseMarkCannotGoHasStillRemovedTheWAD) {
  Catalog("sunlust");
  Catalog("eviternity");
  const std::string mark = base::Join(paths_.WADsDataDir(), ".sunlust.changing");
  auto faulty = std::make_shared<base::FaultFS>(fs_);
  for (auto op : {base::FaultFS::Op::kRemove, base::FaultFS::Op::kRemoveAll}) {
    faulty->FailPath(op, mark);
  }
  auto st = Manager(paths_, faulty).Remove("sunlust");
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_FALSE(Exists(paths_.WADFile("sunlust")));
  EXPECT_EQ(StateWads(), std::vector<std::string>{"eviternity"});
  EXPECT_EQ(testsupport::Names(paths_.WADsDataDir()),
            (std::vector<std::string>{".sunlust.changing", "eviternity"}));

  // The WAD added again: the commit finds the mark, looks, finds nothing to mend.
  tmp_.Write("staged/sunlust.wad", "PWAD two");
  wads::Metadata md;
  md.name = "sunlust";
  md.files = {"sunlust.wad"};
  ASSERT_TRUE(wads::play::wiring::Catalog(base::OSFileSystemPtr(), paths_)
                  .Commit(tmp_.Sub("staged"), "sunlust", md));
  EXPECT_EQ(testsupport::Names(paths_.WADsDataDir()),
            (std::vector<std::string>{"eviternity", "sunlust"}));
  EXPECT_EQ(tmp_.Read("data/wads/sunlust/sunlust.wad"), "PWAD two");
}

TEST_F(WADManagerTest, ALinkUnderARemovalNameIsRemovedAsALink) {
  Catalog("sunlust");
  tmp_.Write("outside/kept", "kept");
  std::error_code err;
  std::filesystem::create_directory_symlink(
      tmp_.Sub("outside"), base::Join(paths_.WADsDataDir(), ".sunlust.removing-0123456789abcdef"),
      err);
  if (err) GTEST_SKIP() << "no links here";
  // As a start finishes it, the WAD's folder still in place.
  ASSERT_TRUE(wads::FinishRemoval(fs_, paths_, "sunlust"));
  EXPECT_EQ(testsupport::Names(tmp_.Sub("outside")), std::vector<std::string>{"kept"});
  EXPECT_EQ(testsupport::Names(paths_.WADsDataDir()), std::vector<std::string>{});
  EXPECT_FALSE(Exists(paths_.WADFile("sunlust")));
  EXPECT_TRUE(StateWads().empty());
}

TEST_F(WADManagerTest, NamesThatAreNoFileNameAreRefused) {
  Catalog("sunlust");
  tmp_.Write("config/secret.toml", "kept");
  const std::vector<std::string> names = {"",    ".",    "..",  "../secret",
                                          "a/b", "a\\b", "c:x", std::string("a\0b", 3)};
  for (const std::string& bad : names) {
    SCOPED_TRACE(base::Quote(bad));
    const std::string why = "wadmgr: invalid WAD name " + base::Quote(bad);
    auto removed = m_->Remove(bad);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().Message(), why);
    auto text = m_->ReadTextFile(bad, "readme.txt");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().Message(), why);
    EXPECT_FALSE(m_->SaveConfig(bad, "name = \"x\"\n", ""));
    EXPECT_FALSE(m_->SetWarp(bad, "1"));
  }
  EXPECT_EQ(tmp_.Read("config/secret.toml"), "kept");
  // Text file names get the same rule.
  for (const std::string bad : {"", "..", "../sunlust.toml", "sub/readme.txt", "c:readme.txt"}) {
    auto text = m_->ReadTextFile("sunlust", bad);
    ASSERT_FALSE(text) << bad;
    EXPECT_EQ(text.error().Message(),
              "wadmgr: text filename must be a basename: " + base::Quote(bad));
  }
}

TEST_F(WADManagerTest, SaveConfigValidatesThenReplacesTheFile) {
  Catalog("sunlust");
  const std::string before = tmp_.Read("config/wads/sunlust.toml");
  auto bad = m_->SaveConfig("sunlust", "name = [unclosed\n", before);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message().rfind("wadmgr: invalid TOML for sunlust: ", 0), 0u);
  EXPECT_EQ(tmp_.Read("config/wads/sunlust.toml"), before);

  const std::string text = "# my notes\nname = \"sunlust\"\nwarp = \"12\"\nunknown_key = 1\n";
  ASSERT_TRUE(m_->SaveConfig("sunlust", text, before));
  EXPECT_EQ(tmp_.Read("config/wads/sunlust.toml"), text);
  auto loaded = m_->LoadConfig("sunlust");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, text);
  // No temporary file or lock file left beside it.
  EXPECT_EQ(testsupport::Names(paths_.WADsDir()), std::vector<std::string>{"sunlust.toml"});

  // The name is the key under which the catalog, the folder and the sessions meet.
  for (const std::string other : {"name = \"sunlust2\"\n", "title = \"no name\"\n"}) {
    auto renamed = m_->SaveConfig("sunlust", other, text);
    ASSERT_FALSE(renamed) << other;
    EXPECT_EQ(renamed.error().Message(),
              "wadmgr: the text names the WAD " + base::Quote(wads::Parse(other, "")->name) +
                  ", but this is the file of \"sunlust\": the name cannot be changed");
    EXPECT_EQ(tmp_.Read("config/wads/sunlust.toml"), text);
  }

  auto missing = m_->LoadConfig("nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message().rfind("wadmgr: load config nothing: ", 0), 0u);
}

// The editor of one copy of the program shows a WAD's file; then something else happens to the
// WAD (here or in another copy) before that editor's save.
TEST_F(WADManagerTest, SaveReplacesOnlyTheFileTheEditorWasShown) {
  const std::string changed =
      "wadmgr: save \"sunlust\": the file changed since it was shown; load it again to see the "
      "current text";
  const std::string gone = "wadmgr: save \"sunlust\": not in the library";
  struct Case {
    const char* name;
    std::function<void(Manager& other)> meanwhile;
    std::string want;
  };
  const Case cases[] = {
      {"the sidebar's warp", [](Manager& o) { ASSERT_TRUE(o.SetWarp("sunlust", "7")); }, changed},
      {"another copy's save",
       [](Manager& o) {
         const std::string now = o.LoadConfig("sunlust").value();
         ASSERT_TRUE(o.SaveConfig("sunlust", now + "# theirs\n", now));
       },
       changed},
      {"removed by another copy", [](Manager& o) { ASSERT_TRUE(o.Remove("sunlust")); }, gone},
      // A per-WAD file alone is no WAD of the library; a writer that finds it so reads the
      // whole library only when a change of the WAD was marked as cut short.
      {"no state.json entry, a change of it cut short",
       [this](Manager&) {
         ASSERT_TRUE(state::Update(fs_, paths_.StateFile(), [](state::State& s) -> base::Status {
           s.RemoveWad("sunlust");
           return {};
         }));
         ASSERT_TRUE(wads::MarkChanging(fs_, paths_, "sunlust"));
       },
       gone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs_.RemoveAll(tmp_.Sub("data")));
    ASSERT_TRUE(fs_.RemoveAll(tmp_.Sub("config")));
    Catalog("sunlust");
    const std::string shown = m_->LoadConfig("sunlust").value();
    auto other = New(paths_, base::OSFileSystemPtr());
    c.meanwhile(*other);
    const std::string file = tmp_.Read("config/wads/sunlust.toml");  // empty when removed

    auto saved = m_->SaveConfig("sunlust", shown + "# mine\n", shown);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().Message(), c.want);
    // Nothing is written: no change undone, no file made again for a WAD that is gone.
    EXPECT_EQ(tmp_.Read("config/wads/sunlust.toml"), file);
    if (c.want == gone && file.empty()) {
      EXPECT_FALSE(Exists(paths_.WADFile("sunlust")));
      EXPECT_FALSE(Exists(paths_.WADDataDir("sunlust")));
    }
    // Shown the file as it is now, the editor's save goes through.
    if (c.want == changed) {
      ASSERT_TRUE(m_->SaveConfig("sunlust", file + "# mine\n", file));
      EXPECT_EQ(tmp_.Read("config/wads/sunlust.toml"), file + "# mine\n");
    }
  }
}

// Another copy of the program resets the library, or removes one WAD (or begins to and is
// killed), while this one still shows it: every change of the WAD is refused as what it is, and
// writes nothing.
TEST_F(WADManagerTest, ChangesOfAWADGoneElsewhereWriteNothing) {
  for (const Writer& c : Writers(true)) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(fs_.RemoveAll(tmp_.Sub("data")));
    ASSERT_TRUE(fs_.RemoveAll(tmp_.Sub("config")));

    // Reset: the configuration goes with the library. No folder, lock file or record comes
    // back.
    Catalog("sunlust");
    ASSERT_TRUE(resetflow::Run(fs_, paths_, {}));
    auto st = c.change(*m_, "name = 'sunlust'\n");
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(platform::ErrNotSetUp())) << st.error().Message();
    for (const std::string& gone : {paths_.ConfigFile(), paths_.WADsDir(), paths_.WADsDataDir()}) {
      EXPECT_FALSE(Exists(gone)) << gone;
    }
    EXPECT_TRUE(StateWads().empty());  // the reset keeps the engines and IWADs there

    // Removed, or its removal cut short at any of its steps (from then on the removal's
    // filesystem does nothing, as when the program is killed): the change finishes the removal,
    // the WAD is named as gone, and its file is not made again. Cut short before it moved
    // anything, the removal changed nothing: the WAD stays, and the change is made.
    for (const std::string step : {"", "marked", "moved", "wad-file", "state"}) {
      SCOPED_TRACE("removal stopped at " + step);
      ASSERT_TRUE(fs_.RemoveAll(tmp_.Sub("data")));
      Catalog("sunlust");
      Catalog("eviternity");
      const std::string shown = m_->LoadConfig("sunlust").value();
      auto stopped = std::make_shared<base::FaultFS>(fs_);
      Manager removing(paths_, stopped);
      removing.SetRemoveSeam([&](std::string_view at) {
        if (at == step) stopped->FailEverything();
      });
      EXPECT_EQ(bool(removing.Remove("sunlust")), step.empty());
      st = c.change(*m_, shown);
      if (step == "marked" && std::string_view(c.what) != "remove") {
        EXPECT_TRUE(st) << st.error().Message();
        EXPECT_NE(tmp_.Read("config/wads/sunlust.toml"), shown);
        std::vector<std::string> listed = StateWads();
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, (std::vector<std::string>{"eviternity", "sunlust"}));
        EXPECT_EQ(testsupport::Names(paths_.WADsDataDir()),
                  (std::vector<std::string>{"eviternity", "sunlust"}));
        continue;
      }
      if (std::string_view(c.what) == "remove" && !step.empty()) {
        EXPECT_TRUE(st) << st.error().Message();  // a removal begun is a removal to finish
      } else {
        ASSERT_FALSE(st);
        const auto* gone = base::As<wads::NotInLibrary>(st.error());
        ASSERT_NE(gone, nullptr) << st.error().Message();
        EXPECT_EQ(gone->name, "sunlust");
      }
      EXPECT_FALSE(Exists(paths_.WADFile("sunlust")));
      EXPECT_EQ(StateWads(), (std::vector<std::string>{"eviternity"}));
      EXPECT_EQ(testsupport::Names(paths_.WADsDataDir()), (std::vector<std::string>{"eviternity"}));
    }
  }
}

TEST_F(WADManagerTest, TextFilesAndReadTextFile) {
  Catalog("sunlust");
  tmp_.Write("data/wads/sunlust/notes.txt", "notes");
  tmp_.Write("data/wads/sunlust/README.TXT", "readme");
  tmp_.Write("data/wads/sunlust/x.txt/inner", "a folder, not a text file");
  auto names = m_->TextFiles("SUNLUST");
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"README.TXT", "notes.txt"}));
  auto text = m_->ReadTextFile("sunlust", "README.TXT");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "readme");
  auto dir = m_->DataDir("Sunlust");
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, paths_.WADDataDir("sunlust"));

  // A WAD without a state.json entry has no folder and no text files.
  EXPECT_EQ(m_->DataDir("unknown").value(), "");
  EXPECT_TRUE(m_->TextFiles("unknown").value().empty());
  auto none = m_->ReadTextFile("unknown", "readme.txt");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "wadmgr: WAD \"unknown\" has no data dir");
  auto gone = m_->ReadTextFile("sunlust", "gone.txt");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message().rfind("wadmgr: read text file: ", 0), 0u);
}

// Older WADs' text files were written in Windows' Western code page: shown as its characters,
// not as replacement characters. UTF-8 files are shown as they are.
TEST_F(WADManagerTest, ReadTextFileDecodesWindows1252WhenNotUTF8) {
  Catalog("sunlust");
  const struct {
    const char* label;
    std::string bytes, want;
  } cases[] = {
      {"UTF-8", "Caf\xC3\xA9 \xE2\x80\x94 J\xC3\xBCrgen", "Café — Jürgen"},
      {"Windows-1252", "Caf\xE9 by J\xFCrgen M\xFCller\r\n", "Café by Jürgen Müller\r\n"},
      // The bytes 0x80-0x9F are the code page's own, not Latin-1's control characters.
      {"Windows-1252 quotes, dash, euro", "\x93Hi\x94 \x96 5\x80 \x85", "“Hi” – 5€ …"},
      // One stray byte makes the whole file Windows-1252: a UTF-8 "é" beside it is two characters.
      {"mixed", "\xC3\xA9 \xE9", "Ã© é"},
      {"unassigned byte",
       "a\x81"
       "b",
       "a\xC2\x81"
       "b"},
  };
  for (const auto& c : cases) {
    tmp_.Write("data/wads/sunlust/readme.txt", c.bytes);
    auto text = m_->ReadTextFile("sunlust", "readme.txt");
    ASSERT_TRUE(text) << c.label;
    EXPECT_EQ(*text, c.want) << c.label;
  }
}

TEST_F(WADManagerTest, SetStatusBarAndSetWarpChangeOneField) {
  Catalog("sunlust");
  auto before = wads::Load(fs_, paths_.WADFile("sunlust"));
  ASSERT_TRUE(m_->SetStatusBar("sunlust", "wide.wad"));
  ASSERT_TRUE(m_->SetWarp("sunlust", "1 5"));
  auto after = wads::Load(fs_, paths_.WADFile("sunlust"));
  ASSERT_TRUE(after);
  wads::Metadata want = *before;
  want.launch.status_bar = "wide.wad";
  want.warp = "1 5";
  EXPECT_EQ(*after, want);

  ASSERT_TRUE(m_->SetStatusBar("sunlust", "None"));
  EXPECT_EQ(wads::Load(fs_, paths_.WADFile("sunlust"))->launch.status_bar, "None");
  auto bad = m_->SetStatusBar("sunlust", "../x.wad");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(),
            "wadmgr: set status bar sunlust: invalid status bar \"../x.wad\"");
  auto missing = m_->SetWarp("nothing", "1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message().rfind("wadmgr: set warp nothing: ", 0), 0u);
}

TEST_F(WADManagerTest, FieldChangesKeepTheRestOfTheFileByteForByte) {
  Catalog("sunlust");
  std::string text =
      "# my notes\n"
      "schema_version = 1\n"
      "name = 'sunlust'\n"
      "rating = 5\n"
      "\n"
      "[launch]\n"
      "engine = 'dsda-doom'\n"
      "iwad = 'DOOM2'   # the one it needs\n"
      "\n"
      "[extra]\n"
      "x = 1\n";
  ASSERT_TRUE(m_->SaveConfig("sunlust", text, tmp_.Read("config/wads/sunlust.toml")));
  struct Step {
    bool warp;
    std::string value;
    std::string line;  // the key's line after the step; empty: none
  } steps[] = {
      {true, "1 5", "warp = '1 5'\n"},
      {false, "wide.wad", "statusbar = 'wide.wad'\n"},
      {true, "7", "warp = '7'\n"},
      {false, "", ""},
      {true, "", ""},
  };
  std::string warp_line, bar_line;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.value);
    ASSERT_TRUE(step.warp ? m_->SetWarp("sunlust", step.value)
                          : m_->SetStatusBar("sunlust", step.value));
    (step.warp ? warp_line : bar_line) = step.line;
    const std::string want = "# my notes\nschema_version = 1\nname = 'sunlust'\nrating = 5\n" +
                             warp_line + "\n[launch]\nengine = 'dsda-doom'\n" +
                             "iwad = 'DOOM2'   # the one it needs\n" + bar_line +
                             "\n[extra]\nx = 1\n";
    EXPECT_EQ(tmp_.Read("config/wads/sunlust.toml"), want);
  }

  // A layout the change cannot keep is refused, and the file stays as it is.
  text = "name = 'sunlust'\nlaunch = { engine = 'dsda-doom' }\n";
  ASSERT_TRUE(m_->SaveConfig("sunlust", text, tmp_.Read("config/wads/sunlust.toml")));
  auto refused = m_->SetStatusBar("sunlust", "wide.wad");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Message().find("it is an inline table"), std::string::npos);
  EXPECT_EQ(tmp_.Read("config/wads/sunlust.toml"), text);
}

// The window passes the record's own name, but a WAD is one WAD in every letter case: each
// look-up finds the file of the spelling the library knows, and none makes a second one.
TEST_F(WADManagerTest, EveryLookUpFindsTheWADInAnyLetterCase) {
  Catalog("Alpha");
  const std::string file = "config/wads/Alpha.toml";
  for (const std::string spelt : {"alpha", "ALPHA"}) {
    SCOPED_TRACE(spelt);
    ASSERT_TRUE(m_->SetWarp(spelt, "3"));
    ASSERT_TRUE(m_->SetStatusBar(spelt, "wide.wad"));
    auto loaded = m_->LoadConfig(spelt);
    ASSERT_TRUE(loaded) << loaded.error().Message();
    EXPECT_EQ(*loaded, tmp_.Read(file));
    auto md = wads::Parse(*loaded, file);
    ASSERT_TRUE(md);
    EXPECT_EQ(md->warp, "3");
    EXPECT_EQ(md->launch.status_bar, "wide.wad");

    ASSERT_TRUE(m_->SaveConfig(spelt, "# " + spelt + "\n" + *loaded, *loaded));
    EXPECT_EQ(tmp_.Read(file), "# " + spelt + "\n" + *loaded);
    // The text keeps the library's spelling.
    const std::string renamed = "name = '" + spelt + "'\n";
    auto refused = m_->SaveConfig(spelt, renamed, tmp_.Read(file));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Message(), "wadmgr: the text names the WAD " + base::Quote(spelt) +
                                             ", but this is the file of \"Alpha\": the name "
                                             "cannot be changed");
    ASSERT_TRUE(m_->SetWarp(spelt, ""));
  }
  std::vector<std::string> files;
  for (const std::string& name : testsupport::Names(paths_.WADsDir())) {
    if (name.ends_with(".toml")) files.push_back(name);
  }
  EXPECT_EQ(files, std::vector<std::string>{"Alpha.toml"});
}

// A change of a WAD first finishes or undoes what a change of it cut short left. When that
// cannot be done, or shows that the WAD is gone, the change fails, says why, and changes
// nothing; a damaged journal is told of once and set aside, and the next change goes ahead.
TEST_F(WADManagerTest, AChangeThatCannotMendTheWADFirstChangesNothingAndSaysWhy) {
  const std::string gone =
      "WAD sunlust is no longer in the library: its removal, begun earlier and cut short, was "
      "finished, so nothing was changed";
  struct Case {
    std::string name;
    bool editor;         // the editor's save, else the warp field
    std::string made;    // below the data root's WADs folder: a folder when it ends in "/"
    bool unreadable;     // the WADs' data folder cannot be listed
    std::string want;    // the start of the error, after the writer's prefix
    bool again;          // the same change then goes ahead
    bool marked = true;  // the change that left it marked the WAD, as every change does
  };
  // A removal that moved the WAD's folder into its own.
  const std::string removing = ".sunlust.removing-0123456789abcdef/sunlust/";
  const std::string damaged = "WAD sunlust: catalog: the commit journal ";
  const std::vector<Case> cases = {
      {"removal begun, warp", false, removing, false, gone, false},
      {"removal begun, editor", true, removing, false, gone, false},
      // Earlier builds left journals unmarked: a journal of the WAD's own spelling is looked at.
      {"damaged journal, warp", false, ".sunlust.commit", false, damaged, true, false},
      {"damaged journal, editor", true, ".sunlust.commit", false, damaged, true, false},
      {"unreadable folder, warp", false, "", true,
       "WAD sunlust: a change of it was cut short earlier and cannot be finished or undone, so "
       "nothing was changed: ",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs_.RemoveAll(tmp_.Sub("data")));
    ASSERT_TRUE(fs_.RemoveAll(tmp_.Sub("config")));
    Catalog("sunlust");
    if (c.made.ends_with("/")) {
      ASSERT_TRUE(fs_.MkdirAll(base::Join(paths_.WADsDataDir(), c.made), 0755));
    } else if (!c.made.empty()) {
      tmp_.Write("data/wads/" + c.made, "garbage");
    }
    if (c.marked) {
      ASSERT_TRUE(wads::MarkChanging(fs_, paths_, "sunlust"));
    }
    auto faulty = std::make_shared<base::FaultFS>(fs_);
    if (c.unreadable) faulty->FailPath(base::FaultFS::Op::kReadDir, paths_.WADsDataDir());
    Manager m(paths_, faulty);
    const std::string before = tmp_.Read("config/wads/sunlust.toml");
    auto change = [&] {
      return c.editor ? m.SaveConfig("sunlust", before + "# mine\n", before)
                      : m.SetWarp("sunlust", "7");
    };
    auto st = change();
    ASSERT_FALSE(st);
    const std::string prefix = c.editor ? "wadmgr: " : "wadmgr: set warp sunlust: ";
    EXPECT_EQ(st.error().Message().rfind(prefix + c.want, 0), 0u) << st.error().Message();
    if (c.want == damaged) {
      EXPECT_TRUE(st.error().Message().ends_with("; nothing was changed: try again"))
          << st.error().Message();
    }
    if (c.want == gone) {
      EXPECT_FALSE(Exists(paths_.WADFile("sunlust")));
      EXPECT_TRUE(StateWads().empty());
    } else {
      EXPECT_EQ(tmp_.Read("config/wads/sunlust.toml"), before);
    }
    if (c.again) {
      ASSERT_TRUE(change());
      EXPECT_NE(tmp_.Read("config/wads/sunlust.toml"), before);
    }
  }
}

// A change of a WAD whose last change was not cut short costs the same in a library of any size:
// it reads the WAD's own file and looks at a few names of that WAD, never state.json, the
// folder of per-WAD files or the WADs' data folder. A mark of a change cut short makes it look
// at everything beside the WAD's folder first.
TEST_F(WADManagerTest, AChangeWithNothingCutShortReadsOnlyTheWADsOwnNames) {
  Catalog("sunlust");
  Catalog("eviternity");
  auto faulty = std::make_shared<base::FaultFS>(fs_);
  for (const std::string& dir : {paths_.WADsDataDir(), paths_.WADsDir()}) {
    faulty->FailPath(base::FaultFS::Op::kReadDir, dir);
  }
  faulty->FailPath(base::FaultFS::Op::kReadFile, paths_.StateFile());
  Manager m(paths_, faulty);
  ASSERT_TRUE(m.SetWarp("sunlust", "7"));
  ASSERT_TRUE(m.SetStatusBar("sunlust", "none"));
  const std::string text = m.LoadConfig("sunlust").value();
  EXPECT_NE(text.find("warp = '7'"), std::string::npos) << text;
  ASSERT_TRUE(m.SaveConfig("sunlust", text + "# mine\n", text));
  EXPECT_EQ(tmp_.Read("config/wads/sunlust.toml"), text + "# mine\n");
  EXPECT_EQ(faulty->Calls(base::FaultFS::Op::kReadDir), 0);

  ASSERT_TRUE(wads::MarkChanging(fs_, paths_, "sunlust"));
  auto st = m.SetWarp("sunlust", "8");
  ASSERT_FALSE(st);  // it had to list the WADs' data folder
  EXPECT_EQ(faulty->Calls(base::FaultFS::Op::kReadDir), 1);
  // Mended with nothing there, the mark goes, and the next change is as cheap again.
  ASSERT_TRUE(m_->SetWarp("sunlust", "8"));
  EXPECT_EQ(testsupport::Names(paths_.WADsDataDir()),
            (std::vector<std::string>{"eviternity", "sunlust"}));
  ASSERT_TRUE(m.SetWarp("sunlust", "9"));
}

// With the owners folder unusable (a file or a dangling link in its place) no WAD can be locked:
// every writer refuses with the one text that names the WADs' lock file and what is wrong with
// its folder, never as if the WAD were gone, and writes nothing.
TEST_F(WADManagerTest, EveryWriterRefusesAloneWhenTheWADsLockFileCannotBeUsed) {
  const std::string owners = paths_.OwnersDir();
  struct Variant {
    const char* name;
    bool link;
    std::string fault;
  };
  const Variant variants[] = {{"a file", false, owners + " is a file, not a folder"},
                              {"a dangling link", true, owners + " is a link, not a folder"}};
  std::vector<Writer> writers = Writers(true);
  // A new version added over it: the catalog's commit.
  writers.push_back({"re-add", [this](Manager&, const std::string&) {
                       wads::Metadata md;
                       md.name = "sunlust";
                       md.files = {"sunlust.wad"};
                       return wads::play::wiring::Catalog(base::OSFileSystemPtr(), paths_)
                           .Commit(tmp_.Sub("staged"), "sunlust", md);
                     }});
  for (const Variant& v : variants) {
    for (const Writer& c : writers) {
      SCOPED_TRACE(std::string(v.name) + ", " + c.what);
      ASSERT_TRUE(fs_.RemoveAll(tmp_.Sub("data")));
      ASSERT_TRUE(fs_.RemoveAll(tmp_.Sub("config")));
      ASSERT_TRUE(fs_.RemoveAll(tmp_.Sub("staged")));
      Catalog("sunlust");
      if (v.link) {
        std::error_code err;
        std::filesystem::create_directory_symlink(tmp_.Sub("nowhere"), owners, err);
        if (err) GTEST_SKIP() << "no links here";
      } else {
        tmp_.Write("data/owners", "a file");
      }
      tmp_.Write("staged/sunlust.wad", "PWAD two");
      const auto before = testsupport::Tree(tmp_.path());
      auto st = c.change(*m_, m_->LoadConfig("sunlust").value());
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().Is(wads::ErrWADLock())) << st.error().Message();
      EXPECT_EQ(base::As<wads::NotInLibrary>(st.error()), nullptr) << st.error().Message();
      EXPECT_EQ(st.error().Message(), "No WAD can be changed until " + owners +
                                          " is a folder again: Wadwick keeps "
                                          "its lock file " +
                                          wads::WADsLockFile(paths_) + " there, and " + v.fault +
                                          "; nothing was changed.");
      EXPECT_EQ(testsupport::Tree(tmp_.path()), before);
    }
  }
}

}  // namespace
}  // namespace wadwick::wadmgr
