#include "download/download.h"

#include <fmt/format.h>

#include "base/path.h"
#include "base/strfmt.h"
#include "base/unicode.h"
#include "config/config.h"
#include "engines/common/digest.h"
#include "fsutil/fsutil.h"
#include "platform/platform.h"
#include "sys/curl_client.h"

namespace wadwick::download {

namespace {

using base::Error;
using base::Errorf;
using base::Fail;
using base::Status;

std::string SizeSuffix(std::int64_t size_hint) {
  std::string size = FormatSize(size_hint);
  return size.empty() ? "" : "  (" + size + ")";
}

void Announce(base::Writer* out, const std::string& url, const std::string& label,
              std::int64_t size_hint) {
  // The announcement is a courtesy; a console that cannot take it does not stop the download.
  if (out != nullptr) (void)out->Write(Announcement(url, label, size_hint));
}

}  // namespace

const Error& ErrDeclined() {
  static const Error e = Error::New("download declined");
  return e;
}

base::Result<std::string> Host(const std::string& url) {
  auto parts = sys::ParseURL(url);
  if (!parts) return Fail(Errorf("download: parse url: {}", parts.error()));
  if (parts->scheme != "http" && parts->scheme != "https") {
    return Fail(Errorf("download: unsupported scheme {}", base::Quote(parts->scheme)));
  }
  if (parts->host.empty()) return Fail(Errorf("download: no host in {}", base::Quote(url)));
  return base::ToLower(parts->host);
}

std::string FormatSize(std::int64_t bytes) {
  if (bytes <= 0) return "";
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr char kUnits[] = {'K', 'M', 'G', 'T'};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < sizeof kUnits) {
    value /= 1024;
    ++unit;
  }
  return fmt::format("{:.1f} {}B", value, kUnits[unit]);
}

std::string Announcement(const std::string& url, const std::string& label, std::int64_t size_hint) {
  // U+2913, the downwards arrow to bar.
  if (!label.empty()) {
    return fmt::format("\u2913 Downloading {} from\n  {}{}\n", label, url, SizeSuffix(size_hint));
  }
  return fmt::format("\u2913 Downloading from\n  {}{}\n", url, SizeSuffix(size_hint));
}

Status AutoApprove::Confirm(const base::Context&, const std::string& url, const std::string& label,
                            std::int64_t size_hint) {
  Announce(out.get(), url, label, size_hint);
  return {};
}

Status CLIConfirmer::Confirm(const base::Context&, const std::string& url, const std::string& label,
                             std::int64_t size_hint) {
  auto host = Host(url);
  if (!host) return Fail(host.error());
  Announce(out.get(), url, label, size_hint);

  base::FileSystem& files = fs ? *fs : base::OSFileSystem();
  auto cfg = config::Load(files, config_path);
  if (!cfg) return Fail(Errorf("download: load config: {}", cfg.error()));
  auto trusted = [&](const config::Config& c) {
    for (const auto& h : c.trusted_download_hosts) {
      if (base::EqualFold(h, *host)) return true;
    }
    return false;
  };
  if (trusted(*cfg)) return {};
  if (auto_yes || !prompter) return {};
  // Trust is kept in config.toml: with the installation gone (a reset, perhaps in another
  // window) the answer could not be kept, and the download would fill a library nobody has.
  if (auto st = platform::RequireSetUp(files, config_path); !st) return Fail(st.error());

  std::string question = fmt::format(
      "First download from {}.\n\nDownloading {} from:\n{}{}\n\nTrust this host for future "
      "downloads?",
      base::Quote(*host), label.empty() ? "a file" : label, url, SizeSuffix(size_hint));
  auto yes = prompter->Confirm(question, false);
  if (!yes) return Fail(yes.error());
  if (!*yes) return Fail(Errorf("{}: host {} not trusted", ErrDeclined(), base::Quote(*host)));

  // Asked again while saving: the installation may have gone while the user was asked.
  auto saved = config::UpdateExisting(files, config_path, [&](config::Config& c) -> Status {
    // Another task may have trusted the host while the user was asked.
    if (!trusted(c)) c.trusted_download_hosts.push_back(base::ToLower(*host));
    return {};
  });
  if (!saved) return Fail(Errorf("download: persist trusted host: {}", saved.error()));
  return {};
}

Status FetchVerified(const base::Context& ctx, sys::HTTPClient& client, base::FileSystem& fs,
                     const std::string& url, const std::string& expected_sha256,
                     const std::string& dest) {
  sys::HTTPRequest request;
  request.method = "GET";
  request.url = url;
  request.context = ctx;
  auto response = client.Do(request);
  if (!response) return Fail(Errorf("download: get {}: {}", url, response.error()));
  // The body is dropped, and the transfer with it, on every way out below.
  if (response->status_code != 200) {
    return Fail(Errorf("download: {} returned {}", url, response->status_code));
  }
  if (auto st = fs.MkdirAll(base::Dir(dest), 0755); !st) {
    return Fail(Errorf("download: mkdir: {}", st.error()));
  }
  // A temporary file of its own, so two downloads of one file never write into each other's.
  auto pending = fsutil::PendingFile::Create(fs, dest, 0644);
  if (!pending) return Fail(Errorf("download: open tmp: {}", pending.error()));

  base::StringReader no_body("");
  auto got =
      engines::common::CopySHA256(pending->file(), response->body ? *response->body : no_body);
  if (!got) return Fail(Errorf("download: stream: {}", got.error()));
  response->body.reset();
  if (auto st = pending->Close(); !st) return Fail(Errorf("download: close tmp: {}", st.error()));

  // Every way out before the commit removes the temporary file.
  if (!expected_sha256.empty() && *got != expected_sha256) {
    return Fail(
        Errorf("download: sha256 mismatch for {}: got {} want {}", url, *got, expected_sha256));
  }
  if (auto st = pending->Commit(); !st) return Fail(Errorf("download: rename: {}", st.error()));
  return {};
}

}  // namespace wadwick::download
