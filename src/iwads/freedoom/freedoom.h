// Freedoom, the free stand-in for the commercial IWADs: which Freedoom IWAD replaces which
// commercial one, and the installer that fetches the Freedoom project's latest release archive
// and registers its freedoom1.wad and freedoom2.wad in the IWAD store.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "download/download.h"
#include "engines/engines.h"
#include "engines/github/github.h"
#include "iwads/iwads.h"
#include "sys/http.h"

namespace wadwick::iwads::freedoom {

// The label the confirmer is shown for the archive.
inline constexpr std::string_view kDownloadLabel = "Freedoom IWAD";

// The name of every staging folder begins with this, followed by the digits of
// base::OwnedRandomPart.
inline constexpr std::string_view kStagingPrefix = "freedoom-staged-";

// "FREEDOOM1" for DOOM, DOOM1 and ULTIMATE, "FREEDOOM2" for DOOM2, TNT and PLUTONIA (in any
// letter case), empty for any other name.
std::string FallbackFor(std::string_view iwad_name);

// Where the releases are listed, and where the archive is unpacked.
struct Options {
  std::string owner = "freedoom";
  std::string repo = "freedoom";
  std::string api_base = std::string(engines::github::kDefaultAPIBase);
  // The folder the staging folder is made in; the system temporary folder when empty.
  std::string temp_dir;
};

// Installs the first release the listing gives: its first asset named "freedoom-*.zip" (in any
// letter case) is confirmed with `confirmer`, downloaded into `downloads_dir` (kept there) and
// checked against the SHA-256 that the listing or a checksum file of the release gives, then
// unpacked into a staging folder that is removed on every way out. The freedoom1.wad and
// freedoom2.wad found there (the last of each name in a depth-first walk in name order) must be
// IWAD files; they are imported in that order and their entries returned. A refused download
// comes back wrapped in "freedoom: download: " and tests as download::ErrDeclined().
base::Result<std::vector<IWADEntry>> Install(const base::Context& ctx, sys::HTTPClient& client,
                                             download::Confirmer& confirmer, const Manager& store,
                                             const std::string& downloads_dir,
                                             const Options& options = {});

// The release's archive: its first asset whose lower-cased name begins with "freedoom-" and ends
// with ".zip"; nothing when there is none or it has no address.
const engines::Asset* ArchiveAsset(const engines::Release& release);

// The lower-case hex SHA-256 a checksum file gives for `filename`: a line of 64 hex digits,
// optionally followed by blanks and the file name (a "*" before it marks binary mode; a path
// counts by its last element). A line without a name counts for any file. Empty when no line
// is for `filename`.
std::string ChecksumFor(std::string_view checksum_file, std::string_view filename);

}  // namespace wadwick::iwads::freedoom
