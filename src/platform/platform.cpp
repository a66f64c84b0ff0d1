#include "platform/platform.h"

namespace wadwick::platform {

std::string Platform::String() const { return os + "/" + arch; }

Platform HostPlatform() {
  Platform p;
#ifdef _WIN32
  p.os = "windows";
#elif defined(__APPLE__)
  p.os = "darwin";
#else
  p.os = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  p.arch = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  p.arch = "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  p.arch = "386";
#else
  p.arch = "unknown";
#endif
  return p;
}

base::Result<std::string> NativeResolution() {
  return base::Fail(
      base::Errorf("native resolution probe: not implemented on {}", HostPlatform().os));
}

}  // namespace wadwick::platform
