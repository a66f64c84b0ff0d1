/*
 * Tests WriteFileAtomic, PendingFile, IsTempName and RemoveLeftovers on the real filesystem, with
 * a fresh temporary folder for each case. FaultFS wraps that filesystem to make chosen operations
 * fail or to count how often each is called. The tests check the target's contents and mode, and
 * use Others to catch any file left beside the target. They pin the order of WriteFileAtomic's
 * steps: a temporary file in the target's folder is written and flushed, renamed over the target,
 * and then the folder is flushed. A fault before the rename must leave the old contents; a
 * folder-flush fault comes after the new contents are already in place.
 */
#include "fsutil/fsutil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/faultfs.h"
#include "base/lockfile.h"
#include "base/path.h"
#include "testsupport/filemode.h"
#include "testsupport/marks.h"
#include "testsupport/tempdir.h"

namespace wadwick::fsutil {
namespace {

using base::FaultFS;

// Every entry of the folder except the target: any left-over temporary file shows up here.
std::vector<std::string> Others(const std::string& dir, const std::string& target) {
  std::vector<std::string> out;
  // Lists through a fresh OSFileSystem rather than the FaultFS under test, so a fault armed for
  // the code being tested cannot hide entries from this check or make the listing fail.
  auto entries = base::OSFileSystem().ReadDir(dir);
  EXPECT_TRUE(entries);
  for (const auto& e : *entries) {
    if (e.name != target) out.push_back(e.name);
  }
  return out;
}

base::FileMode ModeOf(const std::string& path) {
  auto st = base::OSFileSystem().Stat(path);
  EXPECT_TRUE(st) << path;
  // A failed stat is recorded against the path and gives 0, so the mode comparison that follows
  // fails instead of reading an absent value.
  return st ? st->mode : 0;
}

// The umask changes across cases, so the resulting mode must equal the requested one exactly. With
// umask 077 and mode 0644, a file created only under the umask would end up 0600, yet 0644 is
// expected.
TEST(WriteFileAtomicTest, ReplacesTargetWithExactModeUnderAnyUmask) {
  struct Case {
    mode_t umask;
    base::FileMode existing, mode;
  } cases[] = {
      {077, 0, 0644},    {022, 0, 0600},     {077, 0644, 0600},
      {022, 0600, 0644}, {0777, 0644, 0600}, {022, 0, 0755},
  };
  for (const auto& c : cases) {
    testsupport::TempDir tmp;
    std::string target = base::Join(tmp.path(), "config.toml");
    // An existing mode of 0 means there is no target beforehand. Otherwise the old file gets that
    // mode, and its longer contents would show any tail left behind by a write that did not
    // replace the file whole.
    if (c.existing != 0) {
      tmp.Write("config.toml", "old contents, longer than the new");
      ASSERT_EQ(::chmod(target.c_str(), c.existing), 0);
    }
    // The umask is process-wide, so it is restored straight after the call and before the ASSERT
    // below, which could return early.
    mode_t old = ::umask(c.umask);
    auto st = WriteFileAtomic(base::OSFileSystem(), target, "new", c.mode);
    ::umask(old);
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_EQ(tmp.Read("config.toml"), "new");
    EXPECT_EQ(ModeOf(target), testsupport::StatMode(c.mode)) << std::oct << "umask " << c.umask;
    // No temporary file may be left beside the target after a successful replace.
    EXPECT_TRUE(Others(tmp.path(), "config.toml").empty());
  }
}

TEST(WriteFileAtomicTest, FailureLeavesTargetAndNoTemporaryFile) {
  struct Case {
    const char* name;
    std::function<void(FaultFS&)> arm;
  } cases[] = {
      {"create", [](FaultFS& f) { f.FailOn(FaultFS::Op::kCreate); }},
      {"write", [](FaultFS& f) { f.FailOn(FaultFS::Op::kWrite); }},
      {"short write", [](FaultFS& f) { f.ShortWriteOn(1); }},
      // The flush comes before the rename: failing it must leave the old contents.
      {"sync", [](FaultFS& f) { f.FailOn(FaultFS::Op::kSync); }},
      {"close", [](FaultFS& f) { f.FailOn(FaultFS::Op::kClose); }},
      {"chmod", [](FaultFS& f) { f.FailOn(FaultFS::Op::kChmod); }},
      {"rename", [](FaultFS& f) { f.FailOn(FaultFS::Op::kRename); }},
  };
  // Each case arms exactly one fault on a fresh FaultFS. Whichever step fails, the call must fail,
  // the target must still read "old", and the temporary file must be gone.
  for (const auto& c : cases) {
    testsupport::TempDir tmp;
    std::string target = tmp.Write("state.json", "old");
    FaultFS fs(base::OSFileSystem());
    c.arm(fs);
    auto st = WriteFileAtomic(fs, target, "new contents", 0644);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(tmp.Read("state.json"), "old") << c.name;
    EXPECT_EQ(Others(tmp.path(), "state.json"), std::vector<std::string>{}) << c.name;
  }
}

// A write whose parent folder is missing must hand back the filesystem's own not-exist error, so
// IsNotExist still recognises it through any wrapping.
TEST(WriteFileAtomicTest, ErrorsAreTheFilesystemsOwn) {
  testsupport::TempDir tmp;
  auto st =
      WriteFileAtomic(base::OSFileSystem(), base::Join(tmp.path(), "missing", "f"), "x", 0644);
  ASSERT_FALSE(st);
  EXPECT_TRUE(base::IsNotExist(st.error()));
  // rfind at position 0 tests for a prefix: the message starts with the failing operation and the
  // temporary path, which is the target followed by ".tmp-".
  EXPECT_EQ(st.error().Message().rfind("open " + base::Join(tmp.path(), "missing", "f.tmp-"), 0),
            0u)
      << st.error().Message();
}

TEST(WriteFileAtomicTest, FlushesFileAndFolderAndRetriesTakenNames) {
  testsupport::TempDir tmp;
  std::string target = base::Join(tmp.path(), "config.toml");
  FaultFS fs(base::OSFileSystem());
  // The first create reports that the name already exists. Two creates in total show that
  // WriteFileAtomic picked another temporary name and tried again, and that the retry still
  // flushed the file once and the folder once.
  fs.FailOn(FaultFS::Op::kCreate, 1, base::Error::Wrap(base::ErrExist(), "taken"));
  ASSERT_TRUE(WriteFileAtomic(fs, target, "v", 0600));
  EXPECT_EQ(fs.Calls(FaultFS::Op::kCreate), 2);
  EXPECT_EQ(fs.Calls(FaultFS::Op::kSync), 1);
  EXPECT_EQ(fs.Calls(FaultFS::Op::kSyncDir), 1);
  EXPECT_EQ(tmp.Read("config.toml"), "v");
}

// The folder flush comes after the replace: the new contents are in place whatever it answers.
// A filesystem without folder flushes is no failure; any other flush failure is.
TEST(WriteFileAtomicTest, FolderFlushFailures) {
  struct Case {
    const char* name;
    base::Error err;
    bool ok;
  };
  // EINVAL and ENOTSUP are accepted as success. EIO, and an error carrying no errno at all, fail
  // the call. In every case the target already holds "new".
  const Case cases[] = {
      {"EINVAL", base::PathError("sync", "/d", EINVAL), true},
      {"ENOTSUP", base::PathError("sync", "/d", ENOTSUP), true},
      {"EIO", base::PathError("sync", "/d", EIO), false},
      {"no error number", base::Error::New("injected"), false},
  };
  for (const Case& c : cases) {
    testsupport::TempDir tmp;
    std::string target = tmp.Write("config.toml", "old");
    FaultFS fs(base::OSFileSystem());
    fs.FailOn(FaultFS::Op::kSyncDir, 1, c.err);
    auto st = WriteFileAtomic(fs, target, "new", 0600);
    EXPECT_EQ(st.has_value(), c.ok) << c.name;
    if (!st) {
      // The returned error must carry the injected one, so its message appears inside the message
      // the caller sees.
      EXPECT_NE(st.error().Message().find(c.err.Message()), std::string::npos) << c.name;
    }
    EXPECT_EQ(tmp.Read("config.toml"), "new") << c.name;
    EXPECT_TRUE(Others(tmp.path(), "config.toml").empty()) << c.name;
  }
}

TEST(PendingFileTest, TakesThePlaceOfTheTargetOnlyOnCommit) {
  testsupport::TempDir tmp;
  std::string target = tmp.Write("mod.wad", "old");
  {
    // Two writers of one target each get a file of their own; the last commit wins whole.
    auto first = PendingFile::Create(base::OSFileSystem(), target, 0644);
    auto second = PendingFile::Create(base::OSFileSystem(), target, 0644);
    ASSERT_TRUE(first && second);
    // Two pending files for the same target must not share a temporary path, or one writer would
    // overwrite the other's data.
    EXPECT_NE(first->temp_path(), second->temp_path());
    ASSERT_TRUE(first->file().Write("first"));
    ASSERT_TRUE(second->file().Write("second"));
    // Writing to a pending file leaves the target untouched; only Commit replaces it.
    EXPECT_EQ(tmp.Read("mod.wad"), "old");
    ASSERT_TRUE(first->Commit());
    EXPECT_EQ(tmp.Read("mod.wad"), "first");
    ASSERT_TRUE(second->Commit());
    EXPECT_EQ(tmp.Read("mod.wad"), "second");
  }
  // After both commits, neither temporary file is left behind.
  EXPECT_TRUE(Others(tmp.path(), "mod.wad").empty());

  // Dropped without a commit, or failing it, the temporary file goes and the target stays.
  {
    auto dropped = PendingFile::Create(base::OSFileSystem(), target, 0644);
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(dropped->file().Write("partial"));
  }
  FaultFS fs(base::OSFileSystem());
  // The only fault is on rename, so Create and Write go through and only Commit fails. The target
  // then keeps "second" from the earlier commit.
  fs.FailOn(FaultFS::Op::kRename);
  auto failing = PendingFile::Create(fs, target, 0644);
  ASSERT_TRUE(failing);
  ASSERT_TRUE(failing->file().Write("never"));
  EXPECT_FALSE(failing->Commit());
  EXPECT_EQ(tmp.Read("mod.wad"), "second");
  // The failed commit, and the pending file dropped above without a commit, both take their
  // temporary files with them.
  EXPECT_TRUE(Others(tmp.path(), "mod.wad").empty());
}

TEST(WriteFileAtomicTest, TakesTheLongestNamesTheFileSystemTakes) {
  testsupport::TempDir tmp;
  // Names up to the limit, in bytes: the temporary file beside them must fit too, and goes.
  std::vector<std::string> written;
  for (std::size_t len :
       {base::kMaxNameBytes - 21, base::kMaxNameBytes - 20, base::kMaxNameBytes}) {
    // len - 4 copies of 'n' plus ".wad" makes a name of exactly len bytes.
    const std::string name = std::string(len - 4, 'n') + ".wad";
    auto st = WriteFileAtomic(base::OSFileSystem(), base::Join(tmp.path(), name), "data", 0644);
    ASSERT_TRUE(st) << len << ": " << st.error().Message();
    EXPECT_EQ(tmp.Read(name), "data");
    written.push_back(name);
  }
  // An empty target excludes nothing, so this lists every entry. Comparing the sorted lists shows
  // that only the three targets remain.
  std::vector<std::string> left = Others(tmp.path(), "");
  std::sort(left.begin(), left.end());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(left, written);

  // A maximal name with no extension must still give a temporary file whose name IsTempName
  // recognises.
  auto pending = PendingFile::Create(
      base::OSFileSystem(), base::Join(tmp.path(), std::string(base::kMaxNameBytes, 'n')), 0644);
  ASSERT_TRUE(pending) << pending.error().Message();
  EXPECT_TRUE(IsTempName(base::Base(pending->temp_path()))) << pending->temp_path();
}

}  // namespace
}  // namespace wadwick::fsutil

namespace wadwick::fsutil {
namespace {

TEST(IsTempNameTest, KnowsTheNamesOfUnfinishedWrites) {
  testsupport::TempDir tmp;
  auto temp = PendingFile::Create(base::OSFileSystem(), tmp.Sub("bar.wad"), 0600);
  ASSERT_TRUE(temp);
  // A name that PendingFile itself made must be recognised as temporary.
  EXPECT_TRUE(IsTempName(base::Base(temp->temp_path()))) << temp->temp_path();
  // Near misses must be rejected: a plain name, the bare ".tmp-" suffix, a short suffix, nothing
  // before ".tmp-", the suffix not at the end, and upper-case hex.
  for (const std::string name :
       {"bar.wad", "bar.tmp", "bar.wad.tmp-", "bar.wad.tmp-12a", ".tmp-0123456789abcdef",
        "bar.tmp-0123456789abcdef.wad", "bar.wad.tmp-0123456789ABCDEF"}) {
    EXPECT_FALSE(IsTempName(name)) << name;
  }
}

TEST(RemoveLeftoversTest, TakesOnlyWhatNoRunningProcessUses) {
  testsupport::TempDir tmp, home;
  // Makers are told only by a process that has an owners folder.
  testsupport::PrivateMarks marks(home.path());
  // This process's write under way; a write of a copy made before names carried marks (its
  // maker unknown), at the top and in a folder; the files themselves.
  const std::string own = "state.json.tmp-" + base::OwnedRandomPart();
  const std::string unknown = "config.toml.tmp-fffffffe0123abcd";
  for (const std::string& rel :
       std::vector<std::string>{own, unknown, "state.json", "sessions/gd.toml.tmp-fffffffe4567cdef",
                                "sessions/gd.toml"}) {
    tmp.Write(rel, "x");
  }
  const auto now = std::chrono::system_clock::now();
  // later is an hour past kUnmarkedLeftoverAge, so by then a leftover without marks counts as old
  // enough to remove.
  const auto later = now + kUnmarkedLeftoverAge + std::chrono::hours(1);
  auto sweep = [&](bool recursive, std::chrono::system_clock::time_point at) {
    // IsTempName is passed in as the test of which names count as temporary. Every sweep must
    // report no problems.
    auto problems = RemoveLeftovers(base::OSFileSystem(), tmp.path(), recursive, IsTempName, at);
    EXPECT_EQ(problems, std::vector<std::string>{});
  };

  sweep(true, now);  // nothing is old enough yet
  EXPECT_EQ(testsupport::Names(tmp.path()),
            (std::vector<std::string>{unknown, "sessions", "state.json", own}));
  EXPECT_EQ(testsupport::Names(tmp.Sub("sessions")).size(), 2u);

  // A non-recursive sweep at later takes only the unmarked leftover at the top. The one inside
  // sessions stays, and own stays because its maker, this process, is still running.
  sweep(false, later);
  EXPECT_EQ(testsupport::Names(tmp.path()),
            (std::vector<std::string>{"sessions", "state.json", own}));
  EXPECT_EQ(testsupport::Names(tmp.Sub("sessions")).size(), 2u);

  // A recursive sweep also reaches sessions. own is still kept, since this process is still
  // running.
  sweep(true, later);
  EXPECT_EQ(testsupport::Names(tmp.Sub("sessions")), std::vector<std::string>{"gd.toml"});
  EXPECT_EQ(testsupport::Names(tmp.path()),
            (std::vector<std::string>{"sessions", "state.json", own}));

  // A folder that is not there is nothing to do.
  EXPECT_EQ(RemoveLeftovers(base::OSFileSystem(), tmp.Sub("none"), true, IsTempName, later),
            std::vector<std::string>{});
}

}  // namespace
}  // namespace wadwick::fsutil
