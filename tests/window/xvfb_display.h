// A private X server for one test process: Xvfb picks a free display itself
// (-displayfd), so window tests are safe to run in parallel. The window
// tests also pin SDL to its software renderer and a silent audio driver.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "../support/xvfb_server.h"

namespace window_test {

class XvfbDisplay final : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("SDL_RENDER_DRIVER", "software", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    server_ = std::make_unique<test_support::XvfbServer>();
    if (server_->display().empty()) return;
    setenv("DISPLAY", server_->display().c_str(), 1);
    ready_ = true;
  }
  void TearDown() override { server_.reset(); }
  static bool ready() { return ready_; }

 private:
  std::unique_ptr<test_support::XvfbServer> server_;
  static inline bool ready_ = false;
};

}  // namespace window_test

#define VASK_REQUIRE_DISPLAY()                                                      \
  do {                                                                              \
    if (!window_test::XvfbDisplay::ready()) GTEST_SKIP() << "Xvfb could not start"; \
  } while (0)
