// How the operating system words a file that is not there, for tests that match whole messages
// of real filesystem failures ("open <path>: " and these words).
#pragma once

#include <string>

#ifdef _WIN32
#include <windows.h>

#include "base/win.h"
#endif

namespace wadwick::testsupport {

// A file missing from a folder that exists.
inline std::string NoSuchFileText() {
#ifdef _WIN32
  return base::WinErrorText(ERROR_FILE_NOT_FOUND);
#else
  return "no such file or directory";
#endif
}

// A path whose folder is missing too.
inline std::string NoSuchPathText() {
#ifdef _WIN32
  return base::WinErrorText(ERROR_PATH_NOT_FOUND);
#else
  return "no such file or directory";
#endif
}

}  // namespace wadwick::testsupport
