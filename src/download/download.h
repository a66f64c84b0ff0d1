// Every download is shown to a Confirmer first, which may refuse it; and a verified fetch into
// a file that is replaced only by a complete file with the expected SHA-256.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/io.h"
#include "prompt/prompt.h"
#include "sys/http.h"

namespace wadwick::download {

// The refusal of a download: "download declined". Recognised by identity through wrapping (a
// WAD source stops trying further mirrors on it).
const base::Error& ErrDeclined();

class Confirmer {
 public:
  virtual ~Confirmer() = default;
  // Success means go ahead; a refusal wraps ErrDeclined. `label` may be empty; `size_hint` is
  // in bytes, 0 or less when unknown.
  virtual base::Status Confirm(const base::Context& ctx, const std::string& url,
                               const std::string& label, std::int64_t size_hint) = 0;
};

// Agrees at once, for sources the program itself fixes (the built-in status-bar list,
// self-update); announces the download when `out` is set.
class AutoApprove : public Confirmer {
 public:
  explicit AutoApprove(std::shared_ptr<base::Writer> out = nullptr) : out(std::move(out)) {}
  base::Status Confirm(const base::Context& ctx, const std::string& url, const std::string& label,
                       std::int64_t size_hint) override;

  std::shared_ptr<base::Writer> out;
};

// Trust on first use: the first download from a host that config.toml's trusted_download_hosts
// does not list asks the user; a yes adds the host there, a no is not remembered. Without
// config.toml (not set up, or reset meanwhile) nothing is asked or kept: such a download fails
// with platform::ErrNotSetUp.
class CLIConfirmer : public Confirmer {
 public:
  base::Status Confirm(const base::Context& ctx, const std::string& url, const std::string& label,
                       std::int64_t size_hint) override;

  std::shared_ptr<base::Writer> out;           // announcements; optional
  std::shared_ptr<prompt::Prompter> prompter;  // without one, downloads go ahead unasked
  std::shared_ptr<base::FileSystem> fs;
  std::string config_path;  // config.toml
  bool auto_yes = false;    // approve without asking (nothing is remembered)
};

// The host of an http or https address, lower-cased, without port or IPv6 brackets.
base::Result<std::string> Host(const std::string& url);

// "" for 0 or less, "1023 B", "1.0 KB", "1.5 MB", ... up to TB (larger sizes stay in TB).
std::string FormatSize(std::int64_t bytes);

// The text announcing a download, as written to an `out` writer.
std::string Announcement(const std::string& url, const std::string& label, std::int64_t size_hint);

// GETs `url` into `dest`: the body streams through SHA-256 into a temporary file beside `dest`,
// which replaces `dest` only when the status was exactly 200, the body arrived whole and its
// digest (lower-case hex) equals `expected_sha256` exactly (when that is not empty). Every
// failure removes the temporary file and leaves `dest` as it was.
base::Status FetchVerified(const base::Context& ctx, sys::HTTPClient& client, base::FileSystem& fs,
                           const std::string& url, const std::string& expected_sha256,
                           const std::string& dest);

}  // namespace wadwick::download
