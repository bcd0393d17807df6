// A launcher model on a console profile with its binding stores loaded in a
// fresh working folder, for the dispatcher, hotkey and capture tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/flow/launcher_model_init.h"
#include "core/launcher_keybinds.h"
#include "core/launcher_pad_binds.h"
#include "core/model/launcher_binds.h"
#include "launcher_test_util.h"

class BindsModel : public LauncherFolder {
 protected:
  void SetUp() override {
    LauncherFolder::SetUp();
    tui_pad_binds_release_all_for_tests();
    tarselui_keybinds_reset_player(1);
    tarselui_keybinds_reset_player(2);
  }
  void TearDown() override {
    tui_pad_binds_release_all_for_tests();
    LauncherFolder::TearDown();
  }
  // Starts the model for `console_title` and loads its bindings.
  void start(const char* console_title = "GAME BOY ADVANCE") {
    TarselLauncherCHostConfig host{};
    host.console_title = console_title;
    launcher_model_init(m(), nullptr, &host, nullptr);
    launcher_binds_load(m(), config().c_str(), path("work/keybinds.ini").c_str());
  }
  // Puts a player (0-based) on a gamepad with a GUID.
  void on_pad(int index, const char* guid, const char* name = "Test Pad") {
    m()->settings.input_source[index] = 2;
    launcher_copy_text(m()->settings.pad_guid[index], sizeof m()->settings.pad_guid[index], guid);
    launcher_copy_text(m()->pad_names[index], sizeof m()->pad_names[index], name);
  }
  std::string config() const { return path("work/config.ini"); }
  LauncherModel* m() { return model_.get(); }

  std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
};
