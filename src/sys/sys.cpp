#include "sys/sys.h"

#include "platform/platform.h"
#include "sys/curl_client.h"

namespace wadwick::sys {

std::chrono::system_clock::time_point SystemClock::Now() {
  return std::chrono::system_clock::now();
}

std::string OSEnv::Get(const std::string& name) { return platform::Getenv(name); }

Sys Default() {
  Sys s;
  s.http = DefaultHTTPClient();
  s.fs = base::OSFileSystemPtr();
  s.clock = std::make_shared<SystemClock>();
  s.env = std::make_shared<OSEnv>();
  s.exec = std::make_shared<OSExec>();
  return s;
}

}  // namespace wadwick::sys
