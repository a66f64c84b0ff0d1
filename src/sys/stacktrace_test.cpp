#include "sys/stacktrace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace wadwick::sys {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    EXPECT_NE(end, std::string::npos) << "unterminated line in:\n" << text;
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Two frames of known functions; the volatile stores keep the calls from becoming jumps.
volatile int sink = 0;

__attribute__((noinline)) std::string Inner(int skip) {
  std::string trace = StackTrace(skip);
  sink = sink + 1;
  return trace;
}

__attribute__((noinline)) std::string Outer(int skip) {
  std::string trace = Inner(skip);
  sink = sink + 1;
  return trace;
}

#ifdef _WIN32

// The offset a frame line gives, for the module it names.
struct Frame {
  std::string module;
  std::uintptr_t offset = 0;
};

Frame Parse(const std::string& line) {
  Frame f;
  std::size_t plus = line.rfind("+0x");
  if (plus == std::string::npos) return f;
  f.module = line.substr(0, plus);
  f.offset = std::stoull(line.substr(plus + 3), nullptr, 16);
  return f;
}

std::string OwnModule() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring w(path, n);
  w = w.substr(w.find_last_of(L"\\/") + 1);
  return std::string(w.begin(), w.end());  // the test program's name is ASCII
}

std::uintptr_t OffsetOf(const void* fn) {
  return reinterpret_cast<std::uintptr_t>(fn) -
         reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr));
}

// Whether `f` lies in the function at `fn`: after its start and within a small function's
// length.
bool Within(const Frame& f, const void* fn) {
  return f.module == OwnModule() && f.offset > OffsetOf(fn) && f.offset < OffsetOf(fn) + 0x400;
}

TEST(StackTraceTest, NamesModuleAndOffsetOfEachCaller) {
  for (int skip : {0, 1}) {
    SCOPED_TRACE(skip);
    auto lines = Lines(Outer(skip));
    ASSERT_GE(lines.size(), 3u);
    // The first frame is the caller's (Inner's, or with one skipped, Outer's).
    EXPECT_TRUE(Within(Parse(lines[0]), skip == 0 ? reinterpret_cast<const void*>(&Inner)
                                                  : reinterpret_cast<const void*>(&Outer)))
        << lines[0];
    if (skip == 0) {
      EXPECT_TRUE(Within(Parse(lines[1]), reinterpret_cast<const void*>(&Outer))) << lines[1];
    }
    // The callers below are the test runner's, in the same program.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(Parse(lines[2]).module, OwnModule()) << lines[2];
  }
}

__attribute__((noinline)) std::string FaultStackHere(std::size_t size) {
  CONTEXT ctx;
  RtlCaptureContext(&ctx);
  std::string out(size, '\0');
  out.resize(FormatFaultStack(&ctx, out.data(), out.size()));
  sink = sink + 1;
  return out;
}

__attribute__((noinline)) std::string FaultStackFromOuter(std::size_t size) {
  std::string out = FaultStackHere(size);
  sink = sink + 1;
  return out;
}

TEST(StackTraceTest, WalksFromTheStateAFaultLeft) {
  const std::string text = FaultStackFromOuter(8192);
  auto lines = Lines(text);
  ASSERT_GE(lines.size(), 3u) << text;
  EXPECT_TRUE(Within(Parse(lines[0]), reinterpret_cast<const void*>(&FaultStackHere))) << text;
  EXPECT_TRUE(Within(Parse(lines[1]), reinterpret_cast<const void*>(&FaultStackFromOuter))) << text;

  // A buffer too small for every frame keeps whole lines only.
  const std::string cut = FaultStackFromOuter(lines[0].size() + lines[1].size() + 3);
  EXPECT_EQ(cut, lines[0] + "\n" + lines[1] + "\n");
  EXPECT_EQ(FaultStackFromOuter(2), "");
}

#else

TEST(StackTraceTest, OneFrameALineFromTheCaller) {
  auto all = Lines(Outer(0));
  auto fewer = Lines(Outer(1));
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(fewer.size() + 1, all.size());
  EXPECT_EQ(fewer.back(), all.back());
}

#endif

}  // namespace
}  // namespace wadwick::sys
