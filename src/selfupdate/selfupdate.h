// Self-update: replaces the running program's executable with a newer release named by the
// signed release manifest of the program's own service.
//
// Check fetches and verifies the manifest and says whether a newer version exists for this
// platform. Update does the same and then, after the user agreed, downloads the platform's
// archive beside the executable, checks its SHA-256, extracts the new executable next to the
// running one and swaps the two files, keeping the old one as "<exe>.old.<stamp>" until the next
// start, when CleanOldSiblings removes it together with whatever a killed update left behind.
// Nothing is written before the manifest is verified and the program folder proved writable.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/fs.h"
#include "download/download.h"
#include "shared/manifest/manifest.h"
#include "sys/http.h"
#include "sys/sys.h"

namespace wadwick::selfupdate {

// Most bytes read of the manifest and of its signature; a body of exactly the limit is read.
inline constexpr std::uint64_t kMaxManifestBytes = 5242880;  // 5 MiB
inline constexpr std::uint64_t kMaxSignatureBytes = 1024;

struct Options {
  std::string manifest_url;
  // The release key, Ed25519 in Base64 (44 characters). Required: an empty key fails with
  // manifest::ErrNoPublicKey before anything is fetched. The desktop program passes
  // ReleasePublicKey().
  std::string manifest_public_key;
  // For the manifest, its signature and the archive; the default client when null.
  std::shared_ptr<sys::HTTPClient> http_client;
  // Source of the time stamps in file names; the system clock when null.
  std::shared_ptr<sys::Clock> clock;
  // Full path of the running executable, links resolved.
  std::string exe_path;
  std::string current_version;
  // The manifest's artifact key ("windows-amd64-gui").
  std::string platform;
  // The executable's file name inside the archive ("wadwick-gui.exe").
  std::string binary_name;
  // The last question before anything is downloaded; none means go ahead.
  std::function<bool(const std::string& question)> confirm_func;
  // Told of the archive download; none means the automatic confirmer.
  std::shared_ptr<download::Confirmer> confirmer;
  // Where the executable's folder is reached: the operating system's files when null. Tests put
  // a fault-injecting wrapper here.
  base::FileSystem* fs = nullptr;
};

enum class Action : int {
  kUpdated = 0,          // the new executable is in place; the caller restarts the program
  kAlreadyCurrent = 1,   // the running version is not older than the manifest's
  kUpdateAvailable = 2,  // Check found a newer version
  kUserDeclined = 3,     // Update stopped because confirm_func answered no
};

struct Result {
  Action action = Action::kAlreadyCurrent;
  std::string new_version;  // the manifest's version
  std::string released_at;  // the manifest's release time
};

// The release key this build was made with (a build setting); empty when none was given, and
// then every check fails with manifest::ErrNoPublicKey.
std::string_view ReleasePublicKey();

base::Result<Result> Check(const base::Context& ctx, const Options& options);
base::Result<Result> Update(const base::Context& ctx, const Options& options);

// Fetches the manifest (at most kMaxManifestBytes) and its signature (at most
// kMaxSignatureBytes, at SignatureURL), verifies the signature with `public_key` and only then
// parses the manifest. Every failure is returned unchanged.
base::Result<shared::manifest::Manifest> FetchManifest(const base::Context& ctx,
                                                       sys::HTTPClient& client,
                                                       const std::string& manifest_url,
                                                       const std::string& public_key);

// The signature's address: the manifest's with ".sig" appended to its path, query kept.
base::Result<std::string> SignatureURL(const std::string& manifest_url);

// The artifact's address: the manifest's address with its path replaced by the join of the
// path's folder and `reference` ("." and ".." resolved, ".." never above the root, doubled
// slashes collapsed, a leading "/" not making the reference absolute); scheme, host, port and
// query of the manifest's address kept. A reference with a segment that is "." or ".." only once
// its escapes are decoded, an escaped "/" or any backslash is refused ("selfupdate: refusing
// artifact url ..."): a server that decodes before resolving would read it otherwise.
base::Result<std::string> ResolveArtifactURL(const std::string& manifest_url,
                                             const std::string& reference);

// GETs `url` into `target` (created or truncated, mode 644) while hashing it; the target is
// removed unless the whole body arrived with the lower-case hex SHA-256 `expected_sha256` (an
// empty expected digest never matches).
base::Status DownloadAndVerify(const base::Context& ctx, sys::HTTPClient& client,
                               const std::string& url, const std::string& expected_sha256,
                               const std::string& target,
                               base::FileSystem& fs = base::OSFileSystem());

// Unpacks `archive_path` (ZIP when it ends in ".zip" in any case, else tar with gzip) into a
// private folder beside `target` and moves the first file named exactly `binary_name` met in
// lexical walking order to `target`. The private folder is removed on every way out.
base::Status ExtractBinary(const std::string& archive_path, const std::string& binary_name,
                           const std::string& target, base::FileSystem& fs = base::OSFileSystem());

// Renames `current` aside to "<current>.old.<stamp>" and `staged` into its place; when the
// second rename fails the first is undone.
base::Status SwapBinary(const std::string& current, const std::string& staged, sys::Clock& clock,
                        base::FileSystem& fs = base::OSFileSystem());

// Removes what updates left beside the executable: "<exe>.old.*" (the previous executables),
// and from an update that was killed, "<exe>.new.*", ".wadwick-download-*",
// ".wadwick-update-probe-*" and "selfupdate-extract-*" folders. Names are matched as plain
// prefixes of the folder's entries, never as patterns (on Windows without regard to case, as the
// file system names them). Returns false when some of them could not be removed, as on Windows
// a program still running cannot be; nothing else is reported.
bool CleanOldSiblings(const std::string& exe_path, base::FileSystem& fs = base::OSFileSystem());

// The address rule of the program's own service (shared::secureurl::RequireHTTPS).
base::Status RequireHTTPS(const std::string& url);

// Proves that `dir` takes new files by creating and removing a uniquely named probe file.
base::Status ProbeWritable(const std::string& dir, base::FileSystem& fs = base::OSFileSystem());

}  // namespace wadwick::selfupdate
