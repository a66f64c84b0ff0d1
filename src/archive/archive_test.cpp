/*
 * Tests the archive layer: the guard that maps entry names into a destination, ZIP and tar
 * extraction with its limits and error texts, listing, lifting a lone subfolder, and installing
 * through a staging folder. Archives are built in memory with libarchive's writer through
 * testsupport::MakeArchive and extracted into TempDir folders. Each result is compared as a Tree
 * map of relative path to contents. base::FaultFS wraps the real file system to make a chosen
 * close or rename fail, so the tests can check what is left behind. Expected permission bits
 * assume the umask(022) that some tests set first, and #ifdef branches split Windows from POSIX
 * expectations.
 */
#include "archive/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/faultfs.h"
#include "base/fs.h"
#include "base/path.h"
#include "base/strfmt.h"
#include "base/win.h"
#include "testsupport/archives.h"
#include "testsupport/oserror.h"
#include "testsupport/tempdir.h"

namespace wadwick::archive {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// ---- Building archives with libarchive's writer --------------------------------------------

using Item = testsupport::ArchiveEntry;
using Special = testsupport::ArchiveEntry::Special;

// ExtractAs sends every kind but kZip to UntarGz, so kTarXz archives are read through
// ArchiveReader::OpenTar instead.
enum class Kind { kZip, kTarGz, kTarXz };

// store passes through to the writer; callers set it when the test must find an entry's bytes
// literally in the result and alter them.
std::string MakeArchive(Kind kind, const std::vector<Item>& items, bool store = false) {
  // Any kind other than kZip and kTarGz falls to "tar.xz".
  const char* format = kind == Kind::kZip ? "zip" : kind == Kind::kTarGz ? "tar.gz" : "tar.xz";
  return testsupport::MakeArchive(format, items, store);
}

// Item fields run in order: name, data, folder flag, permission bits, then the special kind and
// link target that Symlink fills.
Item File(std::string name, std::string data, unsigned perm = 0644) {
  return Item{std::move(name), std::move(data), false, perm};
}
Item Folder(std::string name) { return Item{std::move(name), "", true, 0755}; }
Item Symlink(std::string name, std::string target) {
  return Item{std::move(name), "", false, 0777, Special::kSymlink, std::move(target)};
}

// What a folder holds: relative path -> contents ("/" for a folder, "@" + target for a link).
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).generic_string();
    if (e.is_symlink()) {
      out[rel] = "@" + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      out[rel] = "/";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return out;
}

unsigned ModeOf(const std::string& path) {
  struct stat st;
  // A path that cannot be stat'ed reads as mode 0.
  if (::stat(path.c_str(), &st) != 0) return 0;
  // The 07777 mask keeps the setuid, setgid and sticky bits along with the permissions, so a test
  // can see that they were dropped, while the file-type bits are cut off.
  return st.st_mode & 07777;
}

base::Status ExtractAs(Kind kind, const std::string& bytes, const std::string& dest,
                       const Options& options = {}) {
  // ZIP goes through the in-memory entry point, and the other kinds are streamed through a
  // base::Reader. Between them the two cases cover both interfaces.
  if (kind == Kind::kZip) return UnzipBytes(bytes, dest, options);
  base::StringReader source(bytes);
  return UntarGz(source, dest, options);
}

// These are the prefixes that extraction errors carry for each kind; the tests compare prefix + ":
// " + text.
const char* PrefixOf(Kind kind) { return kind == Kind::kZip ? "zip" : "targz"; }

// ---- The destination guard ------------------------------------------------------------------

TEST(GuardTest, Table) {
  const auto P = PathStyle::kPosix;
  const auto W = PathStyle::kWindows;
  struct Case {
    PathStyle style;
    std::string dest, name;
    std::optional<std::string> want;  // nullopt: refused
  } cases[] = {
      {P, "/d", "a/b.txt", "/d/a/b.txt"},
      {P, "/d", "../evil.txt", std::nullopt},
      {P, "/d", "a/../b.txt", "/d/b.txt"},
      {P, "/d", "a/../../b.txt", std::nullopt},
      {P, "/d", "/etc/passwd", "/d/etc/passwd"},  // appended, never replacing the destination
      {P, "/d", "//etc/..//x", "/d/x"},
      {P, "/d", "/../x", std::nullopt},
      {P, "/d", ".", "/d"},
      {P, "/d", "", "/d"},
      {P, "/d/", "./x/", "/d/x"},
      {P, "/d", "a\\..\\..\\x", "/d/a\\..\\..\\x"},  // "\" is an ordinary byte here
      {P, "/out", "../outside/x", std::nullopt},     // the separator after the destination counts
      {P, "/out", "../out", "/out"},
      {P, "/", "../etc/x", "/etc/x"},
      {P, "rel/d", "x", "rel/d/x"},
      {P, ".", "x/y", "x/y"},
      {P, ".", "../x", std::nullopt},
      {P, "", "x", "x"},
      {W, "C:\\out", "..\\outside\\x", std::nullopt},
      {W, "C:\\out", "../outside/x", std::nullopt},
      {W, "C:\\out", "..\\out2", std::nullopt},
      {W, "C:\\out", "a\\..\\b.txt", "C:\\out\\b.txt"},
      {W, "C:\\out", "a/b.txt", "C:\\out\\a\\b.txt"},
      {W, "C:\\out", "\\Windows\\x", "C:\\out\\Windows\\x"},
      {W, "C:\\out", "D:\\x", "C:\\out\\D:\\x"},  // a drive letter inside a name is appended too
      {W, "C:\\out", "\\\\host\\share\\x", "C:\\out\\host\\share\\x"},
      {W, "C:/out/", "x", "C:\\out\\x"},
      {W, "C:\\", "x", "C:\\x"},
      {W, "\\\\srv\\share\\out", "..\\..\\x", std::nullopt},
      {W, "\\\\srv\\share\\out", "a\\b", "\\\\srv\\share\\out\\a\\b"},
  };
  // In the Windows rows both separators count and the result is rebuilt with backslashes, so
  // "C:/out/" + "x" gives "C:\out\x". "..\out2" is refused because "C:\out2" shares the text
  // "C:\out" but not "C:\out\". On POSIX, ".." at "/" stays at "/", so "../etc/x" resolves to
  // "/etc/x", which is inside "/".
  for (const auto& c : cases) {
    EXPECT_EQ(TargetInside(c.dest, c.name, c.style), c.want)
        << (c.style == W ? "windows " : "posix ") << c.dest << " + " << c.name;
  }
}

TEST(GuardTest, RefusalNamesTheEntryAsItStands) {
  // The third argument is the label the message starts with.
  auto r = GuardEntryPath("/d", "x/../../evil.txt", "tar");
  ASSERT_FALSE(r);
  // The message quotes the name as the archive gives it, not its normalized form.
  EXPECT_EQ(r.error().Message(), "tar: refusing path outside destination: x/../../evil.txt");
  // Is lets callers test the kind of refusal without parsing the text.
  EXPECT_TRUE(r.error().Is(ErrOutsideDestination()));
}

// The names Windows takes for devices in any folder, written as archives bring them.
TEST(GuardTest, WindowsReservedElements) {
  // The cases require the first path element, split at "/" or "\", whose part before its first "."
  // or ":" (blanks trimmed) is a device name in any letter case. The whole element is returned.
  // "com10" and ".con" do not match, and neither does "a:con", whose part before the colon is "a".
  const struct {
    const char* entry;
    std::optional<std::string> want;
  } cases[] = {
      {"con.wad", "con.wad"},
      {"maps/CON", "CON"},
      {"Nul.tar.gz", "Nul.tar.gz"},
      {"aux .txt", "aux .txt"},  // blanks before the extension do not count
      {"prn/readme.txt", "prn"},
      {"maps\\com1.wad", "com1.wad"},
      {"LPT9", "LPT9"},
      {"com0.deh", "com0.deh"},
      {"COM\xC2\xB9.wad", "COM\xC2\xB9.wad"},  // a superscript one
      {"lpt\xC2\xB3", "lpt\xC2\xB3"},
      {"a/con.wad/b/nul", "con.wad"},  // the first one
      // A colon ends the name too (what follows names a stream of the device).
      {"con:", "con:"},
      {"maps/NUL:x.wad", "NUL:x.wad"},
      {"COM1:", "COM1:"},
      {"AUX :", "AUX :"},
      {"prn:.txt", "prn:.txt"},
      {"Lpt\xC2\xB2:", "Lpt\xC2\xB2:"},
      {"cOn:stream:$DATA", "cOn:stream:$DATA"},
      // Names that merely begin or end like one.
      {"console.wad", std::nullopt},
      {"conan.wad", std::nullopt},
      {"com10.wad", std::nullopt},
      {"lpt.wad", std::nullopt},
      {"icon.wad", std::nullopt},
      {".con", std::nullopt},
      {"conx:", std::nullopt},
      {"a:con", std::nullopt},  // stream con of the file a
      {"com10:", std::nullopt},
      {"maps/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowsReservedElement(c.entry), c.want) << c.entry;
  }
}

// ---- ZIP and tar.gz extraction --------------------------------------------------------------

struct ExtractCase {
  // want_tree is the whole destination after the run, so any extra file, such as a skipped link
  // that got written anyway, fails the case.
  std::string label;
  std::vector<Item> items;
  Options options;
  std::map<std::string, std::string> want_tree;
  // Modes are checked only for the paths listed and only off Windows.
  std::map<std::string, unsigned> want_modes;
  std::string want_error;  // after "<prefix>: "; empty for success
};

TEST(ExtractTest, BothFormats) {
  ::umask(022);
  Options exec;
  // With executable_files, 0644 becomes 0744: only owner-execute is added.
  exec.executable_files = true;
  // Extraction stops at the first refused entry, so good.txt stays and later.txt is never written.
  // A link is skipped only after its name passes the guard, which is why "../link" is refused
  // rather than skipped.
  std::vector<ExtractCase> cases = {
      {"files and folders",
       {Folder("doc/"), File("doc/readme.txt", "hello"), File("bin/game.exe", "MZ")},
       {},
       {{"doc", "/"}, {"doc/readme.txt", "hello"}, {"bin", "/"}, {"bin/game.exe", "MZ"}},
       {{"doc", 0755}, {"bin", 0755}, {"doc/readme.txt", 0644}},
       ""},
      {"read-only entry stays read-only",
       {File("ro.txt", "r", 0444)},
       {},
       {{"ro.txt", "r"}},
       {{"ro.txt", 0444}},
       ""},
      {"setuid, setgid and sticky bits are dropped",
       {File("suid", "x", 07755)},
       {},
       {{"suid", "x"}},
       {{"suid", 0755}},
       ""},
      {"executable files get owner-execute",
       {File("run.sh", "#!", 0644)},
       exec,
       {{"run.sh", "#!"}},
       {{"run.sh", 0744}},
       ""},
      {"a/../b.txt lands directly in the destination",
       {File("a/../b.txt", "b")},
       {},
       {{"b.txt", "b"}},
       {},
       ""},
      {"an absolute name is appended",
       {File("/abs/x.txt", "x")},
       {},
       {{"abs", "/"}, {"abs/x.txt", "x"}},
       {},
       ""},
      {"UTF-8 names",
       {File("caf\xc3\xa9/\xe2\x98\x83.wad", "s")},
       {},
       {{"caf\xc3\xa9", "/"}, {"caf\xc3\xa9/\xe2\x98\x83.wad", "s"}},
       {},
       ""},
      {"a symbolic link inside is skipped",
       {File("a.txt", "a"), Symlink("link", "/etc/passwd")},
       {},
       {{"a.txt", "a"}},
       {},
       ""},
      {"a symbolic link named outside is refused",
       {Symlink("../link", "x")},
       {},
       {},
       {},
       "refusing path outside destination: ../link"},
      {"../evil.txt stops it, earlier entries stay",
       {File("good.txt", "g"), File("../evil.txt", "e"), File("later.txt", "l")},
       {},
       {{"good.txt", "g"}},
       {},
       "refusing path outside destination: ../evil.txt"},
      {"an empty file", {File("empty.lmp", "")}, {}, {{"empty.lmp", ""}}, {}, ""},
  };
  // Each case runs for ZIP and for tar.gz with the same expectations, down to the message after
  // the kind prefix.
  for (Kind kind : {Kind::kZip, Kind::kTarGz}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(PrefixOf(kind)) + ": " + c.label);
#ifdef _WIN32
      // libarchive's Windows tar writer cannot store a name the ANSI code page cannot hold; the
      // ZIP round covers such names there.
      if (kind != Kind::kZip && c.label == "UTF-8 names") continue;
#endif
      TempDir tmp;
      std::string dest = tmp.Sub("out");
      auto s = ExtractAs(kind, MakeArchive(kind, c.items), dest, c.options);
      if (c.want_error.empty()) {
        EXPECT_TRUE(s) << s.error().Message();
      } else {
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().Message(), std::string(PrefixOf(kind)) + ": " + c.want_error);
      }
      EXPECT_EQ(Tree(dest), c.want_tree);
      // An escaping "../evil.txt" would land in the temp folder's root, which Tree(dest) alone
      // cannot see.
      EXPECT_TRUE(Tree(tmp.path()).count("evil.txt") == 0);
#ifndef _WIN32  // Windows keeps no permission bits but the read-only flag
      for (const auto& [rel, mode] : c.want_modes) {
        EXPECT_EQ(ModeOf(dest + "/" + rel), mode) << rel;
      }
#endif
    }
  }
}

// Hard links, character devices and FIFOs are skipped without failing. The hard link is skipped
// even though its target, real.txt, is inside the destination.
TEST(ExtractTest, TarLinksAndDevicesAreSkipped) {
  TempDir tmp;
  std::string dest = tmp.Sub("out");
  std::vector<Item> items = {
      File("real.txt", "data"),
      Item{"hard.txt", "", false, 0644, Special::kHardLink, "real.txt"},
      Item{"null", "", false, 0666, Special::kCharDevice},
      Item{"pipe", "", false, 0644, Special::kFifo},
  };
  auto s = ExtractAs(Kind::kTarGz, MakeArchive(Kind::kTarGz, items), dest);
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(Tree(dest), (std::map<std::string, std::string>{{"real.txt", "data"}}));
}

// Rewrites every central-directory record as if made on MS-DOS: no Unix attributes, only the
// DOS attribute byte.
std::string WithoutUnixAttributes(std::string zip, std::uint8_t dos_attributes) {
  // Each central-directory record starts with "PK\x01\x02". Byte 5 is the host-system half of
  // "version made by", and bytes 38 to 41 hold the external attributes: the DOS byte first, then
  // three bytes whose top two carry the Unix mode. The search resumes at at + 4, so the same
  // signature is not found again.
  for (std::size_t at = zip.find("PK\x01\x02"); at != std::string::npos;
       at = zip.find("PK\x01\x02", at + 4)) {
    zip[at + 5] = 0;  // "version made by": host system 0
    zip[at + 38] = static_cast<char>(dos_attributes);
    zip[at + 39] = zip[at + 40] = zip[at + 41] = 0;
  }
  return zip;
}

TEST(ExtractTest, ZipEntriesWithoutUnixAttributes) {
  ::umask(022);
  std::string zip = MakeArchive(Kind::kZip, {File("plain.txt", "p", 0600), Folder("dir/")});
  TempDir tmp;
  std::string dest = tmp.Sub("out");
  ASSERT_TRUE(UnzipBytes(WithoutUnixAttributes(zip, 0x00), dest));
  EXPECT_EQ(Tree(dest), (std::map<std::string, std::string>{{"plain.txt", "p"}, {"dir", "/"}}));
  // Only the owner bits are checked, because the 0600 written into the archive is stripped and the
  // rest of the mode comes from the extractor's defaults.
  EXPECT_EQ(ModeOf(dest + "/plain.txt") & 0600, 0600u);  // the owner can read and write it

  std::string ro = tmp.Sub("ro");
  // A DOS attribute byte of 1 is the read-only flag.
  ASSERT_TRUE(
      UnzipBytes(WithoutUnixAttributes(MakeArchive(Kind::kZip, {File("r.txt", "r")}), 1), ro));
  EXPECT_EQ(ModeOf(ro + "/r.txt") & 0222, 0u);  // the DOS read-only flag
}

TEST(ExtractTest, DamagedZipEntryFails) {
  // The final true stores the entry uncompressed, so "the original" appears literally in the bytes
  // and can be altered.
  std::string zip = MakeArchive(Kind::kZip, {File("a.txt", "the original bytes")}, true);
  std::size_t at = zip.find("the original");
  ASSERT_NE(at, std::string::npos);
  zip[at] = 'T';  // stored data no longer matches its CRC
  TempDir tmp;
  // A CRC mismatch must fail the extraction rather than leave the altered bytes in place
  // unreported.
  EXPECT_FALSE(UnzipBytes(zip, tmp.Sub("out")));
}

TEST(ExtractTest, LimitsStopAndRemoveWhatWasWritten) {
  struct Case {
    std::string label;
    std::uint64_t max_bytes, max_entries;
    std::string want;  // after "<prefix>: "
  } cases[] = {
      {"bytes", 10, 100, "archive too large: more than 10 bytes"},
      {"entries", 1000, 2, "archive too large: more than 2 entries"},
  };
  // The files add up to 11 bytes in 3 entries. With max_bytes 10 the third file makes 5+5+1 = 11
  // and fails; with max_entries 2 the third entry fails.
  std::vector<Item> items = {File("sub/deep/a.txt", "12345"), File("b.txt", "12345"),
                             File("c.txt", "1")};
  for (Kind kind : {Kind::kZip, Kind::kTarGz}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(PrefixOf(kind)) + " " + c.label);
      TempDir tmp;
      std::string dest = tmp.Sub("out");
      // keep.txt existed before the extraction, so the clean-up after the failure must leave it
      // alone.
      tmp.Write("out/keep.txt", "mine");  // was there before: stays
      Options opts;
      opts.max_bytes = c.max_bytes;
      opts.max_entries = c.max_entries;
      auto s = ExtractAs(kind, MakeArchive(kind, items), dest, opts);
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().Message(), std::string(PrefixOf(kind)) + ": " + c.want);
      EXPECT_TRUE(s.error().Is(ErrTooLarge()));
      EXPECT_EQ(Tree(dest), (std::map<std::string, std::string>{{"keep.txt", "mine"}}));
    }
    // Exactly at the limits is allowed.
    TempDir tmp;
    Options opts;
    // Limits of 11 and 3 succeed, so only going over a limit fails.
    opts.max_bytes = 11;
    opts.max_entries = 3;
    EXPECT_TRUE(ExtractAs(kind, MakeArchive(kind, items), tmp.Sub("out"), opts));
  }
}

TEST(ExtractTest, FailureToCloseAWrittenFileIsReported) {
  for (Kind kind : {Kind::kZip, Kind::kTarGz}) {
    SCOPED_TRACE(PrefixOf(kind));
    TempDir tmp;
    base::FaultFS faults(base::OSFileSystem());
    // As FlattenTest.Failures shows for renames, the count picks the nth call, so here the close
    // of b fails.
    faults.FailOn(base::FaultFS::Op::kClose, 2, base::Error::New("no space left on device"));
    Options opts;
    opts.fs = &faults;
    auto s = ExtractAs(kind, MakeArchive(kind, {File("a", "1"), File("b", "2"), File("c", "3")}),
                       tmp.Sub("out"), opts);
    ASSERT_FALSE(s);
    // The file system's error text must come through inside the message.
    EXPECT_NE(s.error().Message().find("no space left on device"), std::string::npos)
        << s.error().Message();
    // Extraction stops at the failed close, so c is never created.
    EXPECT_FALSE(fs::exists(tmp.Sub("out/c")));
  }
}

TEST(ExtractTest, OpeningAndReadingFailures) {
  TempDir tmp;
  std::string dest = tmp.Sub("out");

  auto missing = UnzipFile(tmp.path() + "/missing.zip", dest);
  ASSERT_FALSE(missing);
  // The message is "open <path>: " followed by the system's own text.
  EXPECT_EQ(missing.error().Message(),
            "open " + tmp.path() + "/missing.zip: " + testsupport::NoSuchFileText());
  // IsNotExist still recognizes the wrapped error, so callers can tell a missing archive from a
  // bad one.
  EXPECT_TRUE(base::IsNotExist(missing.error()));

  EXPECT_FALSE(UnzipBytes("this is not a zip archive at all", dest));

  struct Case {
    std::string label, bytes, want_prefix;
  } cases[] = {
      {"not gzip", std::string(600, 'x'), "targz: gzip: gzip: invalid header"},
      {"empty", "", "targz: gzip: unexpected EOF"},
      {"gzip of something that is not tar", "", "targz: tar: "},
      {"truncated inside an entry's data", "", ""},  // the reader's own text, as it is
  };
  std::string not_tar;
  {
    // gzip of 600 bytes of text (a raw entry without a name)
    struct archive* w = archive_write_new();
    // The raw format writes the entry's data with no header, so the output is plain gzip of 600
    // bytes that are not a tar stream.
    archive_write_add_filter_gzip(w);
    archive_write_set_format_raw(w);
    archive_write_open(
        w, &not_tar, nullptr,
        [](struct archive*, void* self, const void* buf, size_t n) -> la_ssize_t {
          static_cast<std::string*>(self)->append(static_cast<const char*>(buf), n);
          return static_cast<la_ssize_t>(n);
        },
        nullptr);
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_filetype(e, AE_IFREG);
    archive_write_header(w, e);
    std::string text(600, 'x');
    archive_write_data(w, text.data(), text.size());
    archive_write_close(w);
    archive_write_free(w);
    archive_entry_free(e);
  }
  // The array elements are filled after they are built, because these bytes come from code run
  // above.
  cases[2].bytes = not_tar;
  std::string noise(200000, '\0');
  std::uint32_t x = 12345;
  // Each byte is the top byte of a linear congruential state with a fixed seed, so the run is
  // reproducible and the data hardly compresses. Cutting the tar.gz at half its size then ends the
  // stream inside a.bin's data rather than in a header.
  for (char& ch : noise) ch = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  std::string whole = MakeArchive(Kind::kTarGz, {File("a.bin", noise)});
  cases[3].bytes = whole.substr(0, whole.size() / 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    base::StringReader source(c.bytes);
    auto s = UntarGz(source, dest);
    ASSERT_FALSE(s);
    // Only the first want_prefix.size() characters are compared, so an empty prefix accepts any
    // text.
    EXPECT_EQ(s.error().Message().substr(0, c.want_prefix.size()), c.want_prefix)
        << s.error().Message();
  }

  // The source's own failure comes back as it is, inside the gzip context.
  static const base::Error kBroken = base::Error::New("connection reset");
  struct FailingReader : base::Reader {
    // Every Read fails, so the failure comes before a single byte has been read.
    base::Result<std::size_t> Read(char*, std::size_t) override { return base::Fail(kBroken); }
  } failing;
  auto s = UntarGz(failing, dest);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "targz: gzip: connection reset");
  EXPECT_TRUE(s.error().Is(kBroken));
}

// libarchive's texts say nothing of the file they are about: read from a file, they name it.
TEST(ExtractTest, ZipFileFailuresNameTheFile) {
  TempDir tmp;
  std::string damaged = MakeArchive(Kind::kZip, {File("a.wad", "the original bytes")}, true);
  damaged[damaged.find("the original")] = 'T';  // the stored bytes no longer match their CRC
  struct Case {
    const char* label;
    std::string bytes, want_after_path;  // the whole text after "<path>: ", or its start
    bool whole;
  } cases[] = {
      {"not an archive", "this is not a zip archive at all", "Unrecognized archive format", true},
      {"empty", "", "Unrecognized archive format", true},
      {"an entry whose bytes are damaged", damaged, "", false},
      {"an entry leading outside",
       MakeArchive(Kind::kZip, {File("ok.wad", "W"), File("../../evil.txt", "E")}),
       "refusing path outside destination: ../../evil.txt", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // in.zip is rewritten for each case, and the file's path becomes the message prefix in place
    // of "zip".
    const std::string path = tmp.Write("in.zip", c.bytes);
    auto s = UnzipFile(path, tmp.Sub("out/dest"));
    ASSERT_FALSE(s);
    const std::string want = path + ": " + c.want_after_path;
    if (c.whole) {
      EXPECT_EQ(s.error().Message(), want);
    } else {
      // The text for a damaged entry comes from the library and is not pinned: only its start is
      // checked, and something must follow it.
      EXPECT_EQ(s.error().Message().rfind(want, 0), 0u) << s.error().Message();
      EXPECT_GT(s.error().Message().size(), want.size()) << s.error().Message();
    }
  }
  // An escape of "../../evil.txt" from out/dest would land exactly here, in the temp folder's
  // root.
  EXPECT_FALSE(std::filesystem::exists(tmp.Sub("evil.txt")));
}

// A copy of the user's file is named as the user knows it; a member Windows cannot create is
// named with its archive, and said why, before anything is written for it.
TEST(ExtractTest, UnzipFileNamesTheArchiveAsShown) {
  TempDir tmp;
  const std::string copy = tmp.Write("cache/downloads/notazip.zip", "this is not a zip");
  Options options;
  // archive_name replaces the copy's path in messages.
  options.archive_name = "C:\\Users\\me\\notazip.zip";
  auto s = UnzipFile(copy, tmp.Sub("out"), options);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "C:\\Users\\me\\notazip.zip: Unrecognized archive format");

  const std::string devices =
      tmp.Write("cache/downloads/maps.zip",
                MakeArchive(Kind::kZip, {File("a.wad", "A"), File("con.wad", "C")}));
  options.archive_name = "C:\\Users\\me\\maps.zip";
  s = UnzipFile(devices, tmp.Sub("devices"), options);
#ifdef _WIN32
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(),
            "C:\\Users\\me\\maps.zip: member \"con.wad\" cannot be extracted: Windows reserves "
            "the name \"con.wad\"");
  // The refusal comes when con.wad is reached, after a.wad has been written, and nothing is
  // written for con.wad itself.
  EXPECT_EQ(Tree(tmp.Sub("devices")), (std::map<std::string, std::string>{{"a.wad", "A"}}));
  // Read from memory, the archive has no name: its kind stands first.
  s = UnzipBytes(MakeArchive(Kind::kZip, {File("x/nul", "N")}), tmp.Sub("bytes"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(),
            "zip: member \"x/nul\" cannot be extracted: Windows reserves the name \"nul\"");
#else
  // Elsewhere such names are plain file names.
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(Tree(tmp.Sub("devices")),
            (std::map<std::string, std::string>{{"a.wad", "A"}, {"con.wad", "C"}}));
#endif
}

TEST(ExtractTest, UnzipFileAndStreamingTarXz) {
  TempDir tmp;
  std::string zip_path =
      tmp.Write("pkg.zip", MakeArchive(Kind::kZip, {File("pkg/dsda-doom.exe", "MZ", 0755)}));
  ASSERT_TRUE(UnzipFile(zip_path, tmp.Sub("zip")));
  EXPECT_EQ(tmp.Read("zip/pkg/dsda-doom.exe"), "MZ");

  std::string xz =
      MakeArchive(Kind::kTarXz, {File("bin/dsda-doom", "ELF", 0755), File("../up", "x")});
  base::StringReader source(xz);
  // OpenTar takes the compression up front and reads the stream only as Extract asks for it.
  auto reader = ArchiveReader::OpenTar(source, Compression::kXz);
  ASSERT_TRUE(reader) << reader.error().Message();
  // The last argument, "tar", becomes the message prefix.
  auto s = Extract(**reader, tmp.Sub("xz"), {}, "tar");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "tar: refusing path outside destination: ../up");
  // bin/dsda-doom comes before "../up" in the archive, so it stays after the refusal.
  EXPECT_EQ(tmp.Read("xz/bin/dsda-doom"), "ELF");

  base::StringReader gz_source(MakeArchive(Kind::kTarGz, {File("a", "b")}));
  auto wrong = ArchiveReader::OpenTar(gz_source, Compression::kXz);
  ASSERT_FALSE(wrong);
  // The compression header is checked when the reader opens, before any extraction.
  EXPECT_EQ(wrong.error().Message(), "xz: invalid header");
  EXPECT_TRUE(wrong.error().Is(ErrCompressionHeader()));
}

// Listing reads headers only: a stored entry whose bytes no longer match their CRC still lists,
// where extracting it fails; names come as they stand, folders with their "/" and unsafe names
// too (listing writes nothing).
TEST(ListTest, NamesInArchiveOrderWithoutReadingData) {
  std::string zip = MakeArchive(Kind::kZip,
                                {Folder("maps/"), File("maps/MAP01.wad", "the original bytes"),
                                 File("../outside.txt", "x"), File("Ünïcode.txt", "u")},
                                true);
  zip[zip.find("the original")] = 'T';
  TempDir tmp;
  std::string path = tmp.Write("mod.pk3", zip);
  auto reader = ArchiveReader::OpenZipFile(path);
  ASSERT_TRUE(reader) << reader.error().Message();
  auto names = ListEntryNames(**reader);
  ASSERT_TRUE(names) << names.error().Message();
  EXPECT_EQ(*names,
            (std::vector<std::string>{"maps/", "maps/MAP01.wad", "../outside.txt", "Ünïcode.txt"}));

  // A central directory cut short is a reading failure.
  std::string cut = zip.substr(0, zip.size() - 30);
  auto damaged = ArchiveReader::OpenZipFile(tmp.Write("cut.pk3", cut));
  if (damaged) {
    EXPECT_FALSE(ListEntryNames(**damaged));
  }
}

// ---- Flattening -------------------------------------------------------------------------------

TEST(FlattenTest, Table) {
  using Tree_ = std::map<std::string, std::string>;
  struct Case {
    std::string label;
    Tree_ before, after;
  } cases[] = {
      {"one folder is lifted",
       {{"pkg/bin/x", "1"}, {"pkg/readme.txt", "r"}},
       {{"bin", "/"}, {"bin/x", "1"}, {"readme.txt", "r"}}},
      {"x/x: an entry named like its folder",
       {{"x/x/inner", "i"}, {"x/other", "o"}},
       {{"x", "/"}, {"x/inner", "i"}, {"other", "o"}}},
      {"an entry with the name the folder is moved aside under",
       {{"pkg/.wadwick-flatten/y", "y"}},
       {{".wadwick-flatten", "/"}, {".wadwick-flatten/y", "y"}}},
      {"one file is left alone", {{"only.wad", "w"}}, {{"only.wad", "w"}}},
      {"two folders are left alone",
       {{"a/1", "1"}, {"b/2", "2"}},
       {{"a", "/"}, {"a/1", "1"}, {"b", "/"}, {"b/2", "2"}}},
      {"a folder and a file are left alone",
       {{"a/1", "1"}, {"f", "f"}},
       {{"a", "/"}, {"a/1", "1"}, {"f", "f"}}},
      {"an empty folder stays empty", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    std::string dir = tmp.Sub("d");
    fs::create_directories(dir);
    for (const auto& [rel, data] : c.before) tmp.Write("d/" + rel, data);
    ASSERT_TRUE(FlattenSingleSubdir(dir));
    EXPECT_EQ(Tree(dir), c.after);
  }

  TempDir tmp;
  std::string dir = tmp.Sub("d");
  fs::create_directories(dir + "/lone");
  ASSERT_TRUE(FlattenSingleSubdir(dir));
  // A lone folder with nothing in it is removed, leaving the top folder empty.
  EXPECT_EQ(Tree(dir), Tree_{});  // a lone empty folder goes
}

TEST(FlattenTest, Failures) {
  TempDir tmp;
  auto missing = FlattenSingleSubdir(tmp.path() + "/nope");
  ASSERT_FALSE(missing);
  // A missing folder fails with an error that IsNotExist recognizes.
  EXPECT_TRUE(base::IsNotExist(missing.error()));

  // The second move fails: the first entry is up, the rest stay in the folder moved aside.
  std::string dir = tmp.Sub("d");
  tmp.Write("d/pkg/a", "a");
  tmp.Write("d/pkg/b", "b");
  tmp.Write("d/pkg/c", "c");
  base::FaultFS faults(base::OSFileSystem());
  // Rename 1 moves pkg aside, rename 2 lifts a, and rename 3, for b, fails. Nothing is rolled
  // back, so b and c stay in the folder that was moved aside.
  faults.FailOn(base::FaultFS::Op::kRename, 3, base::Error::New("device busy"));
  auto s = FlattenSingleSubdir(dir, faults);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().Message().find("device busy"), std::string::npos);
  auto tree = Tree(dir);
  EXPECT_EQ(tree["a"], "a");
  EXPECT_EQ(tree.count("b"), 0u);
  EXPECT_EQ(tree[".wadwick-flatten/b"], "b");
  EXPECT_EQ(tree[".wadwick-flatten/c"], "c");
}

// ---- Installing through a staging folder -------------------------------------------------------

// The version folder of a reinstall holds what the last uninstall kept (saves, backups) and, on
// a repair, what is left of the old installation; the staged release lands among them.
TEST(InstallStagedTest, Table) {
  using Tree_ = std::map<std::string, std::string>;
  const Tree_ release = {{"engine", "new engine"}, {"docs/new.txt", "n"}};
  struct Case {
    std::string label;
    std::optional<Tree_> before;  // the version folder, absent when nullopt
    Tree_ staged;                 // what the filler writes
    base::Status fill_result;
    std::optional<Tree_> after;  // nullopt: absent; the same as before on failure
    std::string error;
  };
  const Tree_ kept = {{"dsda_doom_data", "/"},
                      {"dsda_doom_data/doom2", "/"},
                      {"dsda_doom_data/doom2/dsdasav0.dsg", "save"},
                      {"engine.cfg.wadwick-backup", "mine"}};
  Tree_ kept_and_release = kept;
  kept_and_release.insert({{"engine", "new engine"}, {"docs", "/"}, {"docs/new.txt", "n"}});
  Tree_ repaired = kept_and_release;
  repaired.insert({{"docs/old.txt", "o"}, {"engine.cfg", "rendered"}});
  const Case cases[] = {
      {"into a missing folder",
       std::nullopt,
       release,
       {},
       Tree_{{"engine", "new engine"}, {"docs", "/"}, {"docs/new.txt", "n"}},
       ""},
      {"beside what an uninstall kept", kept, release, {}, kept_and_release, ""},
      {"over an installation whose executable is gone: files replaced, folders merged",
       [&] {
         Tree_ t = kept;
         t.insert({{"docs/old.txt", "o"}, {"docs/new.txt", "stale"}, {"engine.cfg", "rendered"}});
         return t;
       }(),
       release,
       {},
       repaired,
       ""},
      {"a failed fill leaves the folder as it was",
       kept,
       {{"engine", "half"}},
       base::Fail(base::Error::New("zip: damaged entry")),
       kept,
       "zip: damaged entry"},
      {"a failed fill creates no folder",
       std::nullopt,
       {{"engine", "half"}},
       base::Fail(base::Error::New("dsda.Install: HTTP 404")),
       std::nullopt,
       "dsda.Install: HTTP 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    const std::string dest = tmp.Sub("engines/dsda-doom/0.29.3");
    fs::create_directories(tmp.Sub("engines/dsda-doom"));
    if (c.before) {
      fs::create_directories(dest);
      for (const auto& [rel, data] : *c.before) {
        // Folder entries are skipped because writing the files beneath them creates the folders.
        if (data != "/") tmp.Write("engines/dsda-doom/0.29.3/" + rel, data);
      }
    }
    std::string staging_seen;
    // InstallStaged hands the filler an empty staging folder beside dest. On success, staged files
    // replace existing ones, staged folders merge into existing ones, and anything only dest has
    // stays. When the fill fails, dest is neither changed nor created.
    auto st = InstallStaged(dest, [&](const std::string& staging) -> base::Status {
      staging_seen = staging;
      EXPECT_EQ(Tree(staging), Tree_{});  // always a fresh, empty folder
      for (const auto& [rel, data] : c.staged) {
        // The parent folders are created first, because an ofstream does not create them.
        fs::create_directories(fs::path(base::Join(staging, rel)).parent_path());
        std::ofstream(base::Join(staging, rel), std::ios::binary) << data;
      }
      return c.fill_result;
    });
    // An empty string stands for success, so a single expectation covers both outcomes.
    EXPECT_EQ(st ? "" : st.error().Message(), c.error);
    // The staging folder shares dest's parent, so moving out of it stays on one volume.
    EXPECT_EQ(base::Dir(staging_seen), tmp.Sub("engines/dsda-doom"));  // beside: same volume
    // A clean-up knows it for one of the install's own.
    EXPECT_TRUE(IsStagingName(base::Base(staging_seen))) << staging_seen;
    if (c.after) {
      EXPECT_EQ(Tree(dest), *c.after);
    } else {
      EXPECT_FALSE(fs::exists(dest));
    }
    // Nothing but the version folder beside it: the staging folder is gone either way.
    Tree_ beside = Tree(tmp.Sub("engines/dsda-doom"));
    std::set<std::string> tops;
    // Only the first element of each path is kept; "0.29.3" may be the only one, or there may be
    // none when no version folder should exist.
    for (const auto& [rel, data] : beside) tops.insert(rel.substr(0, rel.find('/')));
    EXPECT_EQ(tops, c.after ? std::set<std::string>{"0.29.3"} : std::set<std::string>{});
  }
}

// A staged file meeting a folder (or the other way round) would have to delete what is there,
// perhaps the player's saves: the install stops before anything moves.
TEST(InstallStagedTest, KindConflictMovesNothing) {
  TempDir tmp;
  const std::string dest = tmp.Sub("v");
  tmp.Write("v/Save/game.zds", "save");
  tmp.Write("v/keep.txt", "k");
  auto st = InstallStaged(dest, [&](const std::string& staging) -> base::Status {
    // "a-first" would be moved before "Save" in name order. It must not reach dest, which shows
    // every conflict is checked before anything moves.
    std::ofstream(base::Join(staging, "a-first")) << "a";
    std::ofstream(base::Join(staging, "Save")) << "a file";
    return {};
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "cannot install over " +
                                      base::QuotePath(base::Join(dest, "Save")) +
                                      ": the release has a file there");
  EXPECT_EQ(Tree(dest), (std::map<std::string, std::string>{
                            {"Save", "/"}, {"Save/game.zds", "save"}, {"keep.txt", "k"}}));
  EXPECT_EQ(Tree(tmp.path()).count("v"), 1u);
  // Tree(tmp) holds "v" plus every entry of dest under "v/", so one more than dest's count means
  // nothing else is there: 3 entries in dest, 4 in the temp folder.
  EXPECT_EQ(Tree(tmp.path()).size(), Tree(dest).size() + 1);  // no staging folder left
}

}  // namespace
}  // namespace wadwick::archive
