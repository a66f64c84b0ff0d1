#include "iwads/iwads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/faultfs.h"
#include "base/io.h"
#include "base/lockfile.h"
#include "base/path.h"
#include "base/strfmt.h"
#include "engines/common/digest.h"
#include "sys/exec.h"
#include "testsupport/env.h"
#include "testsupport/marks.h"
#include "testsupport/tempdir.h"

namespace wadwick::iwads {
namespace {

using engines::common::SHA256Hex;
using testsupport::TempDir;
namespace fs = std::filesystem;

TEST(CanonicalName, BaseNameWithoutExtensionInUpperCase) {
  struct Case {
    const char* file;
    const char* want;
  } cases[] = {
      {"doom2.wad", "DOOM2"},
      {"freedoom1.WAD", "FREEDOOM1"},
      {"tnt", "TNT"},
      {".wad", ".WAD"},
      {"my.doom.wad", "MY.DOOM"},
      {"heretic.", "HERETIC"},
      {"\xc3\xa9pique.wad", "\xc3\x89PIQUE"},
  };
  for (const auto& c : cases) EXPECT_EQ(CanonicalName(c.file), c.want) << c.file;
}

class ManagerTest : public ::testing::Test {
 protected:
  std::string IWADsDir() const { return tmp_.Sub("data/iwads"); }
  std::string StateFile() const { return base::Join(tmp_.path(), "data", "state.json"); }
  Manager Over(std::shared_ptr<base::FileSystem> fs) const {
    return New(std::move(fs), IWADsDir(), StateFile());
  }
  // A file the user picks, outside the IWAD folder.
  std::string Pick(const std::string& name, const std::string& data) const {
    return tmp_.Write("picked/" + name, data);
  }
  std::vector<IWADEntry> Listed() const {
    auto list = store_.List();
    EXPECT_TRUE(list) << list.error().Message();
    return list ? *list : std::vector<IWADEntry>{};
  }
  // The names in the IWAD folder, temporary files included.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    auto entries = base::OSFileSystem().ReadDir(IWADsDir());
    if (entries) {
      for (const auto& e : *entries) names.push_back(e.name);
    }
    return names;
  }

  TempDir tmp_;
  Manager store_ = Over(base::OSFileSystemPtr());
};

// Debian's freedoom package; the suite name gives the test the label real-iwad.
TEST(RealIWADStore, ImportsDebiansFreedoom2WithItsDigest) {
#ifdef _WIN32
  GTEST_SKIP() << "needs Debian's freedoom package, which is Linux-only";
#endif
  const std::string source = "/usr/share/games/doom/freedoom2.wad";
  if (!std::filesystem::exists(source)) {
    GTEST_SKIP() << source << " is missing: install Debian's freedoom package to run this test";
  }
  TempDir tmp;
  Manager store = New(base::OSFileSystemPtr(), tmp.Sub("iwads"), tmp.path() + "/state.json");
  auto original = base::OSFileSystem().ReadFile(source);
  ASSERT_TRUE(original);

  auto entry = store.Import(source);
  ASSERT_TRUE(entry) << entry.error().Message();
  EXPECT_EQ(*entry, (IWADEntry{"FREEDOOM2", "freedoom2.wad", SHA256Hex(*original)}));
  auto copied = base::OSFileSystem().ReadFile(tmp.path() + "/iwads/freedoom2.wad");
  ASSERT_TRUE(copied);
  EXPECT_TRUE(*copied == *original);
  auto found = store.FindPath("freedoom2");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, base::Join(tmp.path(), "iwads", "freedoom2.wad"));
}

TEST_F(ManagerTest, ImportRegistersUpperCaseNamesAndReplacesInPlace) {
  auto doom2 = store_.Import(Pick("doom2.wad", "IWAD first"));
  ASSERT_TRUE(doom2) << doom2.error().Message();
  EXPECT_EQ(*doom2, (IWADEntry{"DOOM2", "doom2.wad", SHA256Hex("IWAD first")}));
  ASSERT_TRUE(store_.Import(Pick("tnt.wad", "IWAD tnt")));

  // The same name in other letters replaces the registration where it stands; the earlier file
  // stays in the folder, unregistered.
  auto upper = store_.Import(tmp_.Write("elsewhere/DOOM2.WAD", "IWAD second"));
  ASSERT_TRUE(upper) << upper.error().Message();
  EXPECT_EQ(Listed(), (std::vector<IWADEntry>{{"DOOM2", "DOOM2.WAD", SHA256Hex("IWAD second")},
                                              {"TNT", "tnt.wad", SHA256Hex("IWAD tnt")}}));
#ifdef _WIN32
  // Windows names files case-blind: the new file took the old one's place.
  EXPECT_EQ(Files(), (std::vector<std::string>{"doom2.wad", "tnt.wad"}));
  EXPECT_EQ(tmp_.Read("data/iwads/DOOM2.WAD"), "IWAD second");
#else
  EXPECT_EQ(Files(), (std::vector<std::string>{"DOOM2.WAD", "doom2.wad", "tnt.wad"}));
#endif

  // A file of the same name replaces the one in the folder.
  ASSERT_TRUE(store_.Import(Pick("tnt.wad", "IWAD tnt v2")));
  EXPECT_EQ(tmp_.Read("data/iwads/tnt.wad"), "IWAD tnt v2");
  EXPECT_EQ(Listed()[1], (IWADEntry{"TNT", "tnt.wad", SHA256Hex("IWAD tnt v2")}));
}

TEST_F(ManagerTest, ImportOfTheRegisteredFileItselfLeavesItIntact) {
  ASSERT_TRUE(store_.Import(Pick("doom2.wad", "IWAD contents")));
  const std::string in_folder = base::Join(IWADsDir(), "doom2.wad");
  auto before = base::OSFileSystem().Stat(in_folder);
  ASSERT_TRUE(before);

  // The file by its own path, by another spelling of it and through a second hard link.
  std::string linked = tmp_.Sub("links/doom2.wad");
  std::filesystem::create_hard_link(in_folder, linked);
  for (const std::string& source : {in_folder, IWADsDir() + "/./doom2.wad",
                                    tmp_.path() + "/data/../data/iwads/doom2.wad", linked}) {
    SCOPED_TRACE(source);
    auto entry = store_.Import(source);
    ASSERT_TRUE(entry) << entry.error().Message();
    EXPECT_EQ(*entry, (IWADEntry{"DOOM2", "doom2.wad", SHA256Hex("IWAD contents")}));
    EXPECT_EQ(tmp_.Read("data/iwads/doom2.wad"), "IWAD contents");
    // Not even copied over itself: the very file stays.
    auto after = base::OSFileSystem().Stat(in_folder);
    ASSERT_TRUE(after);
    EXPECT_TRUE(base::SameFile(*before, *after));
  }
  EXPECT_EQ(Listed().size(), 1u);
  EXPECT_EQ(Files(), std::vector<std::string>{"doom2.wad"});
}

TEST_F(ManagerTest, FailedReimportKeepsTheOldFileAndRecord) {
  using Op = base::FaultFS::Op;
  ASSERT_TRUE(store_.Import(Pick("doom2.wad", "IWAD original")));
  const std::string replacement = Pick("doom2.wad", std::string(1 << 20, 'x'));
  const std::vector<IWADEntry> registered = {{"DOOM2", "doom2.wad", SHA256Hex("IWAD original")}};

  struct Case {
    const char* name;
    std::function<void(base::FaultFS&)> arm;
    const char* error = "injected fault";
  } cases[] = {
      {"write", [](base::FaultFS& f) { f.FailOn(Op::kWrite); }},
      {"short write", [](base::FaultFS& f) { f.ShortWriteOn(2); }, "short write"},
      {"sync", [](base::FaultFS& f) { f.FailOn(Op::kSync); }},
      {"close", [](base::FaultFS& f) { f.FailOn(Op::kClose); }},
      {"import note", [](base::FaultFS& f) { f.FailOn(Op::kRename); }},
      {"rename", [](base::FaultFS& f) { f.FailOn(Op::kRename, 2); }},
      {"temporary file", [](base::FaultFS& f) { f.FailOn(Op::kCreate); }},
      {"open source", [](base::FaultFS& f) { f.FailOn(Op::kOpen); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto faulty = std::make_shared<base::FaultFS>(base::OSFileSystem());
    c.arm(*faulty);
    auto got = Over(faulty).Import(replacement);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().Message().find(c.error), std::string::npos) << got.error().Message();
    EXPECT_EQ(tmp_.Read("data/iwads/doom2.wad"), "IWAD original");
    EXPECT_EQ(Listed(), registered);
    EXPECT_EQ(Files(), std::vector<std::string>{"doom2.wad"});
  }
}

TEST_F(ManagerTest, ListAndFindPath) {
  // No state.json yet: nothing registered, and nothing written.
  EXPECT_TRUE(Listed().empty());
  auto none = store_.FindPath("DOOM2");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->found);
  EXPECT_EQ(none->path, "");
  EXPECT_FALSE(std::filesystem::exists(StateFile()));

  ASSERT_TRUE(store_.Import(Pick("plutonia.wad", "IWAD p")));
  ASSERT_TRUE(store_.Import(Pick("doom2.wad", "IWAD d")));
  EXPECT_EQ(Listed(), (std::vector<IWADEntry>{{"PLUTONIA", "plutonia.wad", SHA256Hex("IWAD p")},
                                              {"DOOM2", "doom2.wad", SHA256Hex("IWAD d")}}));
  // Found without regard to case, and without looking at the disk.
  ASSERT_TRUE(std::filesystem::remove(base::Join(IWADsDir(), "doom2.wad")));
  auto found = store_.FindPath("Doom2");
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->found);
  EXPECT_EQ(found->path, base::Join(IWADsDir(), "doom2.wad"));

  // A state.json that cannot be read fails both, with the state loader's error.
  tmp_.Write("data/state.json", "{not json");
  auto list = store_.List();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().Message().rfind("state.Load " + StateFile() + ": ", 0), 0u)
      << list.error().Message();
  EXPECT_FALSE(store_.FindPath("DOOM2"));
}

TEST_F(ManagerTest, FindPathRefusesARegisteredNameThatLeavesTheFolder) {
  tmp_.Write("data/state.json",
             R"({"schema_version":2,"engines":{},"wads":[],)"
             R"("iwads":[{"name":"DOOM2","filename":"../state.json","sha256":""}]})");
  auto found = store_.FindPath("DOOM2");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().Message(), "iwads: \"../state.json\" is not a plain file name");
  // Removing it drops only the registration; the file it names is not touched.
  ASSERT_TRUE(store_.Remove("doom2"));
  EXPECT_TRUE(Listed().empty());
  EXPECT_TRUE(std::filesystem::exists(StateFile()));
}

TEST_F(ManagerTest, RemoveWithAndWithoutTheFile) {
  for (bool file_gone : {false, true}) {
    SCOPED_TRACE(file_gone ? "file already gone" : "file present");
    ASSERT_TRUE(store_.Import(Pick("doom2.wad", "IWAD d")));
    ASSERT_TRUE(store_.Import(Pick("tnt.wad", "IWAD t")));
    if (file_gone) {
      ASSERT_TRUE(std::filesystem::remove(base::Join(IWADsDir(), "doom2.wad")));
    }

    ASSERT_TRUE(store_.Remove("doom2"));
    EXPECT_EQ(Listed(), (std::vector<IWADEntry>{{"TNT", "tnt.wad", SHA256Hex("IWAD t")}}));
    EXPECT_EQ(Files(), std::vector<std::string>{"tnt.wad"});
    ASSERT_TRUE(store_.Remove("TNT"));
  }
}

TEST_F(ManagerTest, RemoveFailuresChangeNothing) {
  ASSERT_TRUE(store_.Import(Pick("doom2.wad", "IWAD d")));
  auto before = base::OSFileSystem().ReadFile(StateFile());
  ASSERT_TRUE(before);

  auto unknown = store_.Remove("doom3");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "iwads.Remove: doom3 not registered");

  // A file that exists but cannot be deleted keeps its registration.
  auto faulty = std::make_shared<base::FaultFS>(base::OSFileSystem());
  faulty->FailOn(base::FaultFS::Op::kRemove);
  auto failed = Over(faulty).Remove("DOOM2");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), base::Join(IWADsDir(), "doom2.wad") + ": injected fault");

  EXPECT_EQ(tmp_.Read("data/state.json"), *before);
  EXPECT_EQ(Files(), std::vector<std::string>{"doom2.wad"});
}

TEST_F(ManagerTest, RecoverInterruptedFinishesImportsThatEndedProcessesCutShort) {
  testsupport::PrivateMarks marks(tmp_.Sub("data-home"));
  ASSERT_FALSE(base::OwnersDir().empty());
  // "fffffffe" marks a process that ended (its lock file is left, held by nobody); "fffffffd"
  // one that cannot be told (no lock file: another copy's, or one forgotten since).
  ASSERT_TRUE(
      base::OSFileSystem().WriteFile(base::Join(base::OwnersDir(), "fffffffe.lock"), "", 0600));
  const std::string ended = "fffffffe12345678", unknown = "fffffffd12345678";
  const std::string original = "IWAD original", replaced = "IWAD replaced";
  const std::string iwads = "data/iwads/";
  // The note an import leaves between replacing the file and registering it.
  auto note_name = [](const std::string& file, const std::string& mark) {
    return "." + file + ".import-" + mark;
  };
  auto note = [&](const std::string& file, const std::string& data, const std::string& mark) {
    return tmp_.Write(iwads + note_name(file, mark), SHA256Hex(data));
  };
  auto age = [](const std::string& path, std::chrono::hours by) {
    fs::last_write_time(path, fs::last_write_time(path) - by);
  };
  const std::vector<IWADEntry> kept = {{"DOOM2", "doom2.wad", SHA256Hex(original)}};
  const std::vector<IWADEntry> mended = {{"DOOM2", "doom2.wad", SHA256Hex(replaced)}};
  struct Case {
    const char* name;
    std::function<void()> cut;
    std::vector<IWADEntry> want;
    std::vector<std::string> files;
    std::vector<std::string> problems;
  } cases[] = {
      {"killed after the file was replaced",
       [&] {
         tmp_.Write(iwads + "doom2.wad", replaced);
         note("doom2.wad", replaced, ended);
       },
       mended,
       {"doom2.wad"},
       {}},
      {"killed before the file was replaced",
       [&] { note("doom2.wad", replaced, ended); },
       kept,
       {"doom2.wad"},
       {}},
      {"a first import killed after its file was in place",
       [&] {
         tmp_.Write(iwads + "tnt.wad", replaced);
         note("tnt.wad", replaced, ended);
       },
       {{"DOOM2", "doom2.wad", SHA256Hex(original)}, {"TNT", "tnt.wad", SHA256Hex(replaced)}},
       {"doom2.wad", "tnt.wad"},
       {}},
      // An import whose maker cannot be told may still be running in another copy: its note
      // stays until it is old enough to be a leftover.
      {"an unknown maker's recent note",
       [&] {
         tmp_.Write(iwads + "doom2.wad", replaced);
         note("doom2.wad", replaced, unknown);
       },
       kept,
       {note_name("doom2.wad", unknown), "doom2.wad"},
       {}},
      {"an unknown maker's note of two days ago",
       [&] {
         tmp_.Write(iwads + "doom2.wad", replaced);
         age(note("doom2.wad", replaced, unknown), std::chrono::hours(48));
       },
       mended,
       {"doom2.wad"},
       {}},
      // The atomic write of a note first writes it under a temporary name: no note yet, whose
      // part-written contents are never read, whoever made it.
      {"a note being written",
       [&] {
         tmp_.Write(iwads + "doom2.wad", replaced);
         tmp_.Write(iwads + note_name("doom2.wad", ended) + ".tmp-" + ended, SHA256Hex(replaced));
       },
       kept,
       {note_name("doom2.wad", ended) + ".tmp-" + ended, "doom2.wad"},
       {}},
      {"a note that holds no digest",
       [&] { tmp_.Write(iwads + note_name("doom2.wad", ended), ""); },
       kept,
       {"doom2.wad"},
       {"IWAD doom2.wad: the import note " +
        base::QuotePath(tmp_.Sub(iwads + note_name("doom2.wad", ended))) +
        " holds no digest; it was removed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(base::OSFileSystem().RemoveAll(tmp_.Sub("data")));
    ASSERT_TRUE(store_.Import(Pick("doom2.wad", original)));
    c.cut();
    EXPECT_EQ(store_.RecoverInterrupted(), c.problems);
    EXPECT_EQ(Listed(), c.want);
    std::vector<std::string> files = Files();
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, c.files);
  }

  // An import that a running process is making is its own; a registration whose file is gone
  // is reported.
  ASSERT_TRUE(base::OSFileSystem().RemoveAll(tmp_.Sub("data")));
  ASSERT_TRUE(store_.Import(Pick("doom2.wad", original)));
  ASSERT_TRUE(store_.Import(Pick("tnt.wad", original)));
  const std::string running = "." + std::string("doom2.wad.import-") + base::OwnedRandomPart();
  tmp_.Write(iwads + running, SHA256Hex(replaced));
  tmp_.Write(iwads + "doom2.wad", replaced);
  ASSERT_TRUE(base::OSFileSystem().Remove(tmp_.Sub(iwads + "tnt.wad")));
  EXPECT_EQ(store_.RecoverInterrupted(),
            std::vector<std::string>{"IWAD TNT: its file " +
                                     base::QuotePath(tmp_.Sub(iwads + "tnt.wad")) + " is missing"});
  EXPECT_EQ(Files(), (std::vector<std::string>{running, "doom2.wad"}));
  EXPECT_EQ(Listed()[0].sha256, SHA256Hex(original));
}

// The registrations whose file is gone, in their order, each with where its file belongs; a
// file that is there, a look that fails and a name that cannot lie in the folder are not.
TEST_F(ManagerTest, MissingFilesAreTheRegistrationsSeenWithoutTheirFile) {
  tmp_.Write("data/iwads/doom2.wad", "IWAD");
  const std::vector<IWADEntry> entries = {{"TNT", "tnt.wad", ""},
                                          {"DOOM2", "doom2.wad", ""},
                                          {"EVIL", "../doom2.wad", ""},
                                          {"PLUTONIA", "plutonia.wad", ""},
                                          {"HERETIC", "heretic.wad", ""}};
  base::FaultFS faults(base::OSFileSystem());
  faults.FailPath(base::FaultFS::Op::kStat, base::Join(IWADsDir(), "heretic.wad"));
  EXPECT_EQ(MissingFiles(faults, IWADsDir(), entries),
            (std::vector<MissingFile>{{"TNT", base::Join(IWADsDir(), "tnt.wad")},
                                      {"PLUTONIA", base::Join(IWADsDir(), "plutonia.wad")}}));
  // The file back, nothing is missing; without the folder, every file is.
  tmp_.Write("data/iwads/tnt.wad", "IWAD");
  tmp_.Write("data/iwads/plutonia.wad", "IWAD");
  EXPECT_EQ(MissingFiles(faults, IWADsDir(), entries), std::vector<MissingFile>{});
  ASSERT_TRUE(base::OSFileSystem().RemoveAll(IWADsDir()));
  EXPECT_EQ(MissingFiles(base::OSFileSystem(), IWADsDir(), {entries[0], entries[1]}),
            (std::vector<MissingFile>{{"TNT", base::Join(IWADsDir(), "tnt.wad")},
                                      {"DOOM2", base::Join(IWADsDir(), "doom2.wad")}}));
}

// Two copies of the program that share the library but were given different temporary folders:
// one imports one IWAD over and over, the other runs the start-up clean-up meanwhile, which must
// take none of the imports under way for an interrupted one.
TEST(ImportsBesideCleanUpTest, EveryConfirmedImportIsRegisteredWithItsFilesDigest) {
  TempDir tmp;
  const std::string folder = tmp.Sub("library");
  fs::create_directories(folder);
  testsupport::ScopedEnv data_home("XDG_DATA_HOME", tmp.Sub("data-home"));
  struct Copy {
    std::vector<std::string> argv;
    std::string temp;
    base::StringWriter out, err;
    std::unique_ptr<sys::Process> process;
  };
  Copy copies[2];
  copies[0].argv = {testsupport::ToolPath("iwad_child"), "clean", folder};
  copies[0].temp = tmp.Sub("tmp-clean");
  copies[1].argv = {testsupport::ToolPath("iwad_child"), "import", folder, "3000"};
  copies[1].temp = tmp.Sub("tmp-import");
  sys::OSExec exec;
  for (Copy& c : copies) {
    fs::create_directories(c.temp);
    testsupport::ScopedEnv temp(testsupport::kTempDirEnv, c.temp);
    auto spawned = exec.Spawn(base::Background(), c.argv, c.out, c.err);
    ASSERT_TRUE(spawned) << spawned.error().Message();
    c.process = std::move(*spawned);
  }
  for (Copy& c : copies) {
    auto st = c.process->Wait();
    EXPECT_TRUE(st) << c.argv[1] << ": " << st.error().Message() << "\n" << c.err.Contents();
  }

  int imports = 0, failed = -1, wrong = -1;
  ASSERT_EQ(std::sscanf(copies[1].out.Contents().c_str(), "imports %d failed %d wrong %d", &imports,
                        &failed, &wrong),
            3)
      << copies[1].out.Contents() << copies[1].err.Contents();
  EXPECT_GT(imports, 0);
  EXPECT_EQ(failed, 0) << copies[1].err.Contents();
  EXPECT_EQ(wrong, 0) << copies[1].err.Contents();
  // And at the end the file and its registration agree.
  Manager store = New(base::OSFileSystemPtr(), base::Join(folder, "data", "iwads"),
                      base::Join(folder, "data", "state.json"));
  auto list = store.List();
  ASSERT_TRUE(list && list->size() == 1u);
  auto data = base::OSFileSystem().ReadFile(base::Join(folder, "data", "iwads", "doom2.wad"));
  ASSERT_TRUE(data);
  EXPECT_EQ((*list)[0].sha256, SHA256Hex(*data));
  std::printf("%s%s", copies[1].out.Contents().c_str(), copies[0].out.Contents().c_str());
}

}  // namespace
}  // namespace wadwick::iwads
