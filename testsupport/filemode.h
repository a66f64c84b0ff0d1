// The permission bits a file's status shows after it was created or changed with `mode`. Windows
// keeps only whether a file may be written, so there a file reads as 0666 or 0444.
#pragma once

#include <cstdint>

namespace wadwick::testsupport {

inline std::uint32_t StatMode(std::uint32_t mode) {
#ifdef _WIN32
  return (mode & 0200) ? 0666 : 0444;
#else
  return mode;
#endif
}

// The same for a folder, which Windows shows as 0777 (0555 when read-only).
inline std::uint32_t StatDirMode(std::uint32_t mode) {
#ifdef _WIN32
  return (mode & 0200) ? 0777 : 0555;
#else
  return mode;
#endif
}

}  // namespace wadwick::testsupport
