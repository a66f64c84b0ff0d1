#include "sys/shared_library.h"

#ifndef _WIN32
#include <dlfcn.h>
#endif

#include <fmt/format.h>

namespace wadwick::sys {

#ifndef _WIN32
base::Result<SharedLibrary> SharedLibrary::Open(const char* soname) {
  // Never closed: the functions taken from it may be called until the process ends.
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return base::Fail(base::Error::New(
        fmt::format("could not load {}: {}", soname, why != nullptr ? why : "unknown error")));
  }
  return SharedLibrary(handle, soname);
}

base::Result<void*> SharedLibrary::Address(const char* symbol) const {
  ::dlerror();
  void* address = ::dlsym(handle_, symbol);
  if (address == nullptr) {
    return base::Fail(
        base::Error::New(fmt::format("could not load {}: it has no {}", soname_, symbol)));
  }
  return address;
}
#endif

}  // namespace wadwick::sys
