// The shell's tests run against real widgets without a display.
#include <gtest/gtest.h>

#include "guard.h"
#include "testing.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listeners hear a test's end last to first: this check comes before the printer's verdict.
  testing::UnitTest::GetInstance()->listeners().Append(
      new wadwick::shell::testing::DialogWaitCheck);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  wadwick::shell::Application app(argc, argv);
  return RUN_ALL_TESTS();
}
