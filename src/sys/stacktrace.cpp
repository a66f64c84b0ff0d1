#include "sys/stacktrace.h"

#include <cstdint>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <execinfo.h>
#endif

namespace wadwick::sys {

#ifdef _WIN32

namespace {

constexpr int kMaxFrames = 64;

// Appends to a fixed buffer; text that does not fit is dropped.
struct Out {
  char* data;
  std::size_t size;
  std::size_t len = 0;

  void Put(const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n && len < size; ++i) data[len++] = s[i];
  }
  void Put(const char* s) {
    while (*s != '\0' && len < size) data[len++] = *s++;
  }
  void Hex(std::uintptr_t v) {
    char digits[2 * sizeof v];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[v & 0xf];
      v >>= 4;
    } while (v != 0);
    while (n > 0 && len < size) data[len++] = digits[--n];
  }
};

// One frame's line: the module's file name (its folder left out) and the offset into its
// image, or the bare address when no module holds it.
void PutFrame(Out& out, std::uintptr_t pc) {
  HMODULE module = nullptr;
  wchar_t wide[MAX_PATH];
  DWORD wide_len = 0;
  if (GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(pc), &module)) {
    wide_len = GetModuleFileNameW(module, wide, MAX_PATH);
  }
  if (module == nullptr || wide_len == 0 || wide_len >= MAX_PATH) {
    out.Put("0x");
    out.Hex(pc);
    out.Put("\n");
    return;
  }
  DWORD start = wide_len;
  while (start > 0 && wide[start - 1] != L'\\' && wide[start - 1] != L'/') --start;
  char name[3 * MAX_PATH];
  int n = WideCharToMultiByte(CP_UTF8, 0, wide + start, static_cast<int>(wide_len - start), name,
                              sizeof name, nullptr, nullptr);
  out.Put(name, n > 0 ? static_cast<std::size_t>(n) : 0);
  out.Put("+0x");
  out.Hex(pc - reinterpret_cast<std::uintptr_t>(module));
  out.Put("\n");
}

}  // namespace

std::string StackTrace(int skip) {
  void* frames[kMaxFrames];
  const USHORT n = CaptureStackBackTrace(static_cast<DWORD>(skip < 0 ? 1 : skip + 1), kMaxFrames,
                                         frames, nullptr);
  std::string text;
  char line[3 * MAX_PATH + 32];
  for (USHORT i = 0; i < n; ++i) {
    Out out{line, sizeof line};
    PutFrame(out, reinterpret_cast<std::uintptr_t>(frames[i]));
    text.append(line, out.len);
  }
  if (text.empty()) text = "(no stack trace)\n";
  return text;
}

std::size_t FormatFaultStack(const void* context, char* data, std::size_t size) {
  CONTEXT ctx = *static_cast<const CONTEXT*>(context);
  ULONG_PTR stack_low = 0, stack_high = 0;
  GetCurrentThreadStackLimits(&stack_low, &stack_high);
  Out out{data, size};
  for (int i = 0; i < kMaxFrames && ctx.Rip != 0; ++i) {
    // A frame that does not fit is left out whole rather than cut.
    char line[3 * MAX_PATH + 32];
    Out frame{line, sizeof line};
    PutFrame(frame, static_cast<std::uintptr_t>(ctx.Rip));
    if (out.len + frame.len > out.size) break;
    out.Put(line, frame.len);

    DWORD64 image_base = 0;
    PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(ctx.Rip, &image_base, nullptr);
    if (function == nullptr) {
      // Code without unwind data (a leaf function, or a jump to a bad address): the return
      // address is on top of the stack, when the stack pointer still points into the stack.
      if (ctx.Rsp < stack_low || ctx.Rsp + sizeof(DWORD64) > stack_high || ctx.Rsp % 8 != 0) {
        break;
      }
      ctx.Rip = *reinterpret_cast<const DWORD64*>(ctx.Rsp);
      ctx.Rsp += sizeof(DWORD64);
      continue;
    }
    void* handler_data = nullptr;
    DWORD64 establisher = 0;
    const DWORD64 before = ctx.Rsp;
    RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, ctx.Rip, function, &ctx, &handler_data,
                     &establisher, nullptr);
    if (ctx.Rsp <= before && ctx.Rip != 0) break;  // no progress: a damaged stack
  }
  return out.len;
}

#else

std::string StackTrace(int skip) {
  void* frames[64];
  const int n = backtrace(frames, 64);
  char** symbols = backtrace_symbols(frames, n);
  if (symbols == nullptr) return "(no stack trace)\n";
  std::string text;
  for (int i = skip < 0 ? 1 : skip + 1; i < n; ++i) {
    text += symbols[i];
    text += '\n';
  }
  std::free(symbols);
  return text;
}

#endif

}  // namespace wadwick::sys
