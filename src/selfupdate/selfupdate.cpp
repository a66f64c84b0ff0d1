#include "selfupdate/selfupdate.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "base/io.h"
#include "base/path.h"
#include "base/strfmt.h"
#include "base/unicode.h"
#include "engines/common/digest.h"
#include "shared/secureurl/secureurl.h"
#include "shared/version/version.h"
#include "sys/curl_api.h"
#include "sys/curl_client.h"
#include "sys/http.h"

// curl's header brings in <windows.h> on Windows, whose CopyFile macro would rename the call
// to base::CopyFile below.
#ifdef CopyFile
#undef CopyFile
#endif

namespace wadwick::selfupdate {

namespace {

using base::Error;
using base::Errorf;
using base::Fail;
using base::Status;
namespace manifest = shared::manifest;

constexpr std::string_view kDownloadPrefix = ".wadwick-download-";
constexpr std::string_view kProbePrefix = ".wadwick-update-probe-";
constexpr std::string_view kExtractPrefix = "selfupdate-extract-";

std::string RandomPart() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{:016x}", rng());
}

std::string Stamp(sys::Clock& clock) {
  auto since_epoch = clock.Now().time_since_epoch();
  return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool EndsWithFold(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && base::ToLower(s.substr(s.size() - suffix.size())) == suffix;
}

// The archive extension of an artifact's address, kept on the download so the extractor can
// tell a ZIP from a tar.
std::string ArchiveExt(std::string_view url) {
  for (std::string_view ext : {".zip", ".tar.gz", ".tgz"}) {
    if (EndsWithFold(url, ext)) return std::string(ext);
  }
  return "";
}

// Removes a file when it goes out of scope, whatever the way out.
class RemoveOnExit {
 public:
  RemoveOnExit(base::FileSystem& fs, std::string path, bool tree = false)
      : fs_(fs), path_(std::move(path)), tree_(tree) {}
  ~RemoveOnExit() { (void)(tree_ ? fs_.RemoveAll(path_) : fs_.Remove(path_)); }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

 private:
  base::FileSystem& fs_;
  std::string path_;
  bool tree_;
};

// An address parsed by libcurl, the parser the requests themselves go through.
class ParsedURL {
 public:
  ParsedURL() : api_(sys::Curl()), u_(api_ ? (*api_)->url() : nullptr) {}
  ~ParsedURL() {
    if (u_ != nullptr) (*api_)->url_cleanup(u_);
  }
  ParsedURL(const ParsedURL&) = delete;
  ParsedURL& operator=(const ParsedURL&) = delete;

  Status Parse(const std::string& url) {
    if (!api_) return Fail(api_.error());
    if (u_ == nullptr) return Fail(Error::New("out of memory"));
    CURLUcode rc = (*api_)->url_set(u_, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return Fail(Error::New((*api_)->url_strerror(rc)));
    return {};
  }
  // After a successful Parse only, as is WithPath.
  std::string Path() const {
    char* part = nullptr;
    if ((*api_)->url_get(u_, CURLUPART_PATH, &part, 0) != CURLUE_OK || part == nullptr) {
      return "/";
    }
    std::string out(part);
    (*api_)->free(part);
    return out;
  }
  // Replaces the path (already percent-encoded) and drops any fragment, which is never sent.
  base::Result<std::string> WithPath(const std::string& path) {
    const sys::CurlAPI& c = **api_;
    CURLUcode rc = c.url_set(u_, CURLUPART_PATH, path.c_str(), 0);
    if (rc == CURLUE_OK) rc = c.url_set(u_, CURLUPART_FRAGMENT, nullptr, 0);
    char* text = nullptr;
    if (rc == CURLUE_OK) rc = c.url_get(u_, CURLUPART_URL, &text, 0);
    if (rc != CURLUE_OK) return Fail(Error::New(c.url_strerror(rc)));
    std::string out(text);
    c.free(text);
    return out;
  }

 private:
  base::Result<const sys::CurlAPI*> api_;
  CURLU* u_;
};

// "/"-joined, cleaned path of `folder` and `reference`: "." and empty segments dropped, ".."
// removing the segment before it and never climbing above the root.
std::string JoinURLPath(std::string_view folder, std::string_view reference) {
  std::vector<std::string_view> segments;
  for (std::string_view part : {folder, reference}) {
    std::size_t start = 0;
    while (start <= part.size()) {
      std::size_t slash = part.find('/', start);
      if (slash == std::string_view::npos) slash = part.size();
      std::string_view seg = part.substr(start, slash - start);
      if (seg == "..") {
        if (!segments.empty()) segments.pop_back();
      } else if (!seg.empty() && seg != ".") {
        segments.push_back(seg);
      }
      start = slash + 1;
    }
  }
  std::string out;
  for (std::string_view seg : segments) {
    out += '/';
    out += seg;
  }
  return out.empty() ? "/" : out;
}

// True when a segment of `reference` would mean something else to a server that decodes escapes
// before it resolves the path than to the lexical join here, which resolves only the plain "."
// and "..": an escaped "." or ".." ("%2e%2e"), an escaped "/", or a backslash (plain or
// escaped), which some servers take for "/". Such a segment could reach above the manifest's
// folder after the join.
bool HasHiddenSegment(std::string_view reference) {
  std::size_t start = 0;
  while (start <= reference.size()) {
    std::size_t slash = reference.find('/', start);
    if (slash == std::string_view::npos) slash = reference.size();
    const std::string_view raw = reference.substr(start, slash - start);
    const std::string decoded = sys::PercentDecoded(raw);
    if (decoded.find('\\') != std::string::npos) return true;
    if (decoded != raw &&
        (decoded == "." || decoded == ".." || decoded.find('/') != std::string::npos)) {
      return true;
    }
    start = slash + 1;
  }
  return false;
}

// Percent-encodes what may not stand in a path as it is ("?", "#", blanks, control and
// non-ASCII bytes); escapes already present stay as they are.
std::string EscapePath(std::string_view path) {
  static constexpr std::string_view kKeep = "-._~!$&'()*+,;=:@/%";
  std::string out;
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        kKeep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

base::Result<sys::HTTPResponse> Get(const base::Context& ctx, sys::HTTPClient& client,
                                    const std::string& url) {
  sys::HTTPRequest request;
  request.method = "GET";
  request.url = url;
  request.context = ctx;
  return client.Do(request);
}

base::Result<std::string> FetchBytes(const base::Context& ctx, sys::HTTPClient& client,
                                     const std::string& url, std::string_view label,
                                     std::uint64_t limit) {
  auto response = Get(ctx, client, url);
  if (!response) return Fail(Errorf("selfupdate: fetch {}: {}", label, response.error()));
  // The body is dropped with the response, and the transfer with it, on every way out.
  if (response->status_code != 200) {
    return Fail(Errorf("selfupdate: {} fetch returned {} {}", label, response->status_code,
                       response->status));
  }
  std::string body;
  if (response->body != nullptr) {
    auto read = base::ReadAtMost(*response->body, limit + 1);
    if (!read) return Fail(Errorf("selfupdate: read {} body: {}", label, read.error()));
    body = std::move(*read);
  }
  if (body.size() > limit) {
    return Fail(
        Errorf("selfupdate: {} body exceeds maximum allowed size ({} bytes)", label, limit));
  }
  return body;
}

std::string_view TrimSpace(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

struct Checked {
  manifest::Manifest manifest;
  manifest::Artifact artifact;
};

sys::HTTPClient& ClientOf(const Options& o) {
  return o.http_client ? *o.http_client : *sys::DefaultHTTPClient();
}

// The steps Check and Update share: the address rule, the verified manifest, and this
// platform's artifact, which must exist even when no newer version does.
base::Result<Checked> CheckManifest(const base::Context& ctx, const Options& o) {
  if (auto st = RequireHTTPS(o.manifest_url); !st) return Fail(st.error());
  auto m = FetchManifest(ctx, ClientOf(o), o.manifest_url, o.manifest_public_key);
  if (!m) return Fail(m.error());
  auto artifact = m->Artifact(o.platform);
  if (!artifact) {
    return Fail(Errorf("selfupdate: no artifact for {} in manifest; install manually from {}",
                       o.platform, o.manifest_url));
  }
  return Checked{std::move(*m), std::move(*artifact)};
}

Result MakeResult(Action action, const manifest::Manifest& m) {
  return Result{action, m.version, m.released_at};
}

bool Older(const std::string& running, const std::string& offered) {
  return shared::version::CompareRelease(running, offered) < 0;
}

// The first regular file named `name` met walking `dir` in lexical order, folders entered as
// they are met.
base::Result<std::optional<std::string>> FindFile(base::FileSystem& fs, const std::string& dir,
                                                  const std::string& name) {
  auto entries = fs.ReadDir(dir);
  if (!entries) return Fail(entries.error());
  for (const auto& e : *entries) {
    std::string path = base::Join(dir, e.name);
    if (e.is_dir) {
      auto found = FindFile(fs, path, name);
      if (!found || *found) return found;
    } else if (e.is_regular && e.name == name) {
      return std::optional<std::string>(path);
    }
  }
  return std::optional<std::string>();
}

// The fallback when the extracted file cannot be renamed into place (another volume, say).
Status CopyFileAndChmod(base::FileSystem& fs, const std::string& from, const std::string& to) {
  if (auto st = base::CopyFile(fs, from, to, 0755); !st) {
    (void)fs.Remove(to);
    return st;
  }
  // A file that existed already keeps its mode through the truncation.
  return fs.Chmod(to, 0755);
}

// A new, empty folder of its own beside `near`, for one extraction.
base::Result<std::string> MakeExtractDir(const std::string& parent) {
  std::error_code ec;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string dir = base::Join(parent, std::string(kExtractPrefix) + RandomPart());
    // create_directory says false for a folder that was there already: never share one.
    if (std::filesystem::create_directory(base::ToFsPath(dir), ec)) return dir;
    if (ec) break;
  }
  if (!ec) ec = std::make_error_code(std::errc::file_exists);
  return Fail(Error::New(ec.message()));
}

}  // namespace

base::Status RequireHTTPS(const std::string& url) { return shared::secureurl::RequireHTTPS(url); }

base::Result<std::string> SignatureURL(const std::string& manifest_url) {
  ParsedURL u;
  if (auto st = u.Parse(manifest_url); !st) {
    return Fail(Errorf("selfupdate: parse manifest url: {}", st.error()));
  }
  auto url = u.WithPath(u.Path() + ".sig");
  if (!url) return Fail(Errorf("selfupdate: parse manifest url: {}", url.error()));
  return url;
}

base::Result<manifest::Manifest> FetchManifest(const base::Context& ctx, sys::HTTPClient& client,
                                               const std::string& manifest_url,
                                               const std::string& public_key) {
  // Without a key nothing could be trusted; say so before anything is fetched.
  if (public_key.empty()) return Fail(manifest::ErrNoPublicKey());
  auto bytes = FetchBytes(ctx, client, manifest_url, "manifest", kMaxManifestBytes);
  if (!bytes) return Fail(bytes.error());
  auto sig_url = SignatureURL(manifest_url);
  if (!sig_url) return Fail(sig_url.error());
  auto sig = FetchBytes(ctx, client, *sig_url, "manifest signature", kMaxSignatureBytes);
  if (!sig) return Fail(sig.error());
  if (auto st = manifest::VerifyManifest(*bytes, TrimSpace(*sig), public_key); !st) {
    return Fail(st.error());
  }
  return manifest::ParseManifest(*bytes);
}

base::Result<std::string> ResolveArtifactURL(const std::string& manifest_url,
                                             const std::string& reference) {
  ParsedURL u;
  if (auto st = u.Parse(manifest_url); !st) {
    return Fail(Errorf("selfupdate: parse manifest url: {}", st.error()));
  }
  if (HasHiddenSegment(reference)) {
    return Fail(
        Errorf("selfupdate: refusing artifact url {}: an escaped \".\" or \"..\" segment or a "
               "separator other than \"/\" could reach outside the manifest's folder",
               base::Quote(reference)));
  }
  std::string path = u.Path();
  std::string folder = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
  auto url = u.WithPath(EscapePath(JoinURLPath(folder, reference)));
  if (!url) return Fail(Errorf("selfupdate: parse manifest url: {}", url.error()));
  return url;
}

base::Result<Result> Check(const base::Context& ctx, const Options& options) {
  auto checked = CheckManifest(ctx, options);
  if (!checked) return Fail(checked.error());
  const auto& m = checked->manifest;
  return MakeResult(Older(options.current_version, m.version) ? Action::kUpdateAvailable
                                                              : Action::kAlreadyCurrent,
                    m);
}

base::Result<Result> Update(const base::Context& ctx, const Options& o) {
  auto checked = CheckManifest(ctx, o);
  if (!checked) return Fail(checked.error());
  const auto& m = checked->manifest;
  const auto& artifact = checked->artifact;
  if (!Older(o.current_version, m.version)) return MakeResult(Action::kAlreadyCurrent, m);

  base::FileSystem& fs = o.fs ? *o.fs : base::OSFileSystem();
  const std::string dir = base::Dir(o.exe_path);
  if (auto st = ProbeWritable(dir, fs); !st) return Fail(st.error());

  if (o.confirm_func && !o.confirm_func(fmt::format(
                            "Update wadwick {} -> {}? [y/N]: ", o.current_version, m.version))) {
    return MakeResult(Action::kUserDeclined, m);
  }

  auto url = ResolveArtifactURL(o.manifest_url, artifact.url);
  if (!url) return Fail(url.error());
  if (auto st = RequireHTTPS(*url); !st) return Fail(st.error());
  download::AutoApprove auto_approve;
  download::Confirmer& confirmer = o.confirmer ? *o.confirmer : auto_approve;
  if (auto st = confirmer.Confirm(ctx, *url, "wadwick " + m.version, 0); !st) {
    return Fail(st.error());
  }

  sys::SystemClock system_clock;
  sys::Clock& clock = o.clock ? *o.clock : system_clock;
  // One stamp for the download and the staged executable, so they are known to belong together.
  const std::string stamp = Stamp(clock);
  const std::string download_path =
      base::Join(dir, std::string(kDownloadPrefix) + stamp + ArchiveExt(artifact.url));
  RemoveOnExit drop_download(fs, download_path);
  if (auto st = DownloadAndVerify(ctx, ClientOf(o), *url, artifact.sha256, download_path, fs);
      !st) {
    return Fail(st.error());
  }

  const std::string staged = o.exe_path + ".new." + stamp;
  if (auto st = ExtractBinary(download_path, o.binary_name, staged, fs); !st) {
    (void)fs.Remove(staged);
    return Fail(st.error());
  }
  if (auto st = SwapBinary(o.exe_path, staged, clock, fs); !st) {
    (void)fs.Remove(staged);
    return Fail(st.error());
  }
  return MakeResult(Action::kUpdated, m);
}

base::Status DownloadAndVerify(const base::Context& ctx, sys::HTTPClient& client,
                               const std::string& url, const std::string& expected_sha256,
                               const std::string& target, base::FileSystem& fs) {
  auto response = Get(ctx, client, url);
  if (!response) return Fail(Errorf("selfupdate: download: {}", response.error()));
  if (response->status_code != 200) {
    return Fail(
        Errorf("selfupdate: download returned {} {}", response->status_code, response->status));
  }
  auto file = fs.Create(target, 0644);
  if (!file) return Fail(Errorf("selfupdate: open dst: {}", file.error()));
  base::StringReader no_body("");
  auto got = engines::common::CopySHA256(**file, response->body ? *response->body : no_body);
  if (!got) {
    (void)(*file)->Close();
    (void)fs.Remove(target);
    return Fail(Errorf("selfupdate: stream body: {}", got.error()));
  }
  response->body.reset();
  if (auto st = (*file)->Close(); !st) {
    (void)fs.Remove(target);
    return Fail(Errorf("selfupdate: close dst: {}", st.error()));
  }
  if (expected_sha256.empty() || *got != expected_sha256) {
    (void)fs.Remove(target);
    return Fail(Errorf("selfupdate: sha256 mismatch: got {}, want {}", *got, expected_sha256));
  }
  return {};
}

base::Status ExtractBinary(const std::string& archive_path, const std::string& binary_name,
                           const std::string& target, base::FileSystem& fs) {
  auto tmp = MakeExtractDir(base::Dir(target));
  if (!tmp) return Fail(Errorf("selfupdate: mktmp: {}", tmp.error()));
  RemoveOnExit drop_tmp(fs, *tmp, /*tree=*/true);

  archive::Options options;
  options.executable_files = true;
  options.fs = &fs;
  if (EndsWithFold(archive_path, ".zip")) {
    if (auto st = archive::UnzipFile(archive_path, *tmp, options); !st) {
      return Fail(Errorf("selfupdate: unzip: {}", st.error()));
    }
  } else {
    auto file = fs.Open(archive_path);
    if (!file) return Fail(Errorf("selfupdate: open archive: {}", file.error()));
    if (auto st = archive::UntarGz(**file, *tmp, options); !st) {
      return Fail(Errorf("selfupdate: untargz: {}", st.error()));
    }
  }

  auto found = FindFile(fs, *tmp, binary_name);
  if (!found) return Fail(Errorf("selfupdate: walk extracted: {}", found.error()));
  if (!*found) return Fail(Errorf("selfupdate: archive missing {} entry", binary_name));
  if (fs.Rename(**found, target)) return {};
  return CopyFileAndChmod(fs, **found, target);
}

base::Status SwapBinary(const std::string& current, const std::string& staged, sys::Clock& clock,
                        base::FileSystem& fs) {
  const std::string old = current + ".old." + Stamp(clock);
  if (auto st = fs.Rename(current, old); !st) {
    return Fail(Errorf("selfupdate: rename current aside: {}", st.error()));
  }
  if (auto st = fs.Rename(staged, current); !st) {
    // Put the running build back; should that fail too, it still lies at `old`.
    (void)fs.Rename(old, current);
    return Fail(Errorf("selfupdate: rename staged into place: {}", st.error()));
  }
  return {};
}

bool CleanOldSiblings(const std::string& exe_path, base::FileSystem& fs) {
  const std::string dir = base::Dir(exe_path);
#ifdef _WIN32
  // Names differ in case only where the program was started under another spelling of its
  // path; they are still the same file's siblings.
  auto name_of = [](std::string_view name) { return base::FoldCase(name); };
#else
  auto name_of = [](std::string_view name) { return std::string(name); };
#endif
  const std::string exe = name_of(base::Base(exe_path));
  auto entries = fs.ReadDir(dir);
  if (!entries) return true;
  bool all_gone = true;
  for (const auto& e : *entries) {
    const std::string path = base::Join(dir, e.name);
    const std::string name = name_of(e.name);
    if (e.is_dir) {
      if (StartsWith(name, name_of(kExtractPrefix)) && !fs.RemoveAll(path)) all_gone = false;
      continue;
    }
    if (StartsWith(name, exe + ".old.") || StartsWith(name, exe + ".new.") ||
        StartsWith(name, name_of(kDownloadPrefix)) || StartsWith(name, name_of(kProbePrefix))) {
      // On Windows a program that is still running (the previous build, on its way out after
      // starting this one) cannot be removed.
      if (!fs.Remove(path)) all_gone = false;
    }
  }
  return all_gone;
}

base::Status ProbeWritable(const std::string& dir, base::FileSystem& fs) {
  Error last;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string probe = base::Join(dir, std::string(kProbePrefix) + RandomPart());
    auto file = fs.CreateExclusive(probe, 0600);
    if (!file) {
      last = file.error();
      if (base::IsExist(last)) continue;
      break;
    }
    (void)(*file)->Close();
    if (auto st = fs.Remove(probe); !st) {
      return Fail(Errorf("selfupdate: cleanup probe in {}: {}", dir, st.error()));
    }
    return {};
  }
  return Fail(Errorf("selfupdate: {} is not writable: {}", dir, last));
}

}  // namespace wadwick::selfupdate
