#include "archive/archive.h"

#include <fmt/format.h>

#ifndef _WIN32
#include <locale.h>

#include <clocale>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "archive/archive_api.h"
#include "base/path.h"
#include "base/strfmt.h"
#include "base/win.h"

namespace wadwick::archive {

const base::Error& ErrTooLarge() {
  static const base::Error e = base::Error::New("archive too large");
  return e;
}

const base::Error& ErrCompressionHeader() {
  static const base::Error e = base::Error::New("invalid compression header");
  return e;
}

namespace {

// The table, once an Open found it loaded: every other use of libarchive goes through a reader.
const ArchiveAPI& A() { return **ArchiveAPI::Get(); }

constexpr std::size_t kBufferSize = 256 * 1024;

// libarchive converts entry names through the thread's locale; in the "C" locale a UTF-8 name
// cannot be converted at all. Reading inside a UTF-8 locale (for this thread only) gives every
// name as UTF-8. Windows builds convert through wide strings and need nothing.
class Utf8LocaleScope {
 public:
  Utf8LocaleScope() {
#ifndef _WIN32
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 != static_cast<locale_t>(0)) previous_ = uselocale(utf8);
#endif
  }
  ~Utf8LocaleScope() {
#ifndef _WIN32
    if (previous_ != static_cast<locale_t>(0)) uselocale(previous_);
#endif
  }
  Utf8LocaleScope(const Utf8LocaleScope&) = delete;
  Utf8LocaleScope& operator=(const Utf8LocaleScope&) = delete;

 private:
#ifndef _WIN32
  locale_t previous_ = static_cast<locale_t>(0);
#endif
};

}  // namespace

struct ArchiveReader::Impl {
  ~Impl() {
    if (a != nullptr) A().read_free(a);
  }

  struct archive* a = nullptr;
  bool opened = false;  // tar readers open lazily, at the first entry

  // Source of a ZIP file: positioned reads.
  std::unique_ptr<base::ReadableFile> file;
  std::uint64_t file_size = 0;
  std::uint64_t file_pos = 0;

  // Source of a stream: the bytes read to check the compression header come first.
  base::Reader* stream = nullptr;
  std::string head;
  std::size_t head_pos = 0;

  std::vector<char> buf;
  base::Error source_error;  // the source's own failure, returned instead of libarchive's text
  // The archive file being read, if any: libarchive's own texts ("Unrecognized archive format")
  // do not say which file they are about, so they are given its path first.
  std::string file_path;

  base::Error LastError(std::string_view fallback = "archive: unknown error") const {
    if (source_error) return source_error;
    const char* text = A().error_string(a);
    std::string message(text != nullptr ? std::string_view(text) : fallback);
    if (!file_path.empty()) message = file_path + ": " + message;
    return base::Error::New(std::move(message));
  }

  static la_ssize_t ReadFile(struct archive*, void* self, const void** out) {
    auto* impl = static_cast<Impl*>(self);
    auto n = impl->file->ReadAt(impl->file_pos, impl->buf.data(), impl->buf.size());
    if (!n) {
      impl->source_error = n.error();
      A().set_error(impl->a, EIO, "%s", n.error().Message().c_str());
      return -1;
    }
    impl->file_pos += *n;
    *out = impl->buf.data();
    return static_cast<la_ssize_t>(*n);
  }

  static la_int64_t SeekFile(struct archive*, void* self, la_int64_t offset, int whence) {
    auto* impl = static_cast<Impl*>(self);
    la_int64_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<la_int64_t>(impl->file_pos);
    if (whence == SEEK_END) base = static_cast<la_int64_t>(impl->file_size);
    la_int64_t pos = base + offset;
    if (pos < 0) return ARCHIVE_FATAL;
    impl->file_pos = static_cast<std::uint64_t>(pos);
    return pos;
  }

  static la_int64_t SkipFile(struct archive*, void* self, la_int64_t request) {
    auto* impl = static_cast<Impl*>(self);
    if (request <= 0 || impl->file_pos >= impl->file_size) return 0;
    auto n = std::min<std::uint64_t>(static_cast<std::uint64_t>(request),
                                     impl->file_size - impl->file_pos);
    impl->file_pos += n;
    return static_cast<la_int64_t>(n);
  }

  static la_ssize_t ReadStream(struct archive*, void* self, const void** out) {
    auto* impl = static_cast<Impl*>(self);
    if (impl->head_pos < impl->head.size()) {
      *out = impl->head.data() + impl->head_pos;
      auto n = impl->head.size() - impl->head_pos;
      impl->head_pos = impl->head.size();
      return static_cast<la_ssize_t>(n);
    }
    auto n = impl->stream->Read(impl->buf.data(), impl->buf.size());
    if (!n) {
      impl->source_error = n.error();
      A().set_error(impl->a, EIO, "%s", n.error().Message().c_str());
      return -1;
    }
    *out = impl->buf.data();
    return static_cast<la_ssize_t>(*n);
  }

  // Opens a tar reader on its first use; the tar layer's failures are reading failures.
  int Open() {
    if (opened) return ARCHIVE_OK;
    opened = true;
    return A().read_open(a, this, nullptr, &Impl::ReadStream, nullptr);
  }
};

ArchiveReader::ArchiveReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ArchiveReader::~ArchiveReader() = default;

base::Result<std::unique_ptr<ArchiveReader>> ArchiveReader::OpenZipFile(const std::string& path,
                                                                        std::string_view shown_as) {
  if (auto api = ArchiveAPI::Get(); !api) return base::Fail(api.error());
  auto file = base::OSFileSystem().Open(path);
  if (!file) return base::Fail(file.error());
  auto size = (*file)->Size();
  if (!size) return base::Fail(size.error());
  Utf8LocaleScope locale;
  auto impl = std::make_unique<Impl>();
  impl->file = std::move(*file);
  impl->file_size = *size;
  impl->file_path = shown_as.empty() ? path : std::string(shown_as);
  impl->buf.resize(kBufferSize);
  impl->a = A().read_new();
  A().read_support_format_zip_seekable(impl->a);
  A().read_set_callback_data(impl->a, impl.get());
  A().read_set_read_callback(impl->a, &Impl::ReadFile);
  A().read_set_seek_callback(impl->a, &Impl::SeekFile);
  A().read_set_skip_callback(impl->a, &Impl::SkipFile);
  if (A().read_open1(impl->a) != ARCHIVE_OK) return base::Fail(impl->LastError());
  impl->opened = true;
  return std::unique_ptr<ArchiveReader>(new ArchiveReader(std::move(impl)));
}

base::Result<std::unique_ptr<ArchiveReader>> ArchiveReader::OpenZipBytes(std::string_view bytes) {
  if (auto api = ArchiveAPI::Get(); !api) return base::Fail(api.error());
  Utf8LocaleScope locale;
  auto impl = std::make_unique<Impl>();
  impl->a = A().read_new();
  A().read_support_format_zip_seekable(impl->a);
  if (A().read_open_memory(impl->a, bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return base::Fail(impl->LastError());
  }
  impl->opened = true;
  return std::unique_ptr<ArchiveReader>(new ArchiveReader(std::move(impl)));
}

base::Result<std::unique_ptr<ArchiveReader>> ArchiveReader::OpenTar(base::Reader& source,
                                                                    Compression compression) {
  if (auto api = ArchiveAPI::Get(); !api) return base::Fail(api.error());
  auto impl = std::make_unique<Impl>();
  impl->stream = &source;
  impl->buf.resize(kBufferSize);

  // Check the compression header here, so that a source that is not compressed as promised
  // fails as such instead of as an unreadable tar archive.
  std::string_view magic, name;
  std::size_t header_len = 0;
  if (compression == Compression::kGzip) {
    magic = std::string_view("\x1f\x8b\x08", 3);
    name = "gzip";
    header_len = 10;
  } else if (compression == Compression::kXz) {
    magic = std::string_view(
        "\xfd"
        "7zXZ\0",
        6);
    name = "xz";
    header_len = 12;
  }
  while (impl->head.size() < header_len) {
    char tmp[16];
    auto n = source.Read(tmp, header_len - impl->head.size());
    if (!n) return base::Fail(n.error());
    if (*n == 0) break;
    impl->head.append(tmp, *n);
  }
  if (impl->head.size() < header_len) {
    return base::Fail(base::Error::Wrap(ErrCompressionHeader(), "unexpected EOF"));
  }
  if (impl->head.compare(0, magic.size(), magic) != 0) {
    return base::Fail(
        base::Error::Wrap(ErrCompressionHeader(), fmt::format("{}: invalid header", name)));
  }

  impl->a = A().read_new();
  if (compression == Compression::kGzip) A().read_support_filter_gzip(impl->a);
  if (compression == Compression::kXz) A().read_support_filter_xz(impl->a);
  A().read_support_format_tar(impl->a);
  A().read_support_format_gnutar(impl->a);
  A().read_support_format_empty(impl->a);
  return std::unique_ptr<ArchiveReader>(new ArchiveReader(std::move(impl)));
}

namespace {

// One extraction: what it has created, so that a limit can take it back.
class Extraction {
 public:
  Extraction(base::FileSystem& fs, const Options& options, std::string_view kind)
      : fs_(fs), options_(options), kind_(kind) {}

  base::Status EnsureDir(const std::string& path) {
    if (known_dirs_.count(path) != 0) return {};
    auto st = fs_.Stat(path);
    if (st && st->is_dir) {
      known_dirs_.insert(path);
      return {};
    }
    if (!st && !base::IsNotExist(st.error())) return base::Fail(st.error());
    if (!st) {
      std::string parent = base::Dir(path);
      if (parent != path) {
        if (auto s = EnsureDir(parent); !s) return s;
      }
    }
    // Also reports a file standing where the folder should be.
    if (auto s = fs_.MkdirAll(path, 0755); !s) return s;
    created_dirs_.push_back(path);
    known_dirs_.insert(path);
    return {};
  }

  base::Status WriteFile(const ArchiveReader::Impl& impl, struct archive_entry* entry,
                         const std::string& target) {
    if (auto s = EnsureDir(base::Dir(target)); !s) return s;
    base::FileMode mode = A().entry_perm(entry) & 0777;
    if (options_.executable_files) mode |= 0100;
    auto file = fs_.Create(target, mode);
    if (!file) return base::Fail(file.error());
    if (written_files_.insert(target).second) created_files_.push_back(target);

    std::uint64_t at = 0;
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      int r = A().read_data_block(impl.a, &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      // A warning here is a damaged entry (a CRC that does not match): its bytes are wrong.
      if (r != ARCHIVE_OK) return base::Fail(impl.LastError("archive: damaged entry"));
      auto off = static_cast<std::uint64_t>(offset);
      if (off > at) {
        if (auto s = WriteZeros(**file, off - at); !s) return s;
        at = off;
      }
      if (auto s = Count(size); !s) return s;
      if (auto s = (*file)->Write(std::string_view(static_cast<const char*>(block), size)); !s) {
        return s;
      }
      at += size;
    }
    // A sparse entry may end in a hole.
    if (A().entry_sparse_count(entry) > 0 && A().entry_size_is_set(entry)) {
      auto end = static_cast<std::uint64_t>(A().entry_size(entry));
      if (end > at) {
        if (auto s = WriteZeros(**file, end - at); !s) return s;
      }
    }
    return (*file)->Close();
  }

  base::Status CountEntry() {
    if (++entries_ > options_.max_entries) {
      return base::Fail(base::Error::Wrap(
          ErrTooLarge(),
          fmt::format("{}: archive too large: more than {} entries", kind_, options_.max_entries)));
    }
    return {};
  }

  // Removes what this extraction created, newest first; used only when a limit stopped it.
  void RollBack() {
    for (auto it = created_files_.rbegin(); it != created_files_.rend(); ++it) {
      (void)fs_.Remove(*it);
    }
    for (auto it = created_dirs_.rbegin(); it != created_dirs_.rend(); ++it) {
      (void)fs_.Remove(*it);
    }
  }

 private:
  base::Status Count(std::uint64_t n) {
    bytes_ += n;
    if (bytes_ > options_.max_bytes) {
      return base::Fail(base::Error::Wrap(
          ErrTooLarge(),
          fmt::format("{}: archive too large: more than {} bytes", kind_, options_.max_bytes)));
    }
    return {};
  }

  base::Status WriteZeros(base::WritableFile& file, std::uint64_t n) {
    static const std::string zeros(64 * 1024, '\0');
    while (n > 0) {
      std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, zeros.size()));
      if (auto s = Count(k); !s) return s;
      if (auto s = file.Write(std::string_view(zeros.data(), k)); !s) return s;
      n -= k;
    }
    return {};
  }

  base::FileSystem& fs_;
  const Options& options_;
  std::string_view kind_;
  std::uint64_t entries_ = 0;
  std::uint64_t bytes_ = 0;
  std::unordered_set<std::string> known_dirs_;
  std::unordered_set<std::string> written_files_;
  std::vector<std::string> created_dirs_;
  std::vector<std::string> created_files_;
};

// The entry's name as UTF-8, or "" when it has none that can be read. On Windows libarchive
// keeps names in their wide form, and its UTF-8 and ANSI forms fail for a name the ANSI code
// page cannot hold, so the wide form comes first there.
std::string EntryName(struct archive_entry* entry) {
#ifdef _WIN32
  if (const wchar_t* wide = A().entry_pathname_w(entry)) return base::Narrow(wide);
#endif
  if (const char* utf8 = A().entry_pathname_utf8(entry)) return utf8;
  if (const char* raw = A().entry_pathname(entry)) return raw;
  return "";
}

}  // namespace

base::Status Extract(ArchiveReader& reader, const std::string& dest, const Options& options,
                     std::string_view kind, std::string_view read_context) {
  Utf8LocaleScope locale;
  ArchiveReader::Impl& impl = *reader.impl_;
  base::FileSystem& fs = options.fs != nullptr ? *options.fs : base::OSFileSystem();
  Extraction extraction(fs, options, kind);

  auto read_failure = [&]() {
    base::Error err = impl.LastError();
    if (read_context.empty()) return err;
    return base::Errorf("{}: {}", read_context, err);
  };
  auto stop = [&](base::Error err) -> base::Status {
    if (err.Is(ErrTooLarge())) extraction.RollBack();
    return base::Fail(std::move(err));
  };

  // The refusals of an entry name its archive as the reader's own failures do, so that the
  // user learns which file it was; an archive without a name (in memory, a stream) goes by its
  // kind.
  const std::string who = impl.file_path.empty() ? std::string(kind) : impl.file_path;

  if (impl.Open() != ARCHIVE_OK) return base::Fail(read_failure());
  for (;;) {
    struct archive_entry* entry = nullptr;
    int r = A().read_next_header(impl.a, &entry);
    if (r == ARCHIVE_EOF) return {};
    // A warning (a name that needed a lossy conversion, say) still gives a usable header.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return base::Fail(read_failure());
    if (auto s = extraction.CountEntry(); !s) return stop(s.error());

    // A nameless entry would land on the destination folder itself.
    std::string name = EntryName(entry);
    if (name.empty()) return base::Fail(base::Errorf("{}: entry without a readable name", who));
    auto target = GuardEntryPath(dest, name, who);
    if (!target) return base::Fail(target.error());

    // Links (symbolic or hard) and devices are never created.
    if (A().entry_hardlink(entry) != nullptr) continue;
    auto type = A().entry_filetype(entry);
    if (type != AE_IFDIR && type != AE_IFREG) continue;
    // Windows would open the device instead of a file ("Invalid handle", or a write to the
    // console): said as what it is, before anything is created.
    if (kHostPathStyle == PathStyle::kWindows) {
      if (auto reserved = WindowsReservedElement(name)) {
        return base::Fail(
            base::Errorf("{}: member {} cannot be extracted: Windows reserves the name {}", who,
                         base::Quote(name), base::Quote(*reserved)));
      }
    }
    base::Status s;
    if (type == AE_IFDIR) {
      s = extraction.EnsureDir(*target);
    } else if (type == AE_IFREG) {
      s = extraction.WriteFile(impl, entry, *target);
    }
    if (!s) return stop(s.error());
  }
}

base::Result<std::vector<std::string>> ListEntryNames(ArchiveReader& reader) {
  Utf8LocaleScope locale;
  ArchiveReader::Impl& impl = *reader.impl_;
  if (impl.Open() != ARCHIVE_OK) return base::Fail(impl.LastError());
  std::vector<std::string> names;
  for (;;) {
    struct archive_entry* entry = nullptr;
    int r = A().read_next_header(impl.a, &entry);
    if (r == ARCHIVE_EOF) return names;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return base::Fail(impl.LastError());
    names.push_back(EntryName(entry));
  }
}

base::Status Unzip(ArchiveReader& zip, const std::string& dest, const Options& options) {
  return Extract(zip, dest, options, "zip");
}

base::Status UnzipFile(const std::string& archive_path, const std::string& dest,
                       const Options& options) {
  auto zip = ArchiveReader::OpenZipFile(archive_path, options.archive_name);
  if (!zip) return base::Fail(zip.error());
  return Unzip(**zip, dest, options);
}

base::Status UnzipBytes(std::string_view archive_bytes, const std::string& dest,
                        const Options& options) {
  auto zip = ArchiveReader::OpenZipBytes(archive_bytes);
  if (!zip) return base::Fail(zip.error());
  return Unzip(**zip, dest, options);
}

base::Status UntarGz(base::Reader& source, const std::string& dest, const Options& options) {
  auto tar = ArchiveReader::OpenTar(source, Compression::kGzip);
  if (!tar) return base::Fail(base::Errorf("targz: gzip: {}", tar.error()));
  return Extract(**tar, dest, options, "targz", "targz: tar");
}

base::Status FlattenSingleSubdir(const std::string& dir, base::FileSystem& fs) {
  auto entries = fs.ReadDir(dir);
  if (!entries) return base::Fail(entries.error());
  if (entries->size() != 1 || !(*entries)[0].is_dir) return {};
  const std::string sub = base::Join(dir, (*entries)[0].name);
  auto children = fs.ReadDir(sub);
  if (!children) return base::Fail(children.error());

  // The folder moves aside first, under a name none of its entries has, so that an entry named
  // like the folder (pkg/pkg) can take the folder's place.
  std::unordered_set<std::string> taken{(*entries)[0].name};
  for (const auto& c : *children) taken.insert(c.name);
  std::string aside_name = ".wadwick-flatten";
  for (int i = 1; taken.count(aside_name) != 0; ++i) {
    aside_name = fmt::format(".wadwick-flatten-{}", i);
  }
  const std::string aside = base::Join(dir, aside_name);
  if (auto s = fs.Rename(sub, aside); !s) return s;

  for (const auto& c : *children) {
    if (auto s = fs.Rename(base::Join(aside, c.name), base::Join(dir, c.name)); !s) return s;
  }
  return fs.Remove(aside);
}

}  // namespace wadwick::archive
