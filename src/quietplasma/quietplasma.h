// A tiny PWAD that replaces the plasma rifle's firing sound (lump DSPLASMA) with a quieter copy
// of the IWAD's own sample. Only known stock samples are attenuated, so IWADs with other sounds
// are skipped without an error; the files are kept in a cache folder and reused.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fs.h"
#include "quietplasma/wad.h"

namespace wadwick::quietplasma {

// The DMX digital sound lump: format (16 bits, 3), sample rate (16 bits), sample count (32
// bits), then that many unsigned 8-bit samples, 128 being silence.
inline constexpr int kDMXFormatDigital = 3;
inline constexpr std::size_t kDMXHeaderSize = 8;

// Lower-case hex SHA-256 digests of the DSPLASMA lumps that may be attenuated.
const std::set<std::string>& DefaultKnownPlasmaHashes();

// Each sample v becomes (v - 128) * factor + 128, rounded half away from zero and limited to
// 0..255; the header is kept. A NaN factor changes nothing.
base::Result<std::string> AttenuateDMXSound(std::string_view lump, double factor);

struct Synthesis {
  std::string path;  // the PWAD to load; empty when not applied
  bool applied = false;
};

class Synthesizer {
 public:
  Synthesizer(std::shared_ptr<base::FileSystem> fs, std::string derived_dir,
              std::set<std::string> known_hashes);

  // The quiet-plasma PWAD for `iwad_path` at loudness `factor` (below 0 counts as 0). Not
  // applied, without an error, when there is nothing to do: a factor of 1 or more (or NaN), an
  // IWAD that is not a WAD file (a .pk3 IWAD), one without DSPLASMA, or one whose DSPLASMA is
  // not a known stock sample.
  base::Result<Synthesis> Synthesize(const std::string& iwad_path, double factor) const;

 private:
  std::shared_ptr<base::FileSystem> fs_;
  std::string derived_dir_;
  std::set<std::string> known_hashes_;
};

// A synthesizer with the default set of known digests.
Synthesizer New(std::shared_ptr<base::FileSystem> fs, std::string derived_dir);
Synthesizer NewWithHashes(std::shared_ptr<base::FileSystem> fs, std::string derived_dir,
                          std::set<std::string> known_hashes);

}  // namespace wadwick::quietplasma
