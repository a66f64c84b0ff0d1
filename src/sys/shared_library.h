// Libraries that only some commands need (the network's, the archives', the credential
// store's) are opened when first used on Linux: linked to the program, the system would load
// them, and the dozens of libraries they bring in, at every start. On Windows they are linked
// in, and the same tables hold their functions.
//
// A table of a library's functions:
//
//   #define ZLIB_FUNCTIONS(X) X(crc32, crc32) X(version, zlibVersion)
//   WADWICK_SHARED_API(ZlibAPI, "libz.so.1", ZLIB_FUNCTIONS)
//   ...
//   auto z = ZlibAPI::Get();  // base::Result<const ZlibAPI*>
//   if (z) (*z)->crc32(0, data, size);
#pragma once

#include <string>

#include "base/error.h"

namespace wadwick::sys {

// A shared library opened for good: it stays loaded until the process ends.
class SharedLibrary {
 public:
  // Opens the library `soname` (a file name, searched for as the system's loader does).
  static base::Result<SharedLibrary> Open(const char* soname);

  // Points `fn` at the library's function `symbol`.
  template <typename F>
  base::Status Find(const char* symbol, F*& fn) const {
    auto address = Address(symbol);
    if (!address) return base::Fail(address.error());
    fn = reinterpret_cast<F*>(*address);
    return {};
  }

 private:
  SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  base::Result<void*> Address(const char* symbol) const;

  void* handle_;
  std::string soname_;
};

}  // namespace wadwick::sys

#define WADWICK_SHARED_API_MEMBER(member, symbol) decltype(&::symbol) member = nullptr;
#ifdef _WIN32
#define WADWICK_SHARED_API_FILL(member, symbol) api.member = &::symbol;
#else
#define WADWICK_SHARED_API_FILL(member, symbol)            \
  if (auto found = lib->Find(#symbol, api.member); !found) \
    return ::wadwick::base::Fail(found.error());
#endif

// Defines the struct `Name`, with a member per function of LIST (each `X(member, symbol)`), and
// `Name::Get()`, which gives the table, opening `soname` at the first call; or the error that
// kept the library or one of its functions from loading, the same at every call.
#ifdef _WIN32
#define WADWICK_SHARED_API(Name, soname, LIST)          \
  struct Name {                                         \
    LIST(WADWICK_SHARED_API_MEMBER)                     \
    static ::wadwick::base::Result<const Name*> Get() { \
      static const Name table = [] {                    \
        Name api;                                       \
        LIST(WADWICK_SHARED_API_FILL)                   \
        return api;                                     \
      }();                                              \
      return &table;                                    \
    }                                                   \
  };
#else
#define WADWICK_SHARED_API(Name, soname, LIST)                                                   \
  struct Name {                                                                                  \
    LIST(WADWICK_SHARED_API_MEMBER)                                                              \
    static ::wadwick::base::Result<const Name*> Get() {                                          \
      static const ::wadwick::base::Result<Name> table = []() -> ::wadwick::base::Result<Name> { \
        auto lib = ::wadwick::sys::SharedLibrary::Open(soname);                                  \
        if (!lib) return ::wadwick::base::Fail(lib.error());                                     \
        Name api;                                                                                \
        LIST(WADWICK_SHARED_API_FILL)                                                            \
        return api;                                                                              \
      }();                                                                                       \
      if (!table) return ::wadwick::base::Fail(table.error());                                   \
      return &*table;                                                                            \
    }                                                                                            \
  };
#endif
