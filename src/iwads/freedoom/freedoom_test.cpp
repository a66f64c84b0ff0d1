/*
 * Tests the Freedoom fallback in three parts: FallbackFor, which maps a commercial IWAD name to a
 * Freedoom one; ChecksumFor, which picks a digest out of a checksum file; and Install, run end to
 * end against a loopback HTTP server. The InstallTest fixture serves a release listing under
 * /repos/<owner>/<repo>/releases and files under /dl/<name>. Its mutex guards the request log and
 * the download count, which the handlers share with the test. Each test fills files_ and the
 * listing, then calls Run, which uses a real curl client, a recording confirmer and a Manager over
 * a temporary folder. The checks then look at the returned entries, the registrations, the
 * download cache and the staging folder.
 */
#include "iwads/freedoom/freedoom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "base/path.h"
#include "engines/common/digest.h"
#include "sys/curl_client.h"
#include "testsupport/httpserver.h"
#include "testsupport/tempdir.h"
#include "testsupport/zipfile.h"

namespace wadwick::iwads::freedoom {
namespace {

using engines::common::SHA256Hex;
using testsupport::MakeZip;

// The match ignores case. DOOM, DOOM1 and Ultimate give FREEDOOM1, and DOOM2, TNT and PLUTONIA
// give FREEDOOM2. Any other name gives an empty string, including a Freedoom name, the empty name
// and a name that keeps its ".wad" extension.
TEST(FallbackFor, CommercialIWADsInAnyCase) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"DOOM", "FREEDOOM1"},  {"doom1", "FREEDOOM1"}, {"Ultimate", "FREEDOOM1"},
      {"DOOM2", "FREEDOOM2"}, {"tnt", "FREEDOOM2"},   {"PlUtOnIa", "FREEDOOM2"},
      {"HERETIC", ""},        {"FREEDOOM2", ""},      {"", ""},
      {"DOOM2.WAD", ""},
  };
  // Streaming the name into the failure message shows which case broke.
  for (const auto& c : cases) EXPECT_EQ(FallbackFor(c.name), c.want) << c.name;
}

// Only a line naming exactly the file counts, so freedm lines are passed over. A "*" binary mark
// with a leading directory is accepted, and so is a lone digest with no name. The result comes out
// in lower case, so 64 'C's give 64 'c's. "abc" is too short, and the 63 'a's plus 'g' are 64
// characters but not hex, so both give empty.
TEST(ChecksumFor, FindsTheLineOfTheFile) {
  const std::string a(64, 'a'), b(64, 'b');
  const std::string upper(64, 'C');
  struct Case {
    const char* name;
    std::string file;
    std::string want;
  } cases[] = {
      {"sums file", a + "  freedm-0.13.0.zip\n" + b + "  freedoom-0.13.0.zip\n", b},
      {"binary mark and a path", b + " *dist/freedoom-0.13.0.zip\r\n", b},
      {"bare digest", "\n  " + upper + "\n", std::string(64, 'c')},
      {"other files only", a + "  freedm-0.13.0.zip\n", ""},
      {"not a digest", "abc  freedoom-0.13.0.zip\n" + a.substr(1) + "g  freedoom-0.13.0.zip", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChecksumFor(c.file, "freedoom-0.13.0.zip"), c.want) << c.name;
  }
}

// A WAD header (no lumps) and a tag that tells the copies apart.
std::string WAD(const std::string& kind, const std::string& tag) {
  // The kind is the four-byte magic the importer checks ("IWAD" or "PWAD"). The eight bytes
  // complete the header. The tag after it gives each copy its own digest, so the tests can tell
  // which file was imported.
  return kind + std::string("\0\0\0\0\x0c\0\0\0", 8) + tag;
}

// Declines when told to, as a user answering no would; records what it was shown.
class RecordingConfirmer : public download::Confirmer {
 public:
  // Every call is recorded before deciding, so a declined call still shows up in calls. The error
  // wraps download::ErrDeclined so callers can test it with Is.
  base::Status Confirm(const base::Context&, const std::string& url, const std::string& label,
                       std::int64_t size_hint) override {
    calls.push_back({url, label, size_hint});
    if (decline) {
      return base::Fail(
          base::Errorf("{}: host \"127.0.0.1\" not trusted", download::ErrDeclined()));
    }
    return {};
  }

  // The defaulted == lets a test compare the whole list of calls at once.
  struct Call {
    std::string url, label;
    std::int64_t size_hint;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;
  bool decline = false;
};

class InstallTest : public ::testing::Test {
 protected:
  // An empty digest leaves the listing's "digest" field out. When has_url is false,
  // browser_download_url is left out, and the listing tests show that such an asset is not taken
  // as the archive.
  struct ListedAsset {
    std::string name;
    std::string digest;  // as the listing gives it
    bool has_url = true;
  };

  void SetUp() override {
    // The regex captures owner and repo. The handler records the path so tests can check which
    // repository Install asked for. It answers with listing_status_ and listing_ whatever the
    // owner and repo are.
    srv_.server().Get(R"(/repos/([^/]+)/([^/]+)/releases)",
                      [this](const httplib::Request& req, httplib::Response& res) {
                        std::lock_guard<std::mutex> lock(mu_);
                        listing_paths_.push_back(req.path);
                        res.status = listing_status_;
                        res.set_content(listing_, "application/json");
                      });
    // downloads_ counts every request, including those answered 404. The lookup is case-sensitive,
    // so "FREEDOOM-0.13.0.ZIP" is served only under that exact spelling. The 404 for an unknown
    // name is what the "checksum file that is not there" case relies on.
    srv_.server().Get(R"(/dl/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      ++downloads_;
      auto it = files_.find(req.matches[1]);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    srv_.Start();
    // Install then queries this server for the listing.
    options_.api_base = srv_.URL("");
    options_.temp_dir = base::Join(tmp_.path(), "staging");
    // The staging folder exists before any run. The tests later expect it to hold nothing.
    std::filesystem::create_directories(options_.temp_dir);
  }

  std::string URL(const std::string& name) const { return srv_.URL("/dl/" + name); }

  // One release object of the listing.
  nlohmann::json Release(const std::string& tag, const std::vector<ListedAsset>& assets) const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& a : assets) {
      // Each asset is listed with size 1, yet the recorded confirmations carry a size hint of 0.
      nlohmann::json asset = {{"name", a.name}, {"size", 1}};
      if (a.has_url) asset["browser_download_url"] = URL(a.name);
      if (!a.digest.empty()) asset["digest"] = a.digest;
      list.push_back(asset);
    }
    return {{"tag_name", tag}, {"html_url", "https://example/" + tag}, {"assets", list}};
  }
  void List(const std::vector<nlohmann::json>& releases) {
    // Releases keep their given order, and only the first counts as the latest. In "no zip", v1
    // lacks an archive and Install fails even though v0 has one.
    listing_ = nlohmann::json(releases).dump();
  }

  base::Result<std::vector<IWADEntry>> Run() {
    // Downloads() is the cache folder where a verified archive stays after a successful run.
    return Install(base::Background(), client_, confirmer_, store_, Downloads(), options_);
  }

  std::string Downloads() const { return base::Join(tmp_.path(), "cache", "downloads"); }
  // The names are sorted so comparisons do not depend on directory order. A missing folder gives
  // an empty list.
  std::vector<std::string> Entries(const std::string& dir) const {
    std::vector<std::string> names;
    if (!std::filesystem::exists(dir)) return names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // A List that fails also fails the test, and reads as no registrations.
  std::vector<IWADEntry> Registered() const {
    auto list = store_.List();
    EXPECT_TRUE(list);
    return list ? *list : std::vector<IWADEntry>{};
  }
  // Read under the lock because the download handler writes downloads_.
  int Downloaded() {
    std::lock_guard<std::mutex> lock(mu_);
    return downloads_;
  }

  testsupport::TempDir tmp_;
  testsupport::LoopbackServer srv_;
  std::mutex mu_;
  std::string listing_ = "[]";
  int listing_status_ = 200;
  std::vector<std::string> listing_paths_;
  // The transparent std::less<> lets find take the regex submatch directly, without first building
  // a std::string key.
  std::map<std::string, std::string, std::less<>> files_;
  int downloads_ = 0;

  sys::CurlClient client_;
  RecordingConfirmer confirmer_;
  // Members initialize in declaration order, so tmp_ already has its path here.
  Manager store_ = New(base::OSFileSystemPtr(), base::Join(tmp_.path(), "data", "iwads"),
                       base::Join(tmp_.path(), "data", "state.json"));
  Options options_;
};

// The asset is chosen among assets whose name differs only in case, and freedm-0.13.0.zip is
// skipped. The listing's "sha256:" digest verifies it, and v0.12.1 is never touched.
TEST_F(InstallTest, InstallsBothIWADsOfTheLatestRelease) {
  const std::string one = WAD("IWAD", "phase 1"), two = WAD("IWAD", "phase 2");
  const std::string zip = MakeZip({{"freedoom-0.13.0/COPYING.txt", "license"},
                                   {"freedoom-0.13.0/freedoom1.wad", one},
                                   {"freedoom-0.13.0/freedoom2.wad", two}});
  files_["FREEDOOM-0.13.0.ZIP"] = zip;
  List({Release("v0.13.0",
                {{"freedm-0.13.0.zip", ""}, {"FREEDOOM-0.13.0.ZIP", "sha256:" + SHA256Hex(zip)}}),
        Release("v0.12.1", {{"freedoom-0.12.1.zip", ""}})});

  auto got = Run();
  ASSERT_TRUE(got) << got.error().Message();
  const std::vector<IWADEntry> want = {{"FREEDOOM1", "freedoom1.wad", SHA256Hex(one)},
                                       {"FREEDOOM2", "freedoom2.wad", SHA256Hex(two)}};
  EXPECT_EQ(*got, want);
  EXPECT_EQ(Registered(), want);
  EXPECT_EQ(tmp_.Read("data/iwads/freedoom2.wad"), two);

  // Without options, the owner and repo are freedoom/freedoom.
  EXPECT_EQ(listing_paths_, std::vector<std::string>{"/repos/freedoom/freedoom/releases"});
  EXPECT_EQ(
      confirmer_.calls,
      (std::vector<RecordingConfirmer::Call>{{URL("FREEDOOM-0.13.0.ZIP"), "Freedoom IWAD", 0}}));
  // One download only: a listing digest means no checksum file is fetched.
  EXPECT_EQ(Downloaded(), 1);
  // The archive stays among the downloads; the staging folder is gone.
  EXPECT_EQ(Entries(Downloads()), std::vector<std::string>{"FREEDOOM-0.13.0.ZIP"});
  EXPECT_TRUE(Entries(options_.temp_dir).empty());
}

// With no listing digest, the release's SHA256SUMS asset supplies the checksum.
// freedm-0.13.0.zip.sha256 belongs to another archive and is not used. The owner and repo options
// change the listing path.
TEST_F(InstallTest, ChecksFilesOfTheReleaseAndItsSettings) {
  const std::string zip = MakeZip({{"pkg/freedoom2.wad", WAD("IWAD", "two")}});
  files_["freedoom-0.13.0.zip"] = zip;
  files_["SHA256SUMS"] =
      std::string(64, 'a') + "  freedm-0.13.0.zip\n" + SHA256Hex(zip) + "  freedoom-0.13.0.zip\n";
  List({Release("v0.13.0", {{"freedm-0.13.0.zip", ""},
                            {"freedm-0.13.0.zip.sha256", ""},
                            {"freedoom-0.13.0.zip", ""},
                            {"SHA256SUMS", ""}})});
  options_.owner = "mirror";
  options_.repo = "fd";

  auto got = Run();
  ASSERT_TRUE(got) << got.error().Message();
  // An archive holding only freedoom2.wad gives only FREEDOOM2.
  EXPECT_EQ(
      *got,
      (std::vector<IWADEntry>{{"FREEDOOM2", "freedoom2.wad", SHA256Hex(WAD("IWAD", "two"))}}));
  EXPECT_EQ(listing_paths_, std::vector<std::string>{"/repos/mirror/fd/releases"});
  // The checksum file is a download of its own, and is confirmed as one.
  EXPECT_EQ(confirmer_.calls, (std::vector<RecordingConfirmer::Call>{
                                  {URL("freedoom-0.13.0.zip"), "Freedoom IWAD", 0},
                                  {URL("SHA256SUMS"), "Freedoom IWAD checksum", 0}}));
}

// Both entries canonicalize to FREEDOOM2. The registration keeps the b/ copy with its upper-case
// file name, so the walk reaches b/ after a/ even though the zip lists b/ first.
TEST_F(InstallTest, TheLastOfEachNameInTheWalkIsImported) {
  files_["freedoom-0.13.0.zip"] = MakeZip(
      {{"b/FREEDOOM2.WAD", WAD("IWAD", "later")}, {"a/freedoom2.wad", WAD("IWAD", "early")}});
  List({Release("v0.13.0", {{"freedoom-0.13.0.zip", ""}})});
  auto got = Run();
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(
      *got,
      (std::vector<IWADEntry>{{"FREEDOOM2", "FREEDOOM2.WAD", SHA256Hex(WAD("IWAD", "later"))}}));
}

// There are three sources of a checksum: the listing's digest, the archive's own .sha256 file
// (chosen over the .sha256.asc beside it), and the release's SHA256SUMS. A mismatch, a sums file
// lacking the archive, or a checksum file that fails to download all leave nothing in the download
// cache and nothing registered.
TEST_F(InstallTest, AnArchiveThatCannotBeVerifiedIsNotKept) {
  const std::string zip = MakeZip({{"freedoom2.wad", WAD("IWAD", "two")}});
  const std::string wrong(64, 'f');
  const std::string mismatch = "freedoom: download: download: sha256 mismatch for " +
                               URL("freedoom-0.13.0.zip") + ": got " + SHA256Hex(zip) + " want " +
                               wrong;
  struct Case {
    const char* name;
    std::vector<ListedAsset> assets;
    std::map<std::string, std::string> checksum_files;
    std::string want;
  } cases[] = {
      {"the listing's digest", {{"freedoom-0.13.0.zip", "sha256:" + wrong}}, {}, mismatch},
      {"the archive's checksum file",
       {{"freedoom-0.13.0.zip", ""},
        {"freedoom-0.13.0.zip.sha256.asc", ""},
        {"freedoom-0.13.0.zip.sha256", ""}},
       {{"freedoom-0.13.0.zip.sha256", wrong + "\n"}},
       mismatch},
      {"the release's sums file",
       {{"SHA256SUMS", ""}, {"freedoom-0.13.0.zip", ""}},
       {{"SHA256SUMS", wrong + "  freedoom-0.13.0.zip\n"}},
       mismatch},
      {"a sums file without the archive",
       {{"SHA256SUMS", ""}, {"freedoom-0.13.0.zip", ""}},
       {{"SHA256SUMS", wrong + "  freedm-0.13.0.zip\n"}},
       "freedoom: download: checksum SHA256SUMS: no SHA-256 for freedoom-0.13.0.zip"},
      {"a checksum file that is not there",
       {{"SHA256SUMS", ""}, {"freedoom-0.13.0.zip", ""}},
       {},
       "freedoom: download: checksum SHA256SUMS: HTTP 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting files_ keeps one case's checksum files from serving the next.
    files_ = {{"freedoom-0.13.0.zip", zip}};
    files_.insert(c.checksum_files.begin(), c.checksum_files.end());
    // Each case's listing holds a single release. Its assets are the case's own, so only the
    // case's checksum source applies.
    List({Release("v0.13.0", c.assets)});
    auto got = Run();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.want);
    EXPECT_TRUE(Entries(Downloads()).empty());
    EXPECT_TRUE(Registered().empty());
  }
}

// In "zip without an address" the archive is there but has no URL, so it fails like no archive at
// all. A refused listing carries the status and the body into the message.
TEST_F(InstallTest, ListingsWithoutAnArchiveFail) {
  struct Case {
    const char* name;
    int status;
    std::string listing;
    std::string want;
  } cases[] = {
      {"no releases", 200, "[]", "freedoom: no releases available"},
      {"no zip", 200,
       nlohmann::json::array({Release("v1", {{"freedoom-0.13.0.zip.sha256", ""},
                                             {"freedoom-0.13.0.tar.xz", ""},
                                             {"freedm-0.13.0.zip", ""}}),
                              Release("v0", {{"freedoom-0.12.1.zip", ""}})})
           .dump(),
       "freedoom: latest release has no freedoom-<version>.zip asset"},
      {"zip without an address", 200,
       nlohmann::json::array({Release("v1", {{"freedoom-0.13.0.zip", "", false}})}).dump(),
       "freedoom: latest release has no freedoom-<version>.zip asset"},
      {"listing refused", 403, R"({"message":"rate limited"})",
       R"(freedoom: list releases: github releases freedoom/freedoom: HTTP 403: {"message":"rate limited"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    listing_status_ = c.status;
    listing_ = c.listing;
    auto got = Run();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.want);
  }
  // Every failure comes from the listing, so nothing is confirmed and nothing is downloaded.
  EXPECT_TRUE(confirmer_.calls.empty());
  EXPECT_EQ(Downloaded(), 0);
}

// The listing digest always matches, so each failure comes from unzipping or importing. Import
// creates the IWAD folder before anything else, and that folder never appears. So one bad WAD
// stops the import of a good one, and every WAD is checked before any is imported.
TEST_F(InstallTest, ArchivesThatRegisterNothing) {
  const std::string good = WAD("IWAD", "two");
  struct Case {
    const char* name;
    std::string zip;
    std::string want;
  } cases[] = {
      {"an entry leaving the staging folder",
       MakeZip({{"freedoom2.wad", good}, {"../evil.wad", good}}),
       "freedoom: unzip: " + base::Join(Downloads(), "freedoom-0.13.0.zip") +
           ": refusing path outside destination: ../evil.wad"},
      {"no IWADs", MakeZip({{"freedoom-0.13.0/README.txt", "read me"}}),
       "freedoom: no freedoom1.wad/freedoom2.wad found in release zip"},
      {"a PWAD named as an IWAD",
       MakeZip({{"freedoom1.wad", WAD("PWAD", "one")}, {"freedoom2.wad", good}}),
       "freedoom: import freedoom1.wad: not an IWAD file (it does not begin with \"IWAD\")"},
      {"a file too short for a header",
       MakeZip({{"freedoom2.wad", "IWA"}, {"freedoom1.wad", good}}),
       "freedoom: import freedoom2.wad: not an IWAD file (it does not begin with \"IWAD\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    files_ = {{"freedoom-0.13.0.zip", c.zip}};
    // The digest is taken from this case's own archive, so verification always passes.
    List({Release("v0.13.0", {{"freedoom-0.13.0.zip", "sha256:" + SHA256Hex(c.zip)}})});
    auto got = Run();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.want);
    EXPECT_TRUE(Registered().empty());
    // Neither the staging folder nor anything that tried to leave it remains.
    EXPECT_TRUE(Entries(options_.temp_dir).empty());
  }
  EXPECT_FALSE(std::filesystem::exists(base::Join(tmp_.path(), "data", "iwads")));
}

// The decline comes before the fetch, so nothing is downloaded, cached or registered. The
// "freedoom: download:" prefix keeps the error testable with Is(ErrDeclined).
TEST_F(InstallTest, ADeclinedDownloadFetchesNothing) {
  files_["freedoom-0.13.0.zip"] = MakeZip({{"freedoom2.wad", WAD("IWAD", "two")}});
  List({Release("v0.13.0", {{"freedoom-0.13.0.zip", ""}})});
  confirmer_.decline = true;

  auto got = Run();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(download::ErrDeclined()));
  EXPECT_EQ(got.error().Message(),
            "freedoom: download: download declined: host \"127.0.0.1\" not trusted");
  EXPECT_EQ(Downloaded(), 0);
  EXPECT_TRUE(Entries(Downloads()).empty());
  EXPECT_TRUE(Registered().empty());
}

}  // namespace
}  // namespace wadwick::iwads::freedoom
