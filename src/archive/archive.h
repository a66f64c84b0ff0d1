// Unpacking of downloaded archives (ZIP, tar with gzip or xz) into a folder.
//
// Every extractor of the program goes through the one destination guard below
// (`GuardEntryPath`), so an entry can never be written outside the folder it is extracted into,
// whatever its name says. Only regular files and folders are ever created: links, devices and
// the like are skipped. Permission bits from an archive are cut to 0777 (no setuid, setgid or
// sticky bit from a download), and one extraction may write at most `Options::max_bytes` bytes
// and `Options::max_entries` entries; when a limit stops it, what it had written is removed.
//
// Streaming entry by entry, for any archive libarchive reads: open an `ArchiveReader`
// (`OpenZipFile`, `OpenZipBytes`, or `OpenTar` over any byte source with no, gzip or xz
// compression) and hand it to `Extract` with the word that begins its messages. The .tar.xz
// reader of an engine installer, for instance, is
//
//   base::StringReader source(std::move(bytes));
//   auto reader = archive::ArchiveReader::OpenTar(source, archive::Compression::kXz);
//   if (!reader) return Fail(reader.error());
//   return archive::Extract(**reader, dest, options, "tar");
//
// which refuses an entry with "tar: refusing path outside destination: <name>" and returns
// reading failures unchanged. Entries are read and written in archive order with a fixed-size
// buffer; nothing holds a whole entry in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "base/io.h"

namespace wadwick::archive {

inline constexpr std::uint64_t kMaxExtractBytes = std::uint64_t{4} << 30;  // 4 GiB
inline constexpr std::uint64_t kMaxExtractEntries = 100000;

struct Options {
  // Every extracted file also gets the owner-execute bit (octal 100).
  bool executable_files = false;
  // Limits of one extraction: bytes written to files, and entries read (of any kind).
  std::uint64_t max_bytes = kMaxExtractBytes;
  std::uint64_t max_entries = kMaxExtractEntries;
  // Where files and folders are written: the operating system's filesystem when null. Tests
  // put a fault-injecting wrapper here.
  base::FileSystem* fs = nullptr;
  // How the messages of UnzipFile name the archive: its path when empty. A copy being read for
  // a file the user chose (or an address) is named as the user knows it.
  std::string archive_name;
};

// Carried by every refusal of the destination guard.
const base::Error& ErrOutsideDestination();
// Carried by the error of an extraction stopped by one of the limits of `Options`.
const base::Error& ErrTooLarge();
// Carried by `OpenTar` failures on a source whose compression header is wrong.
const base::Error& ErrCompressionHeader();

// How lexical paths are read: "/" only, or "/" and "\" with drive letters and \\host\share
// volumes. The program always uses the host's; the other exists so both can be tested anywhere.
enum class PathStyle { kPosix, kWindows };
#ifdef _WIN32
inline constexpr PathStyle kHostPathStyle = PathStyle::kWindows;
#else
inline constexpr PathStyle kHostPathStyle = PathStyle::kPosix;
#endif

// The destination guard. The target of an entry is `dest`, a separator and `entry_name`, cleaned
// lexically ("." and ".." resolved); an absolute entry name is appended like any other, never
// allowed to replace the destination. The target is returned when it is the cleaned destination
// itself or lies below it (begins with it and a separator, compared byte for byte), else nothing.
std::optional<std::string> TargetInside(std::string_view dest, std::string_view entry_name,
                                        PathStyle style = kHostPathStyle);

// The guard with its refusal: the target, or "<who>: refusing path outside destination: <name>"
// with the entry name as it stands in the archive (carrying ErrOutsideDestination); `who` names
// the archive, or its kind when it has no name.
base::Result<std::string> GuardEntryPath(std::string_view dest, std::string_view entry_name,
                                         std::string_view who);

// The first element of `entry_name` ("/" and "\" separate) that Windows takes for a device
// whatever folder it stands in: CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9 and COM or LPT with a
// superscript 1, 2 or 3, in any letter case, alone or before an extension or a colon
// ("con.wad", "NUL.tar.gz", "con:", "prn:x.wad", which names a stream of the device; blanks
// before the extension or colon do not count). Nothing when there is none. On Windows an entry
// with such an element is not extracted: the system would open the device.
std::optional<std::string> WindowsReservedElement(std::string_view entry_name);

enum class Compression { kNone, kGzip, kXz };

// One archive being read, entry by entry, by libarchive. Entry names come out as UTF-8.
class ArchiveReader {
 public:
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // A ZIP file, read through its central directory. The open failure of the file is returned
  // as it is; the reader's own failures then and later name the file ("<path>: Unrecognized
  // archive format", or `shown_as` in place of the path when given), while a failure to read
  // the file is returned as it is. The file is closed with the reader.
  static base::Result<std::unique_ptr<ArchiveReader>> OpenZipFile(const std::string& path,
                                                                  std::string_view shown_as = {});
  // A ZIP archive in memory; `bytes` must outlive the reader.
  static base::Result<std::unique_ptr<ArchiveReader>> OpenZipBytes(std::string_view bytes);
  // A tar archive streamed from `source` (which must outlive the reader) through `compression`.
  // Only the compression header is checked here (failures carry ErrCompressionHeader, or are
  // the source's own error); the tar layer reports its failures when the entries are read.
  static base::Result<std::unique_ptr<ArchiveReader>> OpenTar(base::Reader& source,
                                                              Compression compression);

  struct Impl;

 private:
  explicit ArchiveReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend base::Status Extract(ArchiveReader&, const std::string&, const Options&, std::string_view,
                              std::string_view);
  friend base::Result<std::vector<std::string>> ListEntryNames(ArchiveReader&);
};

// The names of all entries of `reader` in archive order, as they stand in the archive (a folder
// entry of a ZIP ends in "/"). Only headers are read: no entry's data is read or decompressed,
// so a ZIP costs its central directory and one local header per entry. A failure to read the
// next header is returned unchanged.
base::Result<std::vector<std::string>> ListEntryNames(ArchiveReader& reader);

// Extracts every entry of `reader` into `dest` in archive order: the guard for every entry of
// any kind (refusal "<archive>: refusing path outside destination: <name>", the archive named as
// its reader names it, else by `kind`: "zip: ..." for one in memory); a folder is created
// with its parents (mode 755); a regular file gets its parent folders (mode 755) and is created
// or truncated with the entry's permission bits (cut to 0777, plus owner-execute when
// `executable_files` is set), filled, and closed, a failure to close included; every other kind
// of entry is skipped. On Windows a folder or file entry with a WindowsReservedElement stops the
// extraction with "<archive>: member <name> cannot be extracted: Windows reserves the name
// <element>", the archive named as for a refusal, the names quoted. A
// failure to read the next entry is returned unchanged, or as
// "<read_context>: <error>" when `read_context` is not empty. Creation, write and entry data
// failures are returned unchanged. Entries written before a failure stay, except when a limit
// stops the extraction ("<kind>: archive too large: more than N bytes" or "... N entries"):
// then the files and folders this extraction created are removed.
base::Status Extract(ArchiveReader& reader, const std::string& dest, const Options& options,
                     std::string_view kind, std::string_view read_context = "");

// ZIP extraction from a file, from memory, or from an opened reader; refusals read
// "<archive>: refusing path outside destination: <name>" for a file (its path, or
// `Options::archive_name`), "zip: refusing path outside destination: <name>" otherwise.
base::Status UnzipFile(const std::string& archive_path, const std::string& dest,
                       const Options& options = {});
base::Status UnzipBytes(std::string_view archive_bytes, const std::string& dest,
                        const Options& options = {});
base::Status Unzip(ArchiveReader& zip, const std::string& dest, const Options& options = {});

// gzip-compressed tar from a byte source: "targz: gzip: <error>" when the gzip stream cannot
// start, "targz: tar: <error>" when an entry cannot be read, "targz: refusing path outside
// destination: <name>".
base::Status UntarGz(base::Reader& source, const std::string& dest, const Options& options = {});

// When `dir` holds exactly one entry and it is a folder, moves that folder's entries up into
// `dir` (in listing order) and removes the emptied folder. The folder is first renamed aside
// under a name none of its entries has, so an entry named like the folder itself (x/x) moves up
// too. The first failure is returned and the entries not yet moved stay in the renamed folder.
base::Status FlattenSingleSubdir(const std::string& dir,
                                 base::FileSystem& fs = base::OSFileSystem());

// Installs into a folder that may already hold entries of its own (an engine's saved games and
// configuration backups, kept when the engine was removed): `fill` writes into a fresh, empty
// staging folder beside `dest` (same parent, so the same volume: ".<name>.staging-<random>"),
// where it can extract and flatten as into an empty folder; then the staged entries move into
// `dest` (created when missing). A staged file replaces an entry of the same name, a staged
// folder merges into a folder of the same name, and the entries of `dest` that the staging
// folder does not hold stay as they are. Before anything moves, a staged file meeting a folder
// of `dest` (or a staged folder meeting a file) fails with "cannot install over <path>: the
// release has a file (folder) there". A failure of `fill` is returned unchanged; a failure before
// the move leaves `dest` as it was. The staging folder is removed on every way out.
using StageFiller = std::function<base::Status(const std::string& staging)>;
base::Status InstallStaged(const std::string& dest, const StageFiller& fill,
                           base::FileSystem& fs = base::OSFileSystem());

// True for the name of a staging folder of InstallStaged (".<name>.staging-" and digits), which
// a process that was killed while installing leaves behind.
bool IsStagingName(std::string_view name);

}  // namespace wadwick::archive
