#include "launcher/steps.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/faultfs.h"
#include "base/path.h"
#include "testsupport/tempdir.h"

namespace wadwick::launcher {
namespace {

using base::FaultFS;

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  auto entries = base::OSFileSystem().ReadDir(dir);
  EXPECT_TRUE(entries) << dir;
  if (entries) {
    for (const auto& e : *entries) out.push_back(e.name);
  }
  return out;
}

TEST(TakeSnapshotTest, MissingReadableAndUnreadableFiles) {
  testsupport::TempDir tmp;
  std::string cfg = base::Join(tmp.path(), "dsda-doom.cfg");

  Snapshot none = TakeSnapshot(base::OSFileSystem(), cfg);
  EXPECT_FALSE(none.bytes);
  EXPECT_EQ(none.warning, "");
  EXPECT_TRUE(Names(tmp.path()).empty());

  tmp.Write("dsda-doom.cfg", "mouse_sensitivity_horiz 10\n");
  Snapshot snap = TakeSnapshot(base::OSFileSystem(), cfg);
  ASSERT_TRUE(snap.bytes);
  EXPECT_EQ(*snap.bytes, "mouse_sensitivity_horiz 10\n");
  EXPECT_EQ(snap.warning, "");
  EXPECT_EQ(tmp.Read("dsda-doom.cfg.wadwick-pre"), "mouse_sensitivity_horiz 10\n");

  FaultFS faulty(base::OSFileSystem());
  faulty.FailOn(FaultFS::Op::kReadFile, 1, base::Error::New("read dsda-doom.cfg: I/O error"));
  Snapshot bad = TakeSnapshot(faulty, cfg);
  EXPECT_FALSE(bad.bytes);
  EXPECT_EQ(bad.warning, "could not snapshot config for session diff: " + cfg +
                             ": read dsda-doom.cfg: I/O error");

  // A pre-launch copy that cannot be written costs nothing.
  faulty.FailOn(FaultFS::Op::kWriteFile, 1);
  Snapshot unwritten = TakeSnapshot(faulty, cfg);
  ASSERT_TRUE(unwritten.bytes);
  EXPECT_EQ(unwritten.warning, "");
}

TEST(BackupOnceTest, KeepsTheFirstContentsForever) {
  testsupport::TempDir tmp;
  std::string ini = base::Join(tmp.path(), "gzdoom_portable.ini");

  // Nothing to back up: the file is written, no backup appears.
  ASSERT_TRUE(WriteWithBackup(base::OSFileSystem(), ini, "rendered 1"));
  EXPECT_EQ(Names(tmp.path()), std::vector<std::string>{"gzdoom_portable.ini"});

  // The user's own file is kept once; later writes never touch that copy.
  tmp.Write("gzdoom_portable.ini", "user's own");
  ASSERT_TRUE(WriteWithBackup(base::OSFileSystem(), ini, "rendered 2"));
  ASSERT_TRUE(WriteWithBackup(base::OSFileSystem(), ini, "rendered 3"));
  EXPECT_EQ(tmp.Read("gzdoom_portable.ini"), "rendered 3");
  EXPECT_EQ(tmp.Read("gzdoom_portable.ini.wadwick-backup"), "user's own");
  EXPECT_EQ(Names(tmp.path()).size(), 2u);
}

// A backup that cannot be made, or whose absence cannot be established, stops the write: the
// user's file is still the only copy, so it must not be overwritten, and no partial backup may
// appear under the backup's name (it would stand for ever).
TEST(BackupOnceTest, FailuresLeaveTheUsersFileAndNoBackup) {
  struct Case {
    const char* name;
    std::function<void(FaultFS&)> arm;
    const char* want;
  } cases[] = {
      {"stat of the file",
       [](FaultFS& f) { f.FailOn(FaultFS::Op::kStat, 1, base::Error::New("stat: EIO")); },
       "stat: EIO"},
      {"stat of the backup",
       [](FaultFS& f) { f.FailOn(FaultFS::Op::kStat, 2, base::Error::New("stat: EIO")); },
       "stat: EIO"},
      {"read",
       [](FaultFS& f) { f.FailOn(FaultFS::Op::kReadFile, 1, base::Error::New("read: EIO")); },
       "read: EIO"},
      {"short write", [](FaultFS& f) { f.ShortWriteOn(1); }, "short write"},
      {"rename",
       [](FaultFS& f) { f.FailOn(FaultFS::Op::kRename, 1, base::Error::New("rename: ENOSPC")); },
       "rename: ENOSPC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir tmp;
    std::string ini = tmp.Write("gzdoom_portable.ini", "user's own");
    FaultFS faulty(base::OSFileSystem());
    c.arm(faulty);
    auto st = WriteWithBackup(faulty, ini, "rendered");
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().Message().find(c.want), std::string::npos) << st.error().Message();
    EXPECT_EQ(tmp.Read("gzdoom_portable.ini"), "user's own");
    EXPECT_EQ(Names(tmp.path()), std::vector<std::string>{"gzdoom_portable.ini"});
  }
}

TEST(CopyMissingSavesTest, CopiesOnlyMissingSaveFiles) {
  testsupport::TempDir tmp;
  std::string from = tmp.Sub("old"), to = tmp.Sub("new");
  tmp.Write("old/dsdasav0.dsg", "old 0");
  tmp.Write("old/DSDASAV1.DSG", "old 1");
  tmp.Write("old/dsdasav2.dsg", "old 2");
  tmp.Write("old/x.dsg/inner", "a folder, not a save");
  tmp.Write("old/notes.txt", "not a save");
  tmp.Write("old/dsg", "no extension");
  tmp.Write("new/dsdasav2.dsg", "current 2");

  std::vector<std::string> warnings;
  ASSERT_TRUE(CopyMissingSaves(base::OSFileSystem(), from, to, warnings));
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(Names(to), (std::vector<std::string>{"DSDASAV1.DSG", "dsdasav0.dsg", "dsdasav2.dsg"}));
  EXPECT_EQ(tmp.Read("new/dsdasav0.dsg"), "old 0");
  EXPECT_EQ(tmp.Read("new/DSDASAV1.DSG"), "old 1");
  EXPECT_EQ(tmp.Read("new/dsdasav2.dsg"), "current 2");

  // A folder that does not exist has nothing to give.
  ASSERT_TRUE(CopyMissingSaves(base::OSFileSystem(), tmp.Sub("absent"), to, warnings));
  EXPECT_TRUE(warnings.empty());
}

TEST(CopyMissingSavesTest, UnreadableSaveIsNamedAndWriteFailureStops) {
  testsupport::TempDir tmp;
  std::string from = tmp.Sub("old"), to = tmp.Sub("new");
  ASSERT_TRUE(base::OSFileSystem().MkdirAll(to, 0755));
  tmp.Write("old/a.dsg", "a");
  tmp.Write("old/b.dsg", "b");

  FaultFS unreadable(base::OSFileSystem());
  unreadable.FailOn(FaultFS::Op::kReadFile, 1, base::Error::New("read: EIO"));
  std::vector<std::string> warnings;
  auto copied = CopyMissingSaves(unreadable, from, to, warnings);
  ASSERT_TRUE(copied) << copied.error().Message();
  EXPECT_EQ(warnings,
            std::vector<std::string>{"could not migrate save " + base::Join(from, "a.dsg") + ": " +
                                     base::Join(from, "a.dsg") + ": read: EIO"});
  EXPECT_EQ(Names(to), std::vector<std::string>{"b.dsg"});

  testsupport::TempDir tmp2;
  tmp2.Write("old/a.dsg", "a");
  FaultFS unwritable(base::OSFileSystem());
  unwritable.FailOn(FaultFS::Op::kWriteFile, 1, base::Error::New("write: ENOSPC"));
  warnings.clear();
  auto st = CopyMissingSaves(unwritable, tmp2.Sub("old"), tmp2.Sub("new"), warnings);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "launcher: migrate save a.dsg: " + tmp2.Sub("new/a.dsg") + ": write: ENOSPC");
}

}  // namespace
}  // namespace wadwick::launcher
