// Small helpers at the Windows API boundary: the program's UTF-8 texts as the UTF-16 the wide
// calls take, and the texts of system error codes. Windows only.
#pragma once

#ifdef _WIN32

#include <string>
#include <string_view>

#include "base/error.h"

namespace wadwick::base {

// UTF-8 to UTF-16; invalid bytes become U+FFFD.
std::wstring Widen(std::string_view text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Narrow(std::wstring_view text);
// A path for a wide Win32 call: long absolute paths in the "\\?\" form, which lifts the old
// MAX_PATH limit.
std::wstring WidePath(const std::string& path);

// The text of a system error code (GetLastError) as Windows words it ("The system cannot find
// the file specified."): the system's own message, in English where it has one, on one line;
// "Windows error <code>" for a code it has no message for.
std::string WinErrorText(unsigned long code);
// "op path: text" with ErrNotExist or ErrExist in the chain where the code means that.
Error WinPathError(std::string_view op, const std::string& path, unsigned long code);

}  // namespace wadwick::base

#endif  // _WIN32
