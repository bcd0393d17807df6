#include <gtest/gtest.h>

#include "xvfb_display.h"

// Under the leak checker: the X and D-Bus client libraries SDL loads keep a
// few allocations for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libX11.so\nleak:libdbus-1.so\n";
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new window_test::XvfbDisplay);
  return RUN_ALL_TESTS();
}
