#include "quietplasma/wad.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/path.h"
#include "base/strfmt.h"
#include "fsutil/fsutil.h"

namespace wadwick::quietplasma {

namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kEntrySize = 16;
constexpr std::size_t kNameSize = 8;
// Directory entries read at a time: the directory of a large IWAD is never held whole.
constexpr std::size_t kEntriesPerRead = 4096;

std::uint32_t U32(const char* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
         std::uint32_t{b[3]} << 24;
}

void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::string PaddedName(std::string_view name) {
  std::string n(name.substr(0, kNameSize));
  n.resize(kNameSize, '\0');
  return n;
}

base::Error ReadError(const base::Error& cause) {
  return base::Errorf("quietplasma.ReadLump: {}", cause);
}

// Reads exactly `n` bytes at `offset`; a short read means the file changed under us.
base::Status ReadExactly(base::ReadableFile& file, std::uint64_t offset, char* buf, std::size_t n) {
  auto got = file.ReadAt(offset, buf, n);
  if (!got) return base::Fail(ReadError(got.error()));
  if (*got != n)
    return base::Fail(base::Error::New("quietplasma.ReadLump: unexpected end of file"));
  return {};
}

}  // namespace

const base::Error& ErrNotWAD() {
  static const base::Error e = base::Error::New("not a WAD");
  return e;
}

base::Result<std::optional<std::string>> ReadLump(base::FileSystem& fs, const std::string& path,
                                                  std::string_view name) {
  auto file = fs.Open(path);
  if (!file) return base::Fail(ReadError(file.error()));
  auto size = (*file)->Size();
  if (!size) return base::Fail(ReadError(size.error()));
  const std::uint64_t len = *size;
  if (len < kHeaderSize) {
    return base::Fail(
        base::Error::New(fmt::format("quietplasma.ReadLump: file too short ({} bytes)", len)));
  }
  char header[kHeaderSize];
  if (auto s = ReadExactly(**file, 0, header, kHeaderSize); !s) return base::Fail(s.error());
  std::string_view magic(header, 4);
  if (magic != "IWAD" && magic != "PWAD") {
    return base::Fail(base::Error::Wrap(
        ErrNotWAD(),
        fmt::format("quietplasma.ReadLump: not a WAD (magic={})", base::Quote(magic))));
  }
  const std::uint64_t count = U32(header + 4);
  const std::uint64_t dir_offset = U32(header + 8);
  if (dir_offset < kHeaderSize) {
    return base::Fail(base::Error::New(
        fmt::format("quietplasma.ReadLump: directory offset {} overlaps header", dir_offset)));
  }
  const std::uint64_t dir_end = dir_offset + kEntrySize * count;  // cannot overflow 64 bits
  if (dir_end > len) {
    return base::Fail(base::Error::New(fmt::format(
        "quietplasma.ReadLump: directory overruns file (end={}, len={})", dir_end, len)));
  }

  const std::string want = PaddedName(name);
  std::string chunk;
  for (std::uint64_t first = 0; first < count; first += kEntriesPerRead) {
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(kEntriesPerRead, count - first));
    chunk.resize(n * kEntrySize);
    if (auto s = ReadExactly(**file, dir_offset + first * kEntrySize, chunk.data(), chunk.size());
        !s) {
      return base::Fail(s.error());
    }
    for (std::size_t i = 0; i < n; ++i) {
      const char* entry = chunk.data() + i * kEntrySize;
      if (std::memcmp(entry + 8, want.data(), kNameSize) != 0) continue;
      const std::uint64_t pos = U32(entry);
      const std::uint64_t lump_size = U32(entry + 4);
      if (pos + lump_size > len) {
        return base::Fail(base::Error::New(
            fmt::format("quietplasma.ReadLump: lump {} overruns file", base::Quote(name))));
      }
      std::string data(static_cast<std::size_t>(lump_size), '\0');
      if (auto s = ReadExactly(**file, pos, data.data(), data.size()); !s) {
        return base::Fail(s.error());
      }
      return std::optional<std::string>(std::move(data));
    }
  }
  return std::optional<std::string>();
}

base::Status WritePWAD(base::FileSystem& fs, const std::string& path,
                       const std::vector<Lump>& lumps) {
  const std::string dir = base::Dir(path);
  if (auto s = fs.MkdirAll(dir, 0755); !s) {
    return base::Fail(base::Errorf("quietplasma.WritePWAD: mkdir: {}", s.error()));
  }
  std::uint64_t total = 0;
  for (const auto& lump : lumps) {
    if (lump.name.size() > kNameSize) {
      return base::Fail(base::Error::New(fmt::format(
          "quietplasma.WritePWAD: lump name {} exceeds 8 chars", base::Quote(lump.name))));
    }
    total += lump.data.size();
  }
  // Every offset of the file must fit the format's 32-bit fields.
  if (kHeaderSize + total + kEntrySize * lumps.size() > std::numeric_limits<std::uint32_t>::max()) {
    return base::Fail(base::Error::New("quietplasma.WritePWAD: lumps too large for a WAD"));
  }

  std::string out;
  out.reserve(kHeaderSize + total + kEntrySize * lumps.size());
  out += "PWAD";
  PutU32(out, static_cast<std::uint32_t>(lumps.size()));
  PutU32(out, static_cast<std::uint32_t>(kHeaderSize + total));
  for (const auto& lump : lumps) out += lump.data;
  std::uint32_t pos = kHeaderSize;
  for (const auto& lump : lumps) {
    PutU32(out, pos);
    PutU32(out, static_cast<std::uint32_t>(lump.data.size()));
    out += PaddedName(lump.name);
    pos += static_cast<std::uint32_t>(lump.data.size());
  }

  // Through a temporary file renamed over the target: a crash, or a second launch writing the
  // same file, never leaves a torn PWAD under the final name.
  return fsutil::WriteFileAtomic(fs, path, out, 0644);
}

}  // namespace wadwick::quietplasma
