#include "sys/sys.h"

#include "platform/platform.h"
#ifndef WADWICK_NO_LIBCURL
#include "sys/curl_client.h"
#endif

namespace wadwick::sys {

std::chrono::system_clock::time_point SystemClock::Now() {
  return std::chrono::system_clock::now();
}

std::string OSEnv::Get(const std::string& name) { return platform::Getenv(name); }

Sys Default() {
  Sys s;
#ifndef WADWICK_NO_LIBCURL
  s.http = DefaultHTTPClient();
#endif
  s.fs = base::OSFileSystemPtr();
  s.clock = std::make_shared<SystemClock>();
  s.env = std::make_shared<OSEnv>();
  s.exec = std::make_shared<OSExec>();
  return s;
}

}  // namespace wadwick::sys
