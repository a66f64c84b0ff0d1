#include "migrate/migrate.h"

#include <gtest/gtest.h>

#include "base/faultfs.h"
#include "base/path.h"
#include "testsupport/tempdir.h"

namespace wadwick::migrate {
namespace {

struct Record {
  int version = 0;
  std::string trail;  // one letter per step that ran
};

Chain<Record>::Step To(int version, char mark) {
  return [version, mark](Record r) -> base::Result<Record> {
    r.version = version;
    r.trail += mark;
    return r;
  };
}

Chain<Record> NewChain() {
  Chain<Record> c(3, [](const Record& r) { return r.version; });
  c.Add(0, To(1, 'a')).Add(1, To(2, 'b')).Add(2, To(3, 'c'));
  return c;
}

TEST(ChainTest, Apply) {
  struct Case {
    int version;
    std::function<void(Chain<Record>&)> change;
    std::string want_trail;  // when it succeeds
    bool want_migrated;
    std::string want_error;  // empty: success
  } cases[] = {
      {3, nullptr, "", false, ""},
      {1, nullptr, "bc", true, ""},
      {0, nullptr, "abc", true, ""},
      // A step may jump several versions.
      {0, [](Chain<Record>& c) { c.Add(0, To(3, 'z')); }, "z", true, ""},
      {4, nullptr, "", false,
       "file schema version is newer than this Wadwick build: got 4, supported up to 3"},
      {-1, nullptr, "", false, "migrate: no step from version -1"},
      {1,
       [](Chain<Record>& c) {
         c = Chain<Record>(3, [](const Record& r) { return r.version; });
         c.Add(1, To(2, 'b'));
       },
       "", false, "migrate: no step from version 2"},
      {1, [](Chain<Record>& c) { c.Add(2, [](Record r) -> base::Result<Record> { return r; }); },
       "", false, "migrate: step from 2 did not advance version"},
      {2, [](Chain<Record>& c) { c.Add(2, To(1, 'x')); }, "", false,
       "migrate: step from 2 did not advance version"},
      {0,
       [](Chain<Record>& c) {
         c.Add(1, [](Record) -> base::Result<Record> {
           return base::Fail(base::Error::New("bad engines map"));
         });
       },
       "", false, "migrate 1->2: bad engines map"},
  };
  for (const auto& c : cases) {
    Chain<Record> chain = NewChain();
    if (c.change) c.change(chain);
    auto got = chain.Apply(Record{c.version, ""});
    if (!c.want_error.empty()) {
      ASSERT_FALSE(got) << c.want_error;
      EXPECT_EQ(got.error().Message(), c.want_error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->first.trail, c.want_trail) << c.version;
    EXPECT_EQ(got->first.version, 3);
    EXPECT_EQ(got->second, c.want_migrated) << c.version;
  }
}

TEST(ChainTest, FutureVersionAndStepErrorsKeepTheirIdentity) {
  Chain<Record> chain = NewChain();
  EXPECT_EQ(chain.Current(), 3);
  auto got = chain.Apply(Record{9, ""});
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrFutureVersion()));

  static const base::Error kBad = base::Error::New("bad");
  chain.Add(0, [](Record) -> base::Result<Record> { return base::Fail(kBad); });
  got = chain.Apply(Record{0, ""});
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(kBad));
}

TEST(BackupTest, WrittenOnceWithTheRawBytes) {
  testsupport::TempDir tmp;
  std::string path = base::Join(tmp.path(), "state.json");
  EXPECT_EQ(BackupName(path, 1), path + ".bak.1");

  auto first = WriteBackup(base::OSFileSystem(), path, "{\"schema_version\":1}\n", 1);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(*first, std::make_pair(path + ".bak.1", true));
  auto second = WriteBackup(base::OSFileSystem(), path, "other", 1);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, std::make_pair(path + ".bak.1", false));
  EXPECT_EQ(tmp.Read("state.json.bak.1"), "{\"schema_version\":1}\n");

  // Another old version gets its own backup; a missing folder is created.
  std::string nested = base::Join(tmp.path(), "sub", "dir", "state.json");
  auto other = WriteBackup(base::OSFileSystem(), nested, "v0", 0);
  ASSERT_TRUE(other) << other.error().Message();
  EXPECT_EQ(tmp.Read("sub/dir/state.json.bak.0"), "v0");
}

// A backup is whole or absent: a write that fails (or is cut short) at any step leaves no backup
// and no temporary file, and the next migration writes it whole.
TEST(BackupTest, Failures) {
  struct Case {
    base::FaultFS::Op op;
    std::string want_prefix;
  } cases[] = {
      {base::FaultFS::Op::kStat, "migrate.WriteBackup: stat "},
      {base::FaultFS::Op::kMkdir, "migrate.WriteBackup: mkdir "},
      {base::FaultFS::Op::kCreate, "migrate.WriteBackup: write "},
      {base::FaultFS::Op::kWrite, "migrate.WriteBackup: write "},
      {base::FaultFS::Op::kSync, "migrate.WriteBackup: write "},
      {base::FaultFS::Op::kRename, "migrate.WriteBackup: write "},
  };
  for (const auto& c : cases) {
    testsupport::TempDir tmp;
    std::string path = base::Join(tmp.path(), "state.json");
    base::FaultFS fs(base::OSFileSystem());
    fs.FailOn(c.op, 1, base::Error::New("disk on fire"));
    auto got = WriteBackup(fs, path, "raw", 2);
    ASSERT_FALSE(got) << c.want_prefix;
    const std::string backup = path + ".bak.2";
    const std::string& msg = got.error().Message();
    if (c.op == base::FaultFS::Op::kStat || c.op == base::FaultFS::Op::kMkdir) {
      std::string where = c.op == base::FaultFS::Op::kMkdir ? tmp.path() : backup;
      EXPECT_EQ(msg, c.want_prefix + where + ": " + where + ": disk on fire");
    } else {
      EXPECT_EQ(msg.rfind(c.want_prefix + backup + ": ", 0), 0u) << msg;
      EXPECT_NE(msg.find("disk on fire"), std::string::npos) << msg;
    }
    auto left = base::OSFileSystem().ReadDir(tmp.path());
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->empty()) << left->front().name;

    auto again = WriteBackup(base::OSFileSystem(), path, "raw", 2);
    ASSERT_TRUE(again) << again.error().Message();
    EXPECT_EQ(tmp.Read("state.json.bak.2"), "raw");
  }
}

// An empty backup is what an earlier build left when it was cut short between making the file
// and writing it: it holds nothing of the older file, which it now gets. Any other backup stays.
TEST(BackupTest, AnEmptyBackupOfAnEarlierBuildIsWrittenWhole) {
  testsupport::TempDir tmp;
  const std::string path = base::Join(tmp.path(), "state.json");
  tmp.Write("state.json.bak.1", "");
  auto got = WriteBackup(base::OSFileSystem(), path, "{}", 1);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(got->second);
  EXPECT_EQ(tmp.Read("state.json.bak.1"), "{}");

  // An empty file backed up is kept empty, once.
  tmp.Write("state.json.bak.0", "");
  got = WriteBackup(base::OSFileSystem(), path, "", 0);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->second);
}

}  // namespace
}  // namespace wadwick::migrate
