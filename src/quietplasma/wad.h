// The WAD file: a 12-byte header ("IWAD" or "PWAD", the lump count, the directory offset), the
// lumps' bytes, and a directory of 16-byte entries (position, size, 8-byte zero-padded name), all
// integers unsigned 32-bit little-endian.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs.h"

namespace wadwick::quietplasma {

struct Lump {
  std::string name;  // at most 8 bytes
  std::string data;
};

// Carried by the "not a WAD" failure of ReadLump, so a caller can tell a file of another kind
// (a .pk3 IWAD) from a damaged WAD.
const base::Error& ErrNotWAD();

// The bytes of the first lump named exactly `name` (its first 8 bytes, letter case counting),
// or nothing when the WAD has no such lump. Reads the header, the directory and that one lump
// with positioned reads: never the whole file, and never past its end whatever the header says.
base::Result<std::optional<std::string>> ReadLump(base::FileSystem& fs, const std::string& path,
                                                  std::string_view name);

// Writes a PWAD holding `lumps` in order at `path` (mode 644), creating its folder. The file is
// written under a temporary name in the same folder and renamed into place, so the final name
// never holds a torn PWAD.
base::Status WritePWAD(base::FileSystem& fs, const std::string& path,
                       const std::vector<Lump>& lumps);

}  // namespace wadwick::quietplasma
