// Gathering what a WAD source fetched (an archive, a folder or a single file) into a staged
// folder in the system's temporary folder, which inspection reads and the catalog commit moves
// into the library.
//
// Loadable files are found at any depth: a folder's subfolders are gathered too, and an
// archive's files keep the archive's folder layout (after a lone top folder is lifted), so a
// WAD kept in a subfolder beside a readme is found. Names are taken as the folder or archive
// gives them; archives are unpacked only through the archive package, whose guard keeps every
// entry inside the folder it is unpacked into.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/tempdir.h"

namespace wadwick::wads::play {

// The prefixes of the two kinds of temporary folder made here.
inline constexpr std::string_view kStagedPrefix = "wadwick-staged-";
inline constexpr std::string_view kUnzipPrefix = "wadwick-unzip-";

// What the pipeline unpacks with: the staged folder, owned, so it is removed with whatever is
// left in it when the request drops it (after the commit has moved its files out, or after a
// failure). `shown_as` names the archive in messages: what the user gave (the chosen file, an
// address) when `archive_path` is the program's own copy of it.
using Unpacker = std::function<base::Result<base::ScopedDir>(const std::string& archive_path,
                                                             const std::string& shown_as)>;

// Makes a new "wadwick-staged-*" folder and gathers `archive_path` into it (GatherInto). On a
// failure the folder is removed again and the error returned.
base::Result<base::ScopedDir> UnpackArchive(const std::string& archive_path,
                                            const std::string& shown_as = "");

// Gathers `source` into `staged`:
// - a folder: its gatherable files (IsGatherable) and those of its subfolders, each into the
//   same relative place below `staged`; other files, links to folders and "__MACOSX" folders
//   are skipped without a word;
// - a ".7z" or ".rar" file: "unpack: <ext> archives are not supported" (the extension as the
//   path writes it);
// - a ".wad", ".pk3", ".pk7", ".deh" or ".bex" file: copied in under its base name;
// - a ".zip" file, or a file of another extension that begins with a ZIP signature: unpacked
//   in a "wadwick-unzip-*" folder (removed on every way out), its lone top folder lifted, and
//   every file copied in with the archive's layout (archives inside it are copied, not opened);
// - any other file: copied in under its base name.
// A file already in `staged` under the same name is never replaced: the first one wins, so the
// main input's files win over an extra input's. Failures are returned as they come and leave
// what was copied before them; a ZIP's own failures ("<archive>: Unrecognized archive format",
// a member Windows cannot create) name the archive as `shown_as` (a ZIP inside a folder as
// `shown_as` joined with its place there), or by its path when `shown_as` is empty.
base::Status GatherInto(const std::string& staged, const std::string& source,
                        const std::string& shown_as = "");

// True for the extensions a folder's files are gathered by: ".wad", ".pk3", ".pk7", ".deh",
// ".bex", ".zip" (any letter case).
bool IsGatherable(std::string_view name);

// True when the file's first 4 bytes are "PK" and a ZIP record signature (03 04, 05 06 or
// 07 08); false for a file that cannot be opened or is shorter.
bool LooksLikeZip(const std::string& path);

}  // namespace wadwick::wads::play
