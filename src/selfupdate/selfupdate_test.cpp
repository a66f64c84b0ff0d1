/*
 * Tests the self-update against a loopback release service: UpdateTest serves a signed manifest,
 * its signature and archives from an in-memory map, and each test publishes what it needs before
 * calling Check or Update with options from MakeOptions. StepClock makes the stamps in file names
 * predictable, and CountingClient records every requested address, so a test can prove that
 * nothing, or no archive, was fetched. FaultFS injects a failure into a chosen file operation, or
 * only counts calls. Several Update tests end by listing the executable's folder to prove that
 * only the expected files remain. The helper functions are also tested directly, without the
 * fixture.
 */
#include "selfupdate/selfupdate.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/faultfs.h"
#include "base/path.h"
#include "base/strfmt.h"
#include "engines/common/digest.h"
#include "sys/curl_client.h"
#include "sys/exec.h"
#include "testsupport/archives.h"
#include "testsupport/ed25519.h"
#include "testsupport/httpserver.h"
#include "testsupport/tempdir.h"

namespace wadwick::selfupdate {
namespace {

using testsupport::Ed25519Key;
using testsupport::MakeArchive;

// A fixed 32-byte seed, so the key pair and the signatures made with it are the same in every
// test; UpdateRefusalTest builds its own key from it.
const std::string kSeed(32, '\x2a');
// Both the executable's file name in the temporary folder and Options::binary_name, so an archive
// must hold an entry of exactly this name.
constexpr char kExeName[] = "wadwick-gui";
// Used as Options::platform and as the artifact key in published manifests; ManifestFailures
// publishes only another platform's key to get the missing-artifact error.
constexpr char kPlatform[] = "linux-amd64-gui";

// Each reading is one second after the one before, so two stamps of one update differ.
class StepClock : public sys::Clock {
 public:
  // Returns 1700000000 s plus the number of earlier readings, then counts this one; a fresh clock
  // therefore starts again at reading 0.
  std::chrono::system_clock::time_point Now() override {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000 + ticks_++));
  }
  // The stamp of the n-th reading (0-based), as file names carry it.
  static std::string StampAt(int n) { return std::to_string((1700000000LL + n) * 1000000000LL); }

 private:
  // Readings so far; with StampAt, reading 1 gives (1700000000 + 1) * 1000000000 =
  // "1700000001000000000", the second in nanoseconds.
  int ticks_ = 0;
};

// Forwards to a real client and counts the requests.
class CountingClient : public sys::HTTPClient {
 public:
  // inner may be null, as in UpdateRefusalTest; then every request is recorded and fails, so an
  // empty urls() proves no request was made and none could reach the network.
  explicit CountingClient(std::shared_ptr<sys::HTTPClient> inner) : inner_(std::move(inner)) {}
  base::Result<sys::HTTPResponse> Do(const sys::HTTPRequest& request) override {
    // The mutex keeps urls_ consistent when requests and urls() calls come from different threads.
    std::lock_guard lock(mu_);
    urls_.push_back(request.url);
    if (!inner_) return base::Fail(base::Error::New("no network in this test"));
    return inner_->Do(request);
  }
  // Returns a copy taken under the lock, so callers can read it while further requests arrive.
  std::vector<std::string> urls() {
    std::lock_guard lock(mu_);
    return urls_;
  }

 private:
  std::shared_ptr<sys::HTTPClient> inner_;
  std::mutex mu_;
  std::vector<std::string> urls_;
};

// Names in the order ReadDir gives them; a read failure fails the test and yields an empty list,
// which then fails any comparison with a non-empty expected listing.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  auto entries = base::OSFileSystem().ReadDir(dir);
  EXPECT_TRUE(entries) << entries.error().Message();
  if (entries) {
    for (const auto& e : *entries) names.push_back(e.name);
  }
  return names;
}

// A release service on a loopback server: the manifest, its signature and archives under
// /releases, served from what the test puts into `files`.
class UpdateTest : public ::testing::Test {
 protected:
  // Every test starts with "old build" as the executable at app/<kExeName> in a fresh temporary
  // folder.
  void SetUp() override {
    exe_ = tmp_.Write("app/" + std::string(kExeName), "old build");
    // Any GET under /releases is answered from files_ by its exact path, so a test publishes or
    // replaces a file by changing the map, and an absent entry makes the server answer 404.
    server_.server().Get(R"(/releases/(.*))",
                         [this](const httplib::Request& req, httplib::Response& res) {
                           // The handler runs on the server's thread while tests change files_, so
                           // both sides take mu_.
                           std::lock_guard lock(mu_);
                           auto it = files_.find(req.path);
                           if (it == files_.end()) {
                             res.status = 404;
                             return;
                           }
                           res.set_content(it->second, "application/octet-stream");
                         });
    server_.Start();
    // A real curl client underneath, so requests reach the loopback server and are still recorded.
    client_ = std::make_shared<CountingClient>(sys::NewCurlClient());
  }

  // Publishes `manifest` with a good signature (followed by a line break, as files end).
  void Publish(const std::string& manifest) {
    // The signature is made over these exact bytes, so any change to the manifest needs Publish
    // again.
    Serve("/releases/wadwick-manifest.json", manifest);
    Serve("/releases/wadwick-manifest.json.sig", key_.SignBase64(manifest) + "\n");
  }
  void Serve(const std::string& path, std::string body) {
    std::lock_guard lock(mu_);
    files_[path] = std::move(body);
  }
  // A manifest offering version 1.5.0 as builds/<file>, with the digest of `archive` unless
  // `sha256` says otherwise, and the archive served.
  void PublishRelease(const std::string& file, const std::string& archive,
                      std::string sha256 = "") {
    // An empty sha256 means the archive's real digest; FailuresLeaveTheExecutableAndNoFiles passes
    // a wrong or upper-case one to force a mismatch.
    if (sha256.empty()) sha256 = engines::common::SHA256Hex(archive);
    Serve("/releases/builds/" + file, archive);
    Publish(R"({"schema_version": 1, "version": "1.5.0", "released_at": "2024-06-01",
      "artifacts": {")" +
            std::string(kPlatform) + R"(": {"url": "builds/)" + file + R"(", "sha256": ")" +
            sha256 + R"("}}})");
  }

  // fs, confirm_func and confirmer stay empty, which per Options means the operating system's
  // files, no question and the automatic confirmer.
  Options MakeOptions() {
    Options o;
    o.manifest_url = server_.URL("/releases/wadwick-manifest.json");
    o.manifest_public_key = key_.PublicKeyBase64();
    o.http_client = client_;
    // clock_ is read at call time, so replacing clock_ before MakeOptions restarts the stamps.
    o.clock = clock_;
    o.exe_path = exe_;
    // Older than the 1.5.0 of PublishRelease, so Update goes on unless a test changes this.
    o.current_version = "1.0.0";
    o.platform = kPlatform;
    o.binary_name = kExeName;
    return o;
  }

  // Only archive addresses contain "/builds/", so manifest and signature fetches are not counted;
  // the count covers the fixture's whole life.
  int ArchiveRequests() {
    int n = 0;
    for (const auto& u : client_->urls()) n += u.find("/builds/") != std::string::npos;
    return n;
  }

  testsupport::TempDir tmp_;
  testsupport::LoopbackServer server_;
  std::shared_ptr<CountingClient> client_;
  std::shared_ptr<StepClock> clock_ = std::make_shared<StepClock>();
  // Signs what Publish serves; its public key is what MakeOptions passes.
  Ed25519Key key_{kSeed};
  std::string exe_;
  std::mutex mu_;
  std::map<std::string, std::string> files_;
};

TEST_F(UpdateTest, SwapsInTheNewBuildFromZipOrTarGz) {
  // Both archive formats run in one fixture, so each round must restore what the previous round
  // changed.
  for (const std::string format : {"zip", "tar.gz"}) {
    SCOPED_TRACE(format);
    // The previous round left "new build" here; rewriting it gives this round an old executable to
    // replace.
    tmp_.Write("app/" + std::string(kExeName), "old build");
    // A fresh clock restarts this round's stamps at reading 0, so StampAt(1) names the old file in
    // both rounds.
    clock_ = std::make_shared<StepClock>();
    PublishRelease("wadwick-1.5.0." + format,
                   MakeArchive(format, {{"wadwick/readme.txt", "hello"},
                                        {"wadwick/" + std::string(kExeName), "new build"}}));
    // confirm_func is unset, so no question stops the update before the download, extraction and
    // swap.
    auto r = Update(base::Background(), MakeOptions());
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->action, Action::kUpdated);
    EXPECT_EQ(r->new_version, "1.5.0");
    EXPECT_EQ(r->released_at, "2024-06-01");

    // The old build lies aside under the swap's own (second) clock reading; the download and
    // the extraction folder are gone.
    const std::string old_name = std::string(kExeName) + ".old." + StepClock::StampAt(1);
    EXPECT_EQ(Listing(tmp_.Sub("app")), (std::vector<std::string>{kExeName, old_name}));
    EXPECT_EQ(tmp_.Read("app/" + std::string(kExeName)), "new build");
    EXPECT_EQ(tmp_.Read("app/" + old_name), "old build");
    // The swapped-in file must carry an execute bit to be started, which extraction sets.
    auto info = base::OSFileSystem().Stat(exe_);
    ASSERT_TRUE(info);
#ifndef _WIN32  // Windows has no execute bit: a program is a program by its name
    EXPECT_TRUE(info->mode & 0100) << std::oct << info->mode;
#endif

    // The old build is not running here, so the clean-up meant for the next start removes it.
    CleanOldSiblings(exe_);
    EXPECT_EQ(Listing(tmp_.Sub("app")), (std::vector<std::string>{kExeName}));
  }
}

TEST_F(UpdateTest, NotOlderMeansNoProbeQuestionOrDownload) {
  PublishRelease("w.zip", MakeArchive("zip", {{kExeName, "new build"}}));
  // A build of the release itself, or a later one.
  for (const char* running : {"1.5.0", "v1.5.0", "v1.5.0-20240601-abc", "1.6.0"}) {
    SCOPED_TRACE(running);
    // Check and Update must both stop at the version comparison for each of these running
    // versions.
    Options o = MakeOptions();
    o.current_version = running;
    bool asked = false;
    // The assignment's value true would let the update go on, so asked staying false proves no
    // question was put.
    o.confirm_func = [&](const std::string&) { return asked = true; };
    // With no failure set, FaultFS only counts calls; zero creates shows that not even the
    // writability probe wrote a file.
    base::FaultFS faults(base::OSFileSystem());
    o.fs = &faults;

    auto checked = Check(base::Background(), o);
    ASSERT_TRUE(checked) << checked.error().Message();
    EXPECT_EQ(checked->action, Action::kAlreadyCurrent);
    // Update still reports the manifest's version while doing nothing.
    auto r = Update(base::Background(), o);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->action, Action::kAlreadyCurrent);
    EXPECT_EQ(r->new_version, "1.5.0");
    EXPECT_FALSE(asked);
    EXPECT_EQ(faults.Calls(base::FaultFS::Op::kCreate), 0);
  }
  // No archive was requested for any of the four running versions.
  EXPECT_EQ(ArchiveRequests(), 0);

  Options o = MakeOptions();
  // With the default "1.0.0" the same manifest is newer, and Check reports it without downloading.
  auto checked = Check(base::Background(), o);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->action, Action::kUpdateAvailable);
  EXPECT_EQ(checked->new_version, "1.5.0");
}

TEST_F(UpdateTest, DeclinedQuestionLeavesNothing) {
  PublishRelease("w.zip", MakeArchive("zip", {{kExeName, "new build"}}));
  Options o = MakeOptions();
  std::string question;
  o.confirm_func = [&](const std::string& q) {
    question = q;
    return false;
  };
  // Declining is a result, not an error, and carries the version that was offered.
  auto r = Update(base::Background(), o);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->action, Action::kUserDeclined);
  EXPECT_EQ(r->new_version, "1.5.0");
  // The question names the running and the offered version and ends with a prompt whose default is
  // no.
  EXPECT_EQ(question, "Update wadwick 1.0.0 -> 1.5.0? [y/N]: ");
  EXPECT_EQ(ArchiveRequests(), 0);
  EXPECT_EQ(Listing(tmp_.Sub("app")), (std::vector<std::string>{kExeName}));
}

TEST_F(UpdateTest, FailuresLeaveTheExecutableAndNoFiles) {
  const std::string good = MakeArchive("zip", {{kExeName, "new build"}});
  // 64 hex characters, the length of a SHA-256 digest, but not the archive's.
  const std::string wrong = std::string(64, 'a');
  // The right digest in upper case: still refused, since it is compared with the lower-case hex
  // the download's digest is written in.
  std::string upper = engines::common::SHA256Hex(good);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // want_error is compared as a prefix, because the unzip and gzip messages go on with the archive
  // libraries' own text; the tar archive holds only names differing by suffix or case, and only an
  // exact match counts.
  struct Case {
    std::string name, file, archive, sha256, want_error;
  } cases[] = {
      {"digest mismatch", "w.zip", good, wrong,
       "selfupdate: sha256 mismatch: got " + engines::common::SHA256Hex(good) + ", want " + wrong},
      {"upper-case digest", "w.zip", good, upper,
       "selfupdate: sha256 mismatch: got " + engines::common::SHA256Hex(good) + ", want " + upper},
      {"no binary in the archive", "w.tar.gz",
       MakeArchive("tar.gz", {{"wadwick-gui.exe", "windows build"}, {"WADWICK-GUI", "x"}}), "",
       "selfupdate: archive missing wadwick-gui entry"},
      {"not an archive", "w.zip", "plain text", "", "selfupdate: unzip: "},
      {"not a gzip tar", "w.tgz", "plain text", "", "selfupdate: untargz: targz: gzip: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case republishes manifest and signature; an empty sha256 here means the real digest, so
    // the archive cases reach extraction, and ".tgz", not ending in ".zip", is read as tar with
    // gzip.
    PublishRelease(c.file, c.archive, c.sha256);
    auto r = Update(base::Background(), MakeOptions());
    ASSERT_FALSE(r);
    if (!c.want_error.empty()) {
      EXPECT_EQ(r.error().Message().substr(0, c.want_error.size()), c.want_error)
          << r.error().Message();
    }
    // After every failure the folder holds only the unchanged executable: the archive and any
    // staged or extracted files are gone.
    EXPECT_EQ(Listing(tmp_.Sub("app")), (std::vector<std::string>{kExeName}));
    EXPECT_EQ(tmp_.Read("app/" + std::string(kExeName)), "old build");
  }
}

// File operations that fail: the probe before anything is downloaded, and the swap, which is
// rolled back.
TEST_F(UpdateTest, FileFaults) {
  // One release serves all cases; each case gets its own FaultFS, so the nth call is counted from
  // the start of that update.
  PublishRelease("w.zip", MakeArchive("zip", {{kExeName, "new build"}}));
  struct Case {
    base::FaultFS::Op op;
    // 1-based: nth 1 fails the first call of op, as the rename cases below count them.
    int nth;
    std::string want_prefix;
    // Archive requests in that case: none when the probe fails, since it comes before the
    // download, one when the swap fails.
    int want_archive_requests;
  } cases[] = {
      {base::FaultFS::Op::kCreate, 1, "selfupdate: " + tmp_.Sub("app") + " is not writable: ", 0},
      // Renames: the extracted file to <exe>.new.<stamp>, <exe> aside, <exe>.new into place.
      {base::FaultFS::Op::kRename, 2, "selfupdate: rename current aside: ", 1},
      {base::FaultFS::Op::kRename, 3, "selfupdate: rename staged into place: ", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want_prefix);
    base::FaultFS faults(base::OSFileSystem());
    // The injected text must end every message, showing the error is wrapped, not replaced.
    faults.FailOn(c.op, c.nth, base::Error::New("device busy"));
    // client_ keeps counting across cases, so this case's requests are the difference.
    const int requests_before = ArchiveRequests();
    Options o = MakeOptions();
    o.fs = &faults;
    auto r = Update(base::Background(), o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message().rfind(c.want_prefix, 0), 0u) << r.error().Message();
    EXPECT_TRUE(r.error().Message().ends_with(": device busy")) << r.error().Message();
    EXPECT_EQ(ArchiveRequests() - requests_before, c.want_archive_requests);
    // A failed first swap rename leaves the executable in place and a failed second one is undone;
    // either way the staged file is gone too.
    EXPECT_EQ(Listing(tmp_.Sub("app")), (std::vector<std::string>{kExeName}));
    EXPECT_EQ(tmp_.Read("app/" + std::string(kExeName)), "old build");
  }
}

TEST_F(UpdateTest, DeclinedDownloadIsReturned) {
  PublishRelease("w.zip", MakeArchive("zip", {{kExeName, "new build"}}));
  // Records what it was asked and declines with an error wrapping download::ErrDeclined.
  struct Refuse : download::Confirmer {
    base::Status Confirm(const base::Context&, const std::string& url, const std::string& label,
                         std::int64_t size_hint) override {
      seen = url + " | " + label + " | " + std::to_string(size_hint);
      // Errorf with "{}" wraps the error, so Is still finds ErrDeclined through the added text.
      return base::Fail(base::Errorf("{}: no", download::ErrDeclined()));
    }
    std::string seen;
  };
  auto refuse = std::make_shared<Refuse>();
  Options o = MakeOptions();
  o.confirmer = refuse;
  auto r = Update(base::Background(), o);
  ASSERT_FALSE(r);
  // A declining confirmer makes Update fail, unlike confirm_func answering no, which gives
  // kUserDeclined.
  EXPECT_TRUE(r.error().Is(download::ErrDeclined()));
  // The confirmer sees the resolved archive address, a label of program name and version, and a
  // size hint of 0.
  EXPECT_EQ(refuse->seen, server_.URL("/releases/builds/w.zip") + " | wadwick 1.5.0 | 0");
  // The confirmer is asked before the archive is requested.
  EXPECT_EQ(ArchiveRequests(), 0);
}

TEST_F(UpdateTest, ManifestFailures) {
  // A validly signed manifest with only a Windows artifact and a version older than the running
  // 1.0.0.
  const std::string no_platform =
      R"({"version": "0.1.0", "artifacts": {"windows-amd64-gui": {"url": "w.zip"}}})";
  struct Case {
    std::string name;
    std::string manifest;   // published signed; empty: nothing published
    std::string signature;  // replaces the good signature when not empty
    std::string want_error;
  } cases[] = {
      {"no manifest", "", "", "selfupdate: manifest fetch returned 404 404 Not Found"},
      // Even when the manifest's version is older than the running one.
      {"no artifact for the platform", no_platform, "",
       "selfupdate: no artifact for linux-amd64-gui in manifest; install manually from " +
           server_.URL("/releases/wadwick-manifest.json")},
      {"tampered signature", no_platform, Ed25519Key(std::string(32, 'x')).SignBase64(no_platform),
       "manifest: manifest signature verification failed"},
      {"newer schema", R"({"schema_version": 2})", "",
       "manifest: manifest schema_version 2 is newer than supported 1; download a newer "
       "wadwick manually"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mu_);
      // Clearing the map gives the "no manifest" case its 404 and keeps files of earlier cases
      // from leaking into later ones.
      files_.clear();
    }
    // Publish signs whatever it is given, so the newer-schema manifest passes verification and
    // fails only when parsed.
    if (!c.manifest.empty()) Publish(c.manifest);
    // Another key's signature over the same bytes is well formed but does not verify with key_'s
    // public key.
    if (!c.signature.empty()) Serve("/releases/wadwick-manifest.json.sig", c.signature);
    // Check and Update have the same signature, so both run from one list and must fail with the
    // same message.
    for (auto* op : {&Check, &Update}) {
      auto r = op(base::Background(), MakeOptions());
      ASSERT_FALSE(r);
      // The whole message is compared: manifest errors come back without further wrapping, as
      // FetchManifest promises.
      EXPECT_EQ(r.error().Message(), c.want_error);
    }
  }
  // Without the signature file.
  Serve("/releases/wadwick-manifest.json", no_platform);
  {
    // Only the signature goes, so the manifest is found and the missing signature alone causes the
    // failure.
    std::lock_guard lock(mu_);
    files_.erase("/releases/wadwick-manifest.json.sig");
  }
  auto r = Check(base::Background(), MakeOptions());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "selfupdate: manifest signature fetch returned 404 404 Not Found");
}

TEST_F(UpdateTest, SizeLimits) {
  auto padded = [](std::string text, std::size_t size) {
    text.resize(size, ' ');  // trailing white space is still valid JSON, and signed
    return text;
  };
  // Version 1.0.0 equals the running one, so a successful Check ends at the comparison without an
  // archive.
  const std::string manifest = R"({"version": "1.0.0", "artifacts": {")" + std::string(kPlatform) +
                               R"(": {"url": "w.zip"}}})";

  // Exactly kMaxManifestBytes, 5242880 bytes, is accepted; one byte more is refused with the limit
  // in the message.
  Publish(padded(manifest, kMaxManifestBytes));
  EXPECT_TRUE(Check(base::Background(), MakeOptions()));
  Publish(padded(manifest, kMaxManifestBytes + 1));
  auto r = Check(base::Background(), MakeOptions());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "selfupdate: manifest body exceeds maximum allowed size (5242880 bytes)");

  Publish(manifest);
  const std::string sig = key_.SignBase64(manifest);
  // Padded with spaces to 1024 bytes the signature still verifies, so trailing white space is
  // accepted; 1025 bytes fail on size.
  Serve("/releases/wadwick-manifest.json.sig", padded(sig, kMaxSignatureBytes));
  EXPECT_TRUE(Check(base::Background(), MakeOptions()));
  Serve("/releases/wadwick-manifest.json.sig", padded(sig, kMaxSignatureBytes + 1));
  r = Check(base::Background(), MakeOptions());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "selfupdate: manifest signature body exceeds maximum allowed size (1024 bytes)");
}

TEST(UpdateRefusalTest, NothingIsRequestedForAnUnsafeAddressOrWithoutAKey) {
  // A null inner client records and fails any request, so the empty urls() at the end proves
  // neither refusal reached the network.
  auto client = std::make_shared<CountingClient>(nullptr);
  Options o;
  o.http_client = client;
  o.manifest_public_key = Ed25519Key(kSeed).PublicKeyBase64();
  // Both operations refuse the plain http address with the same message before requesting
  // anything.
  o.manifest_url = "http://updates.example.org/releases/wadwick-manifest.json";
  for (auto* op : {&Check, &Update}) {
    auto r = op(base::Background(), o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(),
              "selfupdate: refusing non-HTTPS url "
              "\"http://updates.example.org/releases/wadwick-manifest.json\"");
  }
  o.manifest_url = "https://updates.example.org/releases/wadwick-manifest.json";
  // An empty key is refused with manifest::ErrNoPublicKey even for an acceptable address.
  o.manifest_public_key = "";
  auto r = Check(base::Background(), o);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(shared::manifest::ErrNoPublicKey()));
  EXPECT_TRUE(client->urls().empty());
}

TEST(ResolveArtifactURLTest, JoinsBelowTheManifestsFolder) {
  struct Case {
    std::string manifest, reference, want;
  } cases[] = {
      {"https://h.example/releases/wadwick-manifest.json", "builds/app.zip",
       "https://h.example/releases/builds/app.zip"},
      {"https://h.example/releases/m.json", "/abs/app.zip",
       "https://h.example/releases/abs/app.zip"},
      {"https://h.example/releases/m.json", "../../../../app.zip", "https://h.example/app.zip"},
      {"https://h.example/releases/m.json", "a//b/./c/../app.zip",
       "https://h.example/releases/a/b/app.zip"},
      {"https://h.example:8443/r/m.json?channel=beta#top", "app.zip",
       "https://h.example:8443/r/app.zip?channel=beta"},
      {"http://[::1]:9000/m.json", "app.zip", "http://[::1]:9000/app.zip"},
      {"https://h.example/m.json", "https://evil.example/app.zip",
       "https://h.example/https:/evil.example/app.zip"},
      {"https://h.example/r/m.json", "my app.zip?x#y", "https://h.example/r/my%20app.zip%3fx%23y"},
  };
  // The cases show a leading "/" staying below the manifest's folder, ".." stopping at the root,
  // the fragment dropped while the query is kept, a full URL turned into path segments on the
  // manifest's host with its "//" collapsed, and "?" and "#" in the reference escaped.
  for (const auto& c : cases) {
    auto got = ResolveArtifactURL(c.manifest, c.reference);
    ASSERT_TRUE(got) << c.reference << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.manifest << " + " << c.reference;
  }
  // An address that cannot be parsed fails with the parse error as prefix.
  auto bad = ResolveArtifactURL("not a url", "app.zip");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message().rfind("selfupdate: parse manifest url: ", 0), 0u);

  // Segments that a server decoding escapes before resolving the path would read as "..", or
  // as another separator, are refused rather than sent.
  for (std::string reference :
       {"%2e%2e/%2e%2e/app.zip", "builds/%2E%2E/app.zip", ".%2e/app.zip", "%2e/app.zip",
        "..%2f..%2fapp.zip", "..%5C..%5Capp.zip", "..\\app.zip", "builds/a%2Fb.zip"}) {
    // Lower- and upper-case escapes of ".", an escaped "/" or "\" and a raw backslash are each
    // refused with the same message, the reference quoted as given.
    auto refused = ResolveArtifactURL("https://h.example/releases/m.json", reference);
    ASSERT_FALSE(refused) << reference;
    EXPECT_EQ(refused.error().Message(),
              "selfupdate: refusing artifact url " + base::Quote(reference) +
                  ": an escaped \".\" or \"..\" segment or a separator other than \"/\" could "
                  "reach outside the manifest's folder");
  }
  // An escape that decodes to an ordinary name is no such segment.
  auto plain = ResolveArtifactURL("https://h.example/releases/m.json", "a%2e%2e/my%20app.zip");
  // "a%2e%2e" decodes to "a..", a name rather than a ".." segment, so it is kept as written and
  // its escapes are not re-encoded.
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(*plain, "https://h.example/releases/a%2e%2e/my%20app.zip");
}

TEST(SignatureURLTest, AppendsToThePathAndKeepsTheQuery) {
  // ".sig" goes on the path, before the query, never at the end of the whole address.
  EXPECT_EQ(*SignatureURL("https://h.example/r/m.json"), "https://h.example/r/m.json.sig");
  EXPECT_EQ(*SignatureURL("https://h.example:8443/r/m.json?channel=beta"),
            "https://h.example:8443/r/m.json.sig?channel=beta");
}

TEST(ExtractBinaryTest, TakesTheFirstInLexicalWalkingOrder) {
  testsupport::TempDir tmp;
  const std::string archive =
      tmp.Write("dl/w.tgz", MakeArchive("tar.gz", {{"z/wadwick-gui", "from z"},
                                                   {"wadwick-gui/readme", "a folder of that name"},
                                                   {"a/sub/wadwick-gui", "from a/sub", false, 0600},
                                                   {"b/wadwick-gui", "from b"}}));
  const std::string target = tmp.Sub("out/wadwick-gui.new.1");
  // "a/sub/wadwick-gui" comes before "b/" and "z/" in lexical order, and the folder named
  // wadwick-gui is no file, so it is passed over.
  auto st = ExtractBinary(archive, "wadwick-gui", target);
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(tmp.Read("out/wadwick-gui.new.1"), "from a/sub");
  auto info = base::OSFileSystem().Stat(target);
  ASSERT_TRUE(info);
#ifndef _WIN32
  // The entry was stored with mode 0600, yet the result has owner read, write and execute, so
  // extraction sets the mode rather than keeping the archive's.
  EXPECT_EQ(info->mode & 0700, 0700u);  // made executable
#endif
  // Only the target remains, so the private extraction folder beside it was removed.
  EXPECT_EQ(Listing(tmp.Sub("out")), (std::vector<std::string>{"wadwick-gui.new.1"}));
}

TEST(ExtractBinaryTest, FallsBackToCopyWhenTheRenameFails) {
  testsupport::TempDir tmp;
  // The upper-case ".ZIP" ending still selects ZIP.
  const std::string archive =
      tmp.Write("w.ZIP", MakeArchive("zip", {{"wadwick-gui", "new build"}}));
  base::FaultFS faults(base::OSFileSystem());
  // The first rename moves the extracted file to the target; when it fails, the file is copied
  // instead.
  faults.FailOn(base::FaultFS::Op::kRename, 1, base::Error::New("cross-device link"));
  const std::string target = tmp.Sub("out/wadwick-gui.new.1");
  auto st = ExtractBinary(archive, "wadwick-gui", target, faults);
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(tmp.Read("out/wadwick-gui.new.1"), "new build");
  auto info = base::OSFileSystem().Stat(target);
  ASSERT_TRUE(info);
#ifndef _WIN32
  // The copy is written with mode 0755.
  EXPECT_EQ(info->mode & 0777, 0755u);
#endif
  EXPECT_EQ(Listing(tmp.Sub("out")), (std::vector<std::string>{"wadwick-gui.new.1"}));
}

TEST(SwapBinaryTest, FailuresChangeNothing) {
  testsupport::TempDir tmp;
  StepClock clock;
  const std::string exe = tmp.Write("app/w", "old");
  // The staged file is missing: the second rename fails and the first is undone.
  auto st = SwapBinary(exe, exe + ".new.1", clock);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message().rfind("selfupdate: rename staged into place: ", 0), 0u);
  EXPECT_EQ(Listing(tmp.Sub("app")), (std::vector<std::string>{"w"}));

  // With the current file missing, the first rename fails and nothing moves; exe, serving as the
  // staged file here, stays put.
  st = SwapBinary(tmp.Sub("app") + "/missing", exe, clock);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message().rfind("selfupdate: rename current aside: ", 0), 0u);
  EXPECT_EQ(Listing(tmp.Sub("app")), (std::vector<std::string>{"w"}));
}

// The swap as the program does it to itself: the running build is renamed aside (Windows allows
// that, but not removing it while it runs), the new one starts under the program's name, and
// the clean-up at the next start removes the old one once it has ended.
TEST(SwapBinaryTest, ReplacesARunningProgram) {
  testsupport::TempDir tmp;
  base::FileSystem& fs = base::OSFileSystem();
#ifdef _WIN32
  const std::string name = "wadwick-gui.exe";
#else
  const std::string name = "wadwick-gui";
#endif
  const std::string exe = tmp.Sub("app/" + name);
  ASSERT_TRUE(fs.MkdirAll(tmp.Sub("app"), 0755));
  // Current and staged executables are both copies of the "child" tool, so the program started
  // after the swap can be checked by its output.
  ASSERT_TRUE(base::CopyFile(fs, testsupport::ToolPath("child"), exe, 0755));
  ASSERT_TRUE(base::CopyFile(fs, testsupport::ToolPath("child"), exe + ".new.1", 0755));

  sys::OSExec exec;
  auto [ctx, stop] = base::WithCancel(base::Background());
  // This copy keeps running from exe until stop() cancels ctx, so the swap happens under a running
  // program.
  auto running = exec.Spawn(ctx, {exe, "sleep=30000"}, base::Discard(), base::Discard());
  ASSERT_TRUE(running) << running.error().Message();

  StepClock clock;
  auto st = SwapBinary(exe, exe + ".new.1", clock);
  ASSERT_TRUE(st) << st.error().Message();
  // A fresh clock's first reading names the old file.
  const std::string old_name = name + ".old." + StepClock::StampAt(0);
  EXPECT_EQ(Listing(tmp.Sub("app")), (std::vector<std::string>{name, old_name}));
  base::StringWriter out;
  // The swapped-in file starts under the program's name and prints the text its out= argument
  // gives.
  st = exec.Run(base::Background(), {exe, "out=started"}, out, base::Discard());
  EXPECT_TRUE(st) << st.error().Message();
  EXPECT_EQ(out.Contents(), "started");
#ifdef _WIN32
  // Still running from the renamed file: the clean-up leaves it and says so.
  EXPECT_FALSE(CleanOldSiblings(exe));
  EXPECT_EQ(Listing(tmp.Sub("app")), (std::vector<std::string>{name, old_name}));
#endif

  // Cancelling ctx ends the sleeping program; Wait's result is ignored since only its end matters.
  stop();
  (void)(*running)->Wait();
  // The system may let go of an ended program's file a moment after its end is reported.
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !CleanOldSiblings(exe) && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(Listing(tmp.Sub("app")), (std::vector<std::string>{name}));
}

TEST(CleanOldSiblingsTest, RemovesUpdateLeftoversByPrefixOnly) {
  testsupport::TempDir tmp;
  // Pattern characters in the executable's name are plain characters (Windows allows no "*").
#ifdef _WIN32
  const std::string n = "wad[a]";
#else
  const std::string n = "wad[a]*";
#endif
  // This name also gives the prefixes "<n>.old." and "<n>.new." that the clean-up looks for.
  const std::string exe = tmp.Write("app/" + n, "current");
  for (const std::string& name :
       {n + ".old.1700000000000000000", n + ".old.x", n + ".new.17",
        std::string(".wadwick-download-17.zip"), std::string(".wadwick-update-probe-abc"),
        std::string("selfupdate-extract-123/wadwick-gui"),
        // Not leftovers of ours.
        std::string("wada.old.1"), n + ".older", std::string("other.old.1"), n + ".old.dir/keep",
        std::string("notes.txt")}) {
    // The names with a "/" create folders holding a file.
    tmp.Write("app/" + name, "x");
  }
  // True although "<n>.old.dir", a folder holding a file, stays: leaving it is not reported as a
  // failure.
  EXPECT_TRUE(CleanOldSiblings(exe));
  // "wada.old.1" would match if "wad[a]" were a pattern, ".older" lacks the ".old." prefix with
  // its dot, and "other.old.1" belongs to another name; all stay.
  EXPECT_EQ(Listing(tmp.Sub("app")),
            (std::vector<std::string>{"notes.txt", "other.old.1", n, n + ".old.dir", n + ".older",
                                      "wada.old.1"}));
  // A folder that does not exist has nothing to remove and gives true.
  EXPECT_TRUE(CleanOldSiblings(tmp.Sub("missing") + "/exe"));  // nothing to do, no failure

#ifdef _WIN32
  // The file system names files without regard to case, and so does the clean-up: a build
  // started under another spelling of its path still finds its predecessors.
  tmp.Write("app/WAD[A].OLD.17", "x");
  // Upper-case spellings of both the old-executable and the download prefix are removed.
  tmp.Write("app/.WADWICK-DOWNLOAD-18.zip", "x");
  EXPECT_TRUE(CleanOldSiblings(exe));
  EXPECT_EQ(Listing(tmp.Sub("app")),
            (std::vector<std::string>{"notes.txt", "other.old.1", n, n + ".old.dir", n + ".older",
                                      "wada.old.1"}));
#endif
}

TEST(DownloadAndVerifyTest, OnlyACompleteMatchingBodyStays) {
  testsupport::TempDir tmp;
  testsupport::LoopbackServer server;
  server.server().Get("/a.zip", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("archive", "application/zip");
  });
  server.Start();
  auto client = sys::NewCurlClient();
  const std::string target = tmp.Sub("d/a.zip");
  const std::string digest = engines::common::SHA256Hex("archive");

  auto st = DownloadAndVerify(base::Background(), *client, server.URL("/a.zip"), digest, target);
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(tmp.Read("d/a.zip"), "archive");
  auto info = base::OSFileSystem().Stat(target);
  ASSERT_TRUE(info);
#ifndef _WIN32
  // The kept file has mode 0644 exactly, as promised.
  EXPECT_EQ(info->mode & 0777, 0644u);
#endif

  struct Case {
    std::string path, sha256, want_error;
  } cases[] = {
      {"/a.zip", "", "selfupdate: sha256 mismatch: got " + digest + ", want "},
      {"/missing.zip", digest, "selfupdate: download returned 404 404 Not Found"},
  };
  // An empty expected digest never matches even a complete body, and a 404 fails too; either way
  // the target left by the first call is removed, leaving d empty.
  for (const auto& c : cases) {
    st = DownloadAndVerify(base::Background(), *client, server.URL(c.path), c.sha256, target);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), c.want_error);
    EXPECT_TRUE(Listing(tmp.Sub("d")).empty());
  }
}

}  // namespace
}  // namespace wadwick::selfupdate
