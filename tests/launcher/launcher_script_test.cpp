// The launcher's automation script without a display: how XZQ_SCRIPT is
// split, what each step does to the model, waits, unknown commands and
// keys, and the steps that run while a background job owns the model.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../gpio/cart_port.h"
#include "core/flow/launcher_model_init.h"
#include "core/model/launcher_automation.h"
#include "core/model/launcher_model.h"

namespace {

using gpio_test::ScopedEnv;

class launcher_script : public ::testing::Test {
 protected:
  void load(const std::string& script) {
    ScopedEnv env("XZQ_SCRIPT", script);
    testing::internal::CaptureStderr();
    launcher_debug_init();
    log_ = testing::internal::GetCapturedStderr();
    TarselLauncherCHostConfig host{};
    host.console_title = "GAME BOY ADVANCE";
    launcher_model_init(model_.get(), nullptr, &host, nullptr);
  }
  void TearDown() override {
    ScopedEnv env("XZQ_SCRIPT", std::nullopt);
    launcher_debug_init();
  }
  // One frame's step, with what it printed.
  bool step(std::string* printed = nullptr) {
    testing::internal::CaptureStderr();
    const bool close = launcher_debug_step(&platform_, model_.get());
    const std::string out = testing::internal::GetCapturedStderr();
    if (printed != nullptr) *printed = out;
    return close;
  }
  LauncherModel& m() { return *model_; }
  LauncherPlatform platform_{};
  std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
  std::string log_;
};

TEST_F(launcher_script, SplitsAndKeepsAtMost64) {
  std::string script;
  for (int i = 0; i < 70; ++i) script += "  wait:" + std::to_string(i) + ";;";
  load(script);
  EXPECT_EQ(launcher_debug_command_count(), 64);
  EXPECT_STREQ(launcher_debug_command(0), "wait:0");
  EXPECT_STREQ(launcher_debug_command(63), "wait:63");
  EXPECT_EQ(log_, "[dbg] script: 64 commands\n");
  load(" ; ;");
  EXPECT_FALSE(launcher_debug_active());
  EXPECT_FALSE(step());
  EXPECT_EQ(m().action, 0);
}

TEST_F(launcher_script, ViewWaitShotThenClose) {
  load("view:settings; wait:2;shot:a.png");
  EXPECT_FALSE(step());
  EXPECT_EQ(m().view, kViewSettings);
  EXPECT_FALSE(step());  // wait:2 ...
  EXPECT_FALSE(step());  // ... two frames
  EXPECT_FALSE(step());
  std::string printed;
  EXPECT_FALSE(step(&printed));
  EXPECT_EQ(printed, "[dbg] shot FAILED -> a.png\n");  // no OpenGL context here
  EXPECT_EQ(m().action, 0);
  EXPECT_TRUE(step());
  EXPECT_EQ(m().action, 2);
  EXPECT_FALSE(step());  // an action is already set: nothing more runs
}

TEST_F(launcher_script, Commands) {
  load("view:lobby;view:mods;player:12;size:0x600;key:Return;key:Foo;bogus;quit;view:dashboard");
  step();
  EXPECT_EQ(m().view, kViewLobby);
  step();
  EXPECT_EQ(m().view, kViewLobby);  // no such view
  step();
  EXPECT_EQ(m().current_player, 7);
  step();  // size:0x600 is ignored
  std::string printed;
  step(&printed);
  EXPECT_EQ(printed, "");
  step(&printed);
  EXPECT_EQ(printed, "[dbg] unknown key: Foo\n");
  step(&printed);
  EXPECT_EQ(printed, "[dbg] unknown command: bogus\n");
  EXPECT_TRUE(step());
  EXPECT_EQ(m().action, 2);
  EXPECT_EQ(m().view, kViewLobby);
}

TEST_F(launcher_script, PendingStepHoldsModelCommands) {
  load("view:credits;shot:b.png;quit");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(launcher_debug_step_pending(&platform_));  // view: waits
  EXPECT_FALSE(launcher_debug_step_pending(&platform_));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(m().view, kViewDashboard);
  EXPECT_FALSE(step());  // the model is back: view:credits runs
  EXPECT_EQ(m().view, kViewCredits);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(launcher_debug_step_pending(&platform_));  // shot: runs at once
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dbg] shot FAILED -> b.png\n");
  EXPECT_TRUE(launcher_debug_step_pending(&platform_));  // quit
}

TEST(launcher_script_text, TranslationHook) {
  EXPECT_STREQ(launcher_i18n_text(nullptr), "");
  EXPECT_STREQ(launcher_i18n_text("Play"), "Play");
  EXPECT_STREQ(launcher_i18n_language(), "en");
}

}  // namespace
