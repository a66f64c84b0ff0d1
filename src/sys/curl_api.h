// The libcurl functions the program calls, from the library opened at first use (Linux) or
// linked in (Windows); see shared_library.h.
#pragma once

#include <curl/curl.h>

#include "base/error.h"
#include "sys/shared_library.h"

#define WADWICK_CURL_FUNCTIONS(X)                  \
  X(global_init, curl_global_init)                 \
  X(easy_init, curl_easy_init)                     \
  X(easy_cleanup, curl_easy_cleanup)               \
  X(easy_setopt, curl_easy_setopt)                 \
  X(easy_getinfo, curl_easy_getinfo)               \
  X(easy_pause, curl_easy_pause)                   \
  X(easy_strerror, curl_easy_strerror)             \
  X(multi_init, curl_multi_init)                   \
  X(multi_cleanup, curl_multi_cleanup)             \
  X(multi_add_handle, curl_multi_add_handle)       \
  X(multi_remove_handle, curl_multi_remove_handle) \
  X(multi_perform, curl_multi_perform)             \
  X(multi_poll, curl_multi_poll)                   \
  X(multi_info_read, curl_multi_info_read)         \
  X(multi_strerror, curl_multi_strerror)           \
  X(slist_append, curl_slist_append)               \
  X(slist_free_all, curl_slist_free_all)           \
  X(url, curl_url)                                 \
  X(url_cleanup, curl_url_cleanup)                 \
  X(url_set, curl_url_set)                         \
  X(url_get, curl_url_get)                         \
  X(url_strerror, curl_url_strerror)               \
  X(free, curl_free)

#ifdef _WIN32
#define WADWICK_CURL_LIBRARY "libcurl.dll"
#else
#define WADWICK_CURL_LIBRARY "libcurl.so.4"
#endif

namespace wadwick::sys {

WADWICK_SHARED_API(CurlAPI, WADWICK_CURL_LIBRARY, WADWICK_CURL_FUNCTIONS)

// libcurl's functions, its global set-up done (once, by the first caller); or why the library
// could not be loaded.
base::Result<const CurlAPI*> Curl();

}  // namespace wadwick::sys
