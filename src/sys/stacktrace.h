// Stack traces for the crash reports of the desktop program's start-up log.
//
// On Windows a frame reads "<module>+0x<offset>": the file the code was loaded from and the
// offset from the start of its image, which addr2line turns into a source line given the
// program's image base (the release builds carry no symbols the system could read). Elsewhere
// the frames are as the C library's backtrace names them.
#pragma once

#include <cstddef>
#include <string>

namespace wadwick::sys {

// The calling thread's stack, innermost frame first, one a line ending in a line feed, without
// the frames of this function itself and the `skip` innermost ones of its callers.
std::string StackTrace(int skip = 0);

#ifdef _WIN32
// The stack as a fault left it, walked from the processor state the system gives an exception
// filter (a CONTEXT, passed here as `context` so that callers need not see <windows.h>),
// innermost frame first, in the form of StackTrace. Written into `out` (at most `size` bytes,
// cut at a frame's end) without taking memory from the heap, which may be what broke; returns
// the number of bytes written. Only the faulting thread itself may call it.
std::size_t FormatFaultStack(const void* context, char* out, std::size_t size);
#endif

}  // namespace wadwick::sys
