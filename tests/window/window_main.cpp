#include <gtest/gtest.h>

#include "xvfb_display.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new window_test::XvfbDisplay);
  return RUN_ALL_TESTS();
}
