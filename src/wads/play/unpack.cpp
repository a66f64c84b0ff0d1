/*
 * Builds a staged folder of game files from one input: a single file, a ZIP or a folder.
 * UnpackArchive makes the staged folder and passes the input to GatherInto, which picks GatherDir
 * or GatherFile. GatherDir walks folders and mirrors them below staged. GatherFile copies WAD-side
 * files directly, refuses 7z and RAR, and unzips ZIPs into a separate folder whose tree is then
 * copied across. No copy here replaces a name already staged, so when names collide the first file
 * gathered wins.
 */
#include "wads/play/unpack.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "archive/archive.h"
#include "base/fs.h"
#include "base/path.h"
#include "wads/play/classify.h"

namespace wadwick::wads::play {

namespace {

// The resource forks of a ZIP made on macOS: copies of the real files' names with no WAD in
// them.
constexpr std::string_view kMacForks = "__MACOSX";

base::FileSystem& FS() { return base::OSFileSystem(); }

// Creates the target's folder (mode 755) and copies `source` over any file named `target`.
base::Status CopyFile(const std::string& source, const std::string& target) {
  if (auto s = FS().MkdirAll(base::Dir(target), 0755); !s) return s;
  return base::CopyFile(FS(), source, target, 0666);
}

// Copies unless something of that name is already there.
base::Status CopyUnlessPresent(const std::string& source, const std::string& target) {
  // A failed existence check ends the gather instead of counting as absent, so a target that
  // cannot be checked is never copied over.
  auto present = base::Exists(FS(), target);
  if (!present) return base::Fail(present.error());
  if (*present) return {};
  return CopyFile(source, target);
}

base::Status CopyInto(const std::string& staged, const std::string& source) {
  // Only the base name is kept, so the file lands directly in `staged`, whatever folders it came
  // from.
  return CopyUnlessPresent(source, base::Join(staged, base::Base(source)));
}

// Every folder and file below `unpacked`, depth first in lexical order, into the same place
// below `staged`.
base::Status CopyTreeInto(const std::string& staged, const std::string& unpacked) {
  auto entries = FS().ReadDir(unpacked);
  if (!entries) return base::Fail(entries.error());
  for (const auto& e : *entries) {
    const std::string from = base::Join(unpacked, e.name);
    const std::string to = base::Join(staged, e.name);
    // Entries that are neither folders nor regular files, such as links, are not copied out of an
    // unzipped tree.
    if (e.is_dir) {
      if (auto s = FS().MkdirAll(to, 0755); !s) return s;
      if (auto s = CopyTreeInto(to, from); !s) return s;
    } else if (e.is_regular) {
      if (auto s = CopyUnlessPresent(from, to); !s) return s;
    }
  }
  return {};
}

// `shown` is how messages name `zip`.
base::Status UnzipInto(const std::string& zip, const std::string& shown, const std::string& dir) {
  archive::Options options;
  options.archive_name = shown;
  if (auto s = archive::UnzipFile(zip, dir, options); !s) return s;
  return archive::FlattenSingleSubdir(dir);
}

base::Status GatherZip(const std::string& staged, const std::string& zip,
                       const std::string& shown) {
  // Unzipping into its own folder first lets the archive's files merge into `staged` under the
  // same first-one-wins rule.
  auto unpacked = base::ScopedDir::Make(kUnzipPrefix);
  if (!unpacked) return base::Fail(unpacked.error());
  if (auto s = UnzipInto(zip, shown, unpacked->path()); !s) return s;
  return CopyTreeInto(staged, unpacked->path());
}

base::Status GatherFile(const std::string& staged, const std::string& source,
                        const std::string& shown) {
  const std::string ext = LowerExt(source);
  if (ext == ".7z" || ext == ".rar") {
    // The extension is sliced from `source` rather than taken from the lowered `ext`, so the
    // message keeps the input's own spelling, e.g. "maps.RAR" gives ".RAR archives are not
    // supported".
    return base::Fail(base::Error::New(fmt::format("unpack: {} archives are not supported",
                                                   source.substr(source.size() - ext.size()))));
  }
  // These types are copied without checking their contents, so a .wad that begins with "PK" is
  // never unzipped.
  if (ext == ".wad" || ext == ".pk3" || ext == ".pk7" || ext == ".deh" || ext == ".bex") {
    return CopyInto(staged, source);
  }
  // An input with another extension that still has a ZIP signature, such as a download saved with
  // no extension, is unzipped; anything else is copied as it is.
  if (ext == ".zip" || LooksLikeZip(source)) return GatherZip(staged, source, shown);
  return CopyInto(staged, source);
}

base::Status GatherDir(const std::string& staged, const std::string& dir,
                       const std::string& shown) {
  auto entries = FS().ReadDir(dir);
  if (!entries) return base::Fail(entries.error());
  for (const auto& e : *entries) {
    const std::string path = base::Join(dir, e.name);
    const std::string shown_path = base::Join(shown, e.name);
    bool is_dir = e.is_dir;
    if (e.is_symlink) {
      // A link to a folder is not followed: it could lead back up into this one.
      auto st = FS().Stat(path);
      // A link whose target cannot be read is skipped as well; a link to a file goes on to be
      // gathered like a file.
      if (!st || st->is_dir) continue;
    }
    if (is_dir) {
      // A folder with this name is skipped at any depth, not only at the top.
      if (e.name == kMacForks) continue;
      if (auto s = GatherDir(base::Join(staged, e.name), path, shown_path); !s) return s;
    } else if (IsGatherable(e.name)) {
      if (auto s = GatherFile(staged, path, shown_path); !s) return s;
    }
  }
  return {};
}

}  // namespace

bool IsGatherable(std::string_view name) {
  const std::string ext = LowerExt(name);
  return ext == ".wad" || ext == ".pk3" || ext == ".pk7" || ext == ".deh" || ext == ".bex" ||
         ext == ".zip";
}

bool LooksLikeZip(const std::string& path) {
  auto file = FS().Open(path);
  if (!file) return false;
  std::array<char, 4> head{};
  auto n = (*file)->ReadAt(0, head.data(), head.size());
  // A file shorter than four bytes, or one that cannot be opened or read, counts as not a ZIP,
  // with no error.
  if (!n || *n != head.size()) return false;
  if (head[0] != 'P' || head[1] != 'K') return false;
  // The three standard ZIP signatures: a local file header, an end-of-archive record (an empty
  // archive) and a spanned-archive marker.
  return (head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6) ||
         (head[2] == 7 && head[3] == 8);
}

base::Status GatherInto(const std::string& staged, const std::string& source,
                        const std::string& shown_as) {
  auto st = FS().Stat(source);
  if (!st) return base::Fail(st.error());
  // Messages name the input by `shown_as` when given; GatherDir appends each entry's name to it,
  // so an error names the file inside the input.
  const std::string& shown = shown_as.empty() ? source : shown_as;
  if (st->is_dir) return GatherDir(staged, source, shown);
  return GatherFile(staged, source, shown);
}

base::Result<base::ScopedDir> UnpackArchive(const std::string& archive_path,
                                            const std::string& shown_as) {
  auto staged = base::ScopedDir::Make(kStagedPrefix);
  if (!staged) return base::Fail(staged.error());
  if (auto s = GatherInto(staged->path(), archive_path, shown_as); !s) {
    return base::Fail(s.error());
  }
  // On any earlier failure the staged folder is dropped here; on success it is moved to the
  // caller, who owns it from then on.
  return std::move(*staged);
}

}  // namespace wadwick::wads::play
