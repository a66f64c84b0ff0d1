// The libarchive functions the archive guard calls, from the library opened at first use
// (Linux) or linked in (Windows); see sys/shared_library.h.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include "sys/shared_library.h"

// Each X(short, symbol) pair names one libarchive function. The first part is the name it goes by
// here. The second is the symbol exactly as archive.h and archive_entry.h declare it, which is why
// both headers are included above. Every line but the last must end in a backslash, so a pair
// added at the end needs a backslash added to the line before it.
#define WADWICK_ARCHIVE_FUNCTIONS(X)                                            \
  X(entry_filetype, archive_entry_filetype)                                     \
  X(entry_hardlink, archive_entry_hardlink)                                     \
  X(entry_pathname, archive_entry_pathname)                                     \
  X(entry_pathname_utf8, archive_entry_pathname_utf8)                           \
  X(entry_pathname_w, archive_entry_pathname_w)                                 \
  X(entry_perm, archive_entry_perm)                                             \
  X(entry_size, archive_entry_size)                                             \
  X(entry_size_is_set, archive_entry_size_is_set)                               \
  X(entry_sparse_count, archive_entry_sparse_count)                             \
  X(error_string, archive_error_string)                                         \
  X(read_data_block, archive_read_data_block)                                   \
  X(read_free, archive_read_free)                                               \
  X(read_new, archive_read_new)                                                 \
  X(read_next_header, archive_read_next_header)                                 \
  X(read_open, archive_read_open)                                               \
  X(read_open1, archive_read_open1)                                             \
  X(read_open_memory, archive_read_open_memory)                                 \
  X(read_set_callback_data, archive_read_set_callback_data)                     \
  X(read_set_read_callback, archive_read_set_read_callback)                     \
  X(read_set_seek_callback, archive_read_set_seek_callback)                     \
  X(read_set_skip_callback, archive_read_set_skip_callback)                     \
  X(read_support_filter_gzip, archive_read_support_filter_gzip)                 \
  X(read_support_filter_xz, archive_read_support_filter_xz)                     \
  X(read_support_format_empty, archive_read_support_format_empty)               \
  X(read_support_format_gnutar, archive_read_support_format_gnutar)             \
  X(read_support_format_tar, archive_read_support_format_tar)                   \
  X(read_support_format_zip_seekable, archive_read_support_format_zip_seekable) \
  X(set_error, archive_set_error)

namespace wadwick::archive {

// The whole list goes to WADWICK_SHARED_API together with the type name ArchiveAPI and the shared
// object name. The macro is expanded inside wadwick::archive, so everything it declares belongs to
// that namespace. A further libarchive function is brought in by adding its pair to the list
// above, and this line stays as it is.
WADWICK_SHARED_API(ArchiveAPI, "libarchive.so.13", WADWICK_ARCHIVE_FUNCTIONS)

}  // namespace wadwick::archive
