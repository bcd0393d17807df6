// The launcher's records, console profiles and model: layout checks, the
// profile choice, what init normalises, restore and commit.
#include <cstddef>
#include <cstring>
#include <memory>

#include "core/flow/launcher_model_init.h"
#include "core/launcher_profiles.h"
#include "core/model/launcher_model.h"
#include "gba/digest.h"
#include "launcher_test_util.h"

namespace {

TEST(launcher_records, LayoutOfTheSharedRecords) {
  EXPECT_EQ(sizeof(TarselLauncherCNetplayLaunch), 248u);
  EXPECT_EQ(offsetof(TarselLauncherCNetplayLaunch, session), 140u);
  EXPECT_EQ(sizeof(TarselLauncherCNetplayCallbacks), 125 * sizeof(void*));
  EXPECT_EQ(offsetof(TarselLauncherCNetplayCallbacks, first_open_hook_1), 124 * sizeof(void*));
  EXPECT_EQ(sizeof(TarselLauncherCBiosVerify), 176u);
  // The settings record ends with the edition switch; the netplay launch
  // record sits right after the player's name.
  EXPECT_EQ(offsetof(TarselLauncherCSettings, netplay_launch),
            offsetof(TarselLauncherCSettings, player_name) + 64);
  EXPECT_EQ(offsetof(TarselLauncherCSettings, edition_enabled) + 4,
            sizeof(TarselLauncherCSettings));
}

TEST(launcher_profiles, ChoiceByTitle) {
  struct Case {
    const char* title;
    int32_t bios_required;
    const LauncherSystemProfile* expected;
  };
  const Case cases[] = {
      {"GAME BOY ADVANCE", 0, &kSystemProfileGba},
      {"game boy advance", 0, &kSystemProfileGba},
      {"GAME BOY ADVANCE SP", 0, &kSystemProfileSnes},
      {"GAME BOY ADVANCE SP", 1, &kSystemProfilePsx},
      {"GAME BOY", 0, &kSystemProfileGb},
      {"Game Boy Color", 0, &kSystemProfileGbc},
      {"famicom", 0, &kSystemProfileNes},
      {"SEGA GENESIS", 0, &kSystemProfileGenesis},
      {"", 1, &kSystemProfilePsx},
      {"", 0, &kSystemProfileSnes},
      {nullptr, 0, &kSystemProfileSnes},
  };
  for (const Case& c : cases) {
    TarselLauncherCHostConfig host{};
    host.console_title = c.title;
    host.bios_required = c.bios_required;
    EXPECT_EQ(launcher_choose_profile(&host), c.expected) << (c.title ? c.title : "(null)");
  }
  EXPECT_EQ(launcher_choose_profile(nullptr), &kSystemProfileSnes);
  EXPECT_EQ(qzv_streq_ci("Abc", "aBC"), 1);
  EXPECT_EQ(qzv_streq_ci("abc", "abcd"), 0);
  EXPECT_EQ(qzv_streq_ci(nullptr, ""), 0);
}

TEST(launcher_profiles, GbaRow) {
  const LauncherSystemProfile& p = kSystemProfileGba;
  EXPECT_EQ(p.button_count, 10);
  EXPECT_STREQ(p.buttons[9].name, "Select");
  EXPECT_EQ(p.max_players, 2);
  EXPECT_EQ(p.hotkey_mask, 0x3F5u);
  EXPECT_EQ(p.screen_kind_count, 5);
  EXPECT_STREQ(p.settings_panels[3], "solar");
  EXPECT_EQ(p.settings_panels[5], nullptr);
  EXPECT_EQ(kSystemProfileN64.bind_order[17], 13);
  EXPECT_EQ(kSystemProfilePsx.button_count, 24);
  EXPECT_EQ(kSystemProfileGenesis.pad_mode_count, 2);
}

class launcher_model : public LauncherFolder {
 protected:
  std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
  LauncherModel* m() { return model_.get(); }
};

TEST_F(launcher_model, InitNormalisesTheSettingsCopy) {
  TarselLauncherCHostConfig host{};
  host.console_title = "GAME BOY ADVANCE";
  host.deadzone_offered = 1;
  TarselLauncherCSettings settings{};
  settings.rewind_interval = 30;
  settings.rewind_depth = 75;
  settings.deadzone[0] = 23;
  settings.memcard_enabled[0] = 0;
  settings.memcard_enabled[1] = -4;
  settings.netplay_launch.valid = 7;
  launcher_model_init(m(), &settings, &host, nullptr);
  EXPECT_EQ(m()->settings.rewind_interval, 15);
  EXPECT_EQ(m()->settings.rewind_depth, 50);
  EXPECT_EQ(m()->settings.deadzone[0], 20);
  EXPECT_EQ(m()->settings.deadzone[1], 20);
  EXPECT_EQ(m()->settings.memcard_enabled[0], 1);
  EXPECT_EQ(m()->settings.memcard_enabled[1], 0);
  EXPECT_EQ(m()->settings.netplay_launch.valid, 0u);
  EXPECT_EQ(m()->profile, &kSystemProfileGba);
  EXPECT_EQ(m()->assist_chord_index, -1);
}

TEST_F(launcher_model, PlayerCount) {
  struct Case {
    const char* title;
    int32_t count;
    int32_t expected;
  };
  const Case cases[] = {
      {"PLAYSTATION", 0, 2}, {"PLAYSTATION", 12, 8}, {"GAME BOY ADVANCE", 12, 2},
      {"NINTENDO 64", -3, 1}, {"GAME BOY", 2, 1},
  };
  for (const Case& c : cases) {
    TarselLauncherCHostConfig host{};
    host.console_title = c.title;
    host.player_count = c.count;
    launcher_model_init(m(), nullptr, &host, nullptr);
    EXPECT_EQ(m()->player_count, c.expected) << c.title << " " << c.count;
  }
}

TEST_F(launcher_model, ZeroedHostWithTitleOffersNothing) {
  TarselLauncherCHostConfig host{};
  host.console_title = "GAME BOY ADVANCE";
  launcher_model_init(m(), nullptr, &host, nullptr);
  EXPECT_STREQ(m()->game_title, "Unknown Game");
  EXPECT_STREQ(m()->media_noun, "ROM");
  EXPECT_FALSE(m()->bios_required || m()->netplay_on || m()->assist_tools_offered ||
               m()->rom_patch_offered || m()->mouse_offered || m()->has_save_path ||
               m()->can_restore_defaults || m()->builds_offered);
  EXPECT_EQ(m()->sha1_count, 0);
  EXPECT_EQ(m()->disc_count, 0);
  EXPECT_EQ(m()->disc_selected, -1);
  // Without a host at all the defaults of a bare launcher apply.
  launcher_model_init(m(), nullptr, nullptr, nullptr);
  EXPECT_EQ(m()->player_count, 2);
  EXPECT_EQ(m()->profile, &kSystemProfileSnes);
}

TEST_F(launcher_model, ViewsAndRestoreDefaults) {
  TarselLauncherCSettings defaults{};
  defaults.run_ahead = 9;
  defaults.rewind_depth = 150;
  defaults.window_scale = 5;
  TarselLauncherCHostConfig host{};
  host.console_title = "SUPER NINTENDO";
  host.defaults = &defaults;
  launcher_model_init(m(), nullptr, &host, nullptr);
  EXPECT_EQ(launcher_model_can_restore_defaults(m()), 1);
  launcher_model_request_restore_defaults(m());
  EXPECT_EQ(m()->restore_defaults_pending, 1);
  launcher_model_restore_defaults(m());
  EXPECT_EQ(m()->settings.run_ahead, 4);
  EXPECT_EQ(m()->settings.rewind_depth, 150);
  EXPECT_EQ(m()->settings.window_scale, 5);
  EXPECT_EQ(m()->restore_defaults_pending, 0);

  launcher_model_set_view(m(), 1);
  launcher_model_set_view(m(), 10);
  EXPECT_EQ(m()->view, 1);
  launcher_model_open_config(m(), 12);
  EXPECT_EQ(m()->current_player, 7);
  EXPECT_EQ(m()->view, 2);
  EXPECT_STREQ(launcher_view_name(5), "Assist Tools");
  EXPECT_STREQ(launcher_view_name(8), "?");
  // Every operation accepts a null model.
  launcher_model_init(nullptr, nullptr, nullptr, nullptr);
  launcher_model_set_view(nullptr, 1);
  launcher_model_restore_defaults(nullptr);
  launcher_model_commit(nullptr, nullptr);
  EXPECT_EQ(launcher_model_can_restore_defaults(nullptr), 0);
}

TEST_F(launcher_model, NetplayViewsNotifyTheHostOnlyWhenOffered) {
  static int notified = 0;
  static int last = -1;
  notified = 0;
  TarselLauncherCNetplayCallbacks table{};
  TarselLauncherCHostConfig host{};
  host.console_title = "PLAYSTATION";
  host.netplay_pages_notify = [](int active) {
    ++notified;
    last = active;
  };
  host.netplay_enabled = 1;  // no table: stays off
  launcher_model_init(m(), nullptr, &host, nullptr);
  launcher_model_set_view(m(), 3);
  EXPECT_EQ(notified, 0);
  host.netplay = &table;
  launcher_model_init(m(), nullptr, &host, nullptr);
  launcher_model_set_view(m(), 3);
  launcher_model_set_view(m(), 7);
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(last, 1);
  launcher_model_set_view(m(), 0);
  EXPECT_EQ(notified, 2);
  EXPECT_EQ(last, 0);
}

TEST_F(launcher_model, CommitRemembersOnlyAVerifiedFile) {
  const std::string rom = write("game.gba", "cartridge bytes");
  const std::string digest = gba::sha1("cartridge bytes", 15).hex();
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const char* wrong[] = {"0000000000000000000000000000000000000000"};
  const char* right[] = {upper.c_str()};

  TarselLauncherCHostConfig host{};
  host.console_title = "GAME BOY ADVANCE";
  host.expected_sha1 = wrong;
  host.sha1_count = 1;
  TarselLauncherCSettings settings{};
  settings.window_scale = 4;
  launcher_model_init(m(), &settings, &host, rom.c_str());
  EXPECT_TRUE(m()->rom_selected);
  EXPECT_FALSE(m()->sha1_ok);
  m()->settings.window_scale = 6;
  TarselLauncherCSettings out{};
  launcher_model_commit(m(), &out);
  EXPECT_EQ(out.window_scale, 6);
  EXPECT_FALSE(exists("work/rom.cfg"));
  EXPECT_FALSE(exists("program/rom.cfg"));

  host.expected_sha1 = right;
  launcher_model_init(m(), &settings, &host, rom.c_str());
  EXPECT_TRUE(m()->sha1_ok);
  EXPECT_STREQ(m()->rom_sha1, digest.c_str());
  launcher_model_commit(m(), &out);
  const std::string full = std::filesystem::canonical(rom).string() + "\n";
  EXPECT_FALSE(exists("work/rom.cfg"));  // never in the working folder
  EXPECT_EQ(read("program/rom.cfg"), full);

  // The next start finds the remembered file without being told.
  launcher_model_init(m(), &settings, &host, nullptr);
  EXPECT_STREQ(m()->rom_path, std::filesystem::canonical(rom).c_str());
  EXPECT_TRUE(m()->sha1_ok);
}

}  // namespace
