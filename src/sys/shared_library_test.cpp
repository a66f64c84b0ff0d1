#include "sys/shared_library.h"

#include <gtest/gtest.h>

#include <cstring>

namespace wadwick::sys {
namespace {

#ifndef _WIN32
TEST(SharedLibraryTest, FindsFunctionsAndNamesWhatIsMissing) {
  auto missing = SharedLibrary::Open("libwadwick-no-such-library.so.1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message().rfind("could not load libwadwick-no-such-library.so.1: ", 0),
            0u)
      << missing.error().Message();

  auto libc = SharedLibrary::Open("libc.so.6");
  ASSERT_TRUE(libc) << libc.error().Message();
  decltype(&std::strlen) length = nullptr;
  ASSERT_TRUE(libc->Find("strlen", length));
  EXPECT_EQ(length("wad"), 3u);

  void (*nothing)() = nullptr;
  auto st = libc->Find("wadwick_no_such_function", nothing);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "could not load libc.so.6: it has no wadwick_no_such_function");
  EXPECT_EQ(nothing, nullptr);
}
#endif

}  // namespace
}  // namespace wadwick::sys
