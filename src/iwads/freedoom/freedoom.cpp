#include "iwads/freedoom/freedoom.h"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <map>
#include <system_error>

#include "archive/archive.h"
#include "base/fs.h"
#include "base/lockfile.h"
#include "base/path.h"
#include "base/strfmt.h"
#include "base/unicode.h"
#include "engines/common/common.h"

namespace wadwick::iwads::freedoom {

namespace {

using base::Errorf;
using base::Fail;
using engines::Asset;
using engines::Release;

// The two IWADs a release archive carries, in the order they are imported.
constexpr std::array<std::string_view, 2> kWADNames = {"freedoom1.wad", "freedoom2.wad"};

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The last path element, "/" and "\" both counting as separators whatever the host: a listed
// name must never lead the file out of the downloads folder.
std::string LastElement(std::string_view name) {
  std::size_t cut = name.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

// A checksum file the release publishes beside its archive: one for the archive itself
// ("<archive>.sha256", "<archive>.sha256sum", ...) before one for the whole release
// ("SHA256SUMS", "sha256sums.txt"). Checksum files of the release's other assets and signatures
// of checksum files are not it.
const Asset* ChecksumAsset(const Release& release, const Asset& archive) {
  const std::string own_prefix = base::ToLower(archive.name) + ".";
  const Asset* whole_release = nullptr;
  for (const Asset& a : release.assets) {
    std::string lower = base::ToLower(a.name);
    if (&a == &archive || lower.find("sha256") == std::string::npos || a.url.empty()) continue;
    // A signature of a checksum file holds no digest.
    if (EndsWith(lower, ".asc") || EndsWith(lower, ".sig") || EndsWith(lower, ".minisig")) continue;
    if (StartsWith(lower, own_prefix)) return &a;
    bool for_other_asset = false;
    for (const Asset& other : release.assets) {
      if (&other != &a && &other != &archive &&
          StartsWith(lower, base::ToLower(other.name) + ".")) {
        for_other_asset = true;
      }
    }
    if (!for_other_asset && whole_release == nullptr) whole_release = &a;
  }
  return whole_release;
}

// The digest the archive must have: the listing's own, else the release's checksum file's
// (downloaded after its own confirmation); empty when the release gives none.
base::Result<std::string> ExpectedDigest(const base::Context& ctx, sys::HTTPClient& client,
                                         download::Confirmer& confirmer, const Release& release,
                                         const Asset& archive) {
  if (std::string listed = archive.SHA256(); !listed.empty()) return listed;
  const Asset* sums = ChecksumAsset(release, archive);
  if (sums == nullptr) return std::string();
  const std::string context = "checksum " + sums->name;
  if (auto st = confirmer.Confirm(ctx, sums->url, std::string(kDownloadLabel) + " checksum", 0);
      !st) {
    return Fail(Errorf("{}: {}", context, st.error()));
  }
  auto text = engines::common::Fetch(ctx, client, sums->url, context);
  if (!text) return Fail(text.error());
  std::string want = ChecksumFor(*text, archive.name);
  if (want.empty()) return Fail(Errorf("{}: no SHA-256 for {}", context, archive.name));
  return want;
}

// Confirms and downloads the archive into `target` through a temporary file that replaces
// `target` only when complete and, where a digest is known, verified.
base::Status Fetch(const base::Context& ctx, sys::HTTPClient& client,
                   download::Confirmer& confirmer, const Release& release, const Asset& archive,
                   const std::string& target) {
  if (auto st = confirmer.Confirm(ctx, archive.url, std::string(kDownloadLabel), 0); !st) {
    return st;
  }
  auto want = ExpectedDigest(ctx, client, confirmer, release, archive);
  if (!want) return Fail(want.error());
  return download::FetchVerified(ctx, client, base::OSFileSystem(), archive.url, *want, target);
}

// A new folder "freedoom-staged-<random>" in `parent`, removed with all it holds when the
// object goes.
class StagingDir {
 public:
  static base::Result<std::unique_ptr<StagingDir>> Create(const std::string& parent) {
    std::error_code ec;
    std::filesystem::path base_dir =
        parent.empty() ? std::filesystem::temp_directory_path(ec) : base::ToFsPath(parent);
    if (ec) return Fail(base::Error::New("freedoom: temporary folder: " + ec.message()));
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::filesystem::path dir = base_dir / (std::string(kStagingPrefix) + base::OwnedRandomPart());
      if (std::filesystem::create_directory(dir, ec)) {
        return std::unique_ptr<StagingDir>(new StagingDir(base::FromFsPath(dir)));
      }
      if (ec) {
        return Fail(base::Error::New("mkdir " + base::FromFsPath(dir) + ": " + ec.message()));
      }
    }
    return Fail(base::Error::New("freedoom: no unused staging folder name in " +
                                 base::FromFsPath(base_dir)));
  }
  ~StagingDir() { (void)base::OSFileSystem().RemoveAll(path_); }
  StagingDir(const StagingDir&) = delete;
  StagingDir& operator=(const StagingDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  explicit StagingDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Depth first, each folder's entries in name order: every regular file whose lower-cased name is
// one of kWADNames, a later one replacing an earlier one of the same name.
base::Status Walk(base::FileSystem& fs, const std::string& dir,
                  std::map<std::string, std::string, std::less<>>& found) {
  auto entries = fs.ReadDir(dir);
  if (!entries) return Fail(entries.error());
  for (const auto& e : *entries) {
    std::string path = base::Join(dir, e.name);
    if (e.is_dir) {
      if (auto st = Walk(fs, path, found); !st) return st;
      continue;
    }
    std::string lower = base::ToLower(e.name);
    for (std::string_view wanted : kWADNames) {
      if (e.is_regular && lower == wanted) found[lower] = path;
    }
  }
  return {};
}

// A file of a release archive that does not begin with the IWAD signature is not imported: the
// store would register whatever it is given under a name every WAD needing it would use.
base::Status CheckIWAD(base::FileSystem& fs, const std::string& path) {
  auto file = fs.Open(path);
  if (!file) return Fail(file.error());
  char magic[4] = {};
  auto n = (*file)->ReadAt(0, magic, sizeof magic);
  if (!n) return Fail(n.error());
  if (*n != sizeof magic || std::string_view(magic, sizeof magic) != "IWAD") {
    return Fail(base::Error::New("not an IWAD file (it does not begin with \"IWAD\")"));
  }
  return {};
}

}  // namespace

std::string FallbackFor(std::string_view iwad_name) {
  std::string name = base::ToUpper(iwad_name);
  if (name == "DOOM" || name == "DOOM1" || name == "ULTIMATE") return "FREEDOOM1";
  if (name == "DOOM2" || name == "TNT" || name == "PLUTONIA") return "FREEDOOM2";
  return "";
}

const Asset* ArchiveAsset(const Release& release) {
  for (const Asset& a : release.assets) {
    std::string lower = base::ToLower(a.name);
    if (StartsWith(lower, "freedoom-") && EndsWith(lower, ".zip")) {
      return a.url.empty() ? nullptr : &a;
    }
  }
  return nullptr;
}

std::string ChecksumFor(std::string_view checksum_file, std::string_view filename) {
  std::size_t pos = 0;
  while (pos < checksum_file.size()) {
    std::size_t end = checksum_file.find('\n', pos);
    if (end == std::string_view::npos) end = checksum_file.size();
    const std::string line = base::TrimSpace(checksum_file.substr(pos, end - pos));
    pos = end + 1;

    const std::size_t cut = line.find_first_of(" \t");
    std::string_view hex = std::string_view(line).substr(0, cut);
    if (hex.size() != 64 ||
        hex.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
      continue;
    }
    std::string name = cut == std::string::npos ? "" : base::TrimSpace(line.substr(cut));
    if (!name.empty() && name.front() == '*') name.erase(0, 1);
    if (name.empty() || LastElement(name) == filename) return base::ToLower(hex);
  }
  return "";
}

base::Result<std::vector<IWADEntry>> Install(const base::Context& ctx, sys::HTTPClient& client,
                                             download::Confirmer& confirmer, const Manager& store,
                                             const std::string& downloads_dir,
                                             const Options& options) {
  auto releases = engines::github::List(ctx, client, options.owner, options.repo, options.api_base);
  if (!releases) return Fail(Errorf("freedoom: list releases: {}", releases.error()));
  if (releases->empty()) return Fail(base::Error::New("freedoom: no releases available"));

  // The listing gives the newest release first; older ones are not looked at.
  const Release& latest = releases->front();
  const Asset* archive = ArchiveAsset(latest);
  if (archive == nullptr) {
    return Fail(base::Error::New("freedoom: latest release has no freedoom-<version>.zip asset"));
  }

  base::FileSystem& os = base::OSFileSystem();
  if (auto st = os.MkdirAll(downloads_dir, 0755); !st) return Fail(st.error());
  std::string archive_name = LastElement(archive->name);
  if (!base::IsSafePathElement(archive_name)) {
    return Fail(Errorf("freedoom: unusable asset name {}", base::Quote(archive->name)));
  }
  const std::string archive_path = base::Join(downloads_dir, archive_name);
  if (auto st = Fetch(ctx, client, confirmer, latest, *archive, archive_path); !st) {
    return Fail(Errorf("freedoom: download: {}", st.error()));
  }

  auto staging = StagingDir::Create(options.temp_dir);
  if (!staging) return Fail(staging.error());
  const std::string& staged = (*staging)->path();
  if (auto st = archive::UnzipFile(archive_path, staged); !st) {
    return Fail(Errorf("freedoom: unzip: {}", st.error()));
  }

  std::map<std::string, std::string, std::less<>> found;
  if (auto st = Walk(os, staged, found); !st) return Fail(Errorf("freedoom: walk: {}", st.error()));
  if (found.empty()) {
    return Fail(base::Error::New("freedoom: no freedoom1.wad/freedoom2.wad found in release zip"));
  }
  // Both files are checked before either is imported, so a bad archive registers nothing.
  for (const auto& [name, path] : found) {
    if (auto st = CheckIWAD(os, path); !st) {
      return Fail(Errorf("freedoom: import {}: {}", name, st.error()));
    }
  }

  std::vector<IWADEntry> imported;
  for (std::string_view name : kWADNames) {
    auto it = found.find(name);
    if (it == found.end()) continue;
    auto entry = store.Import(it->second);
    if (!entry) return Fail(Errorf("freedoom: import {}: {}", name, entry.error()));
    imported.push_back(std::move(*entry));
  }
  return imported;
}

}  // namespace wadwick::iwads::freedoom
