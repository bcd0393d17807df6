// Saves, media and extras of the launcher model: battery-save import and
// clear with their backup, game passwords, the MSU-1 target name, solar
// settings, players and the offer checks.
#include "core/flow/launcher_model_init.h"
#include "core/model/launcher_extras.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "core/model/launcher_model.h"
#include "launcher_test_util.h"

namespace {

// Each test builds its own model through init and then reads results from the model's fields or
// from files in the test folder. The path handed to the host config lives in save_, a member, so
// the pointer stays valid for as long as the test runs.
class launcher_extras : public LauncherFolder {
 protected:
  // The config is taken by value, so filling in the default title leaves the caller's copy alone.
  // A test for another console sets its title first, as the PLAYSTATION case below does.
  void init(TarselLauncherCHostConfig host) {
    if (host.console_title == nullptr) host.console_title = "GAME BOY ADVANCE";
    launcher_model_init(m(), nullptr, &host, nullptr);
  }
  void init_with_save() {
    // Assigned before c_str() is taken, because a later assignment could invalidate the pointer.
    // The path is only named here: no game.sav exists until a test writes one.
    save_ = path("game.sav");
    TarselLauncherCHostConfig host{};
    host.save_path = save_.c_str();
    init(host);
  }
  LauncherModel* m() { return model_.get(); }
  TarselLauncherCSettings& s() { return model_->settings; }
  std::string save_;
  std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
};

TEST_F(launcher_extras, ImportSramWithoutASaveMakesNoBackup) {
  init_with_save();
  const std::string chosen = write("chosen.sav", "NEW-SAVE");
  EXPECT_EQ(launcher_model_import_sram(m(), chosen.c_str()), 1);
  EXPECT_EQ(read("game.sav"), "NEW-SAVE");
  EXPECT_FALSE(exists("game.sav.bak"));
  EXPECT_EQ(temporaries_in(dir_.path()), 0);
}

TEST_F(launcher_extras, ImportSramBacksUpTheOldSaveFirst) {
  init_with_save();
  write("game.sav", "OLD-SAVE");
  const std::string chosen = write("chosen.sav", "NEW-SAVE");
  EXPECT_EQ(launcher_model_import_sram(m(), chosen.c_str()), 1);
  EXPECT_EQ(read("game.sav"), "NEW-SAVE");
  EXPECT_EQ(read("game.sav.bak"), "OLD-SAVE");
}

TEST_F(launcher_extras, FailuresLeaveTheSaveUntouched) {
  init_with_save();
  write("game.sav", "OLD-SAVE");
  const std::string chosen = write("chosen.sav", "NEW-SAVE");
  // Importing the save onto itself, and a file that cannot be read.
  EXPECT_EQ(launcher_model_import_sram(m(), save_.c_str()), 0);
  // A refusal has to leave a message as well as return 0.
  EXPECT_NE(std::string(m()->status_text), "");
  EXPECT_EQ(launcher_model_import_sram(m(), path("missing.sav").c_str()), 0);
  EXPECT_NE(std::string(m()->status_text).find("missing.sav"), std::string::npos);
  // A backup that cannot be written stops both the import and the clear.
  std::filesystem::create_directories(path("game.sav.bak/keep"));
  // The folder now standing at game.sav.bak has a child, so no file can simply replace it.
  // Emptying the status first proves that the "back up" message comes from the next call and not
  // from an earlier refusal.
  m()->status_text[0] = '\0';
  EXPECT_EQ(launcher_model_import_sram(m(), chosen.c_str()), 0);
  EXPECT_NE(std::string(m()->status_text).find("back up"), std::string::npos);
  EXPECT_EQ(launcher_model_clear_sram(m()), 0);
  EXPECT_EQ(read("game.sav"), "OLD-SAVE");
}

TEST_F(launcher_extras, ClearSramKeepsABackup) {
  init_with_save();
  EXPECT_EQ(launcher_model_clear_sram(m()), 0);  // no save: nothing to do
  write("game.sav", "OLD-SAVE");
  EXPECT_EQ(launcher_model_clear_sram(m()), 1);
  EXPECT_FALSE(exists("game.sav"));
  EXPECT_EQ(read("game.sav.bak"), "OLD-SAVE");
  // Without a save path nothing is touched.
  init(TarselLauncherCHostConfig{});
  // The source file exists at this point, so the refusal can only come from the missing save path.
  EXPECT_EQ(launcher_model_import_sram(m(), path("game.sav.bak").c_str()), 0);
}

TEST_F(launcher_extras, PasswordRecord) {
  const std::string record = path("pass.bin");
  TarselLauncherCHostConfig host{};
  host.password_record_path = record.c_str();
  init(host);
  // A missing record is created and padded to 2048 bytes.
  launcher_model_password_commit(m(), " 1234-5678 -1234\n");
  // Stray spaces and the line end are dropped, and the twelve digits are shown in three groups of
  // four.
  EXPECT_STREQ(m()->password_text, "1234-5678-1234");
  ASSERT_EQ(std::filesystem::file_size(record), 2048u);
  const std::string bytes = read("pass.bin");
  // The explicit length is needed because the literal holds a zero at index 7; without it the
  // string would end after seven characters.
  EXPECT_EQ(bytes.substr(0, 9), std::string("KTVPASS\0\1", 9));
  EXPECT_EQ(bytes[9], 1);
  // The twelve digits fill bytes 9 to 20 as values, not characters: the first is 1 and the last 4.
  // Byte 21 is the check byte, and from 22 on the record is zero.
  EXPECT_EQ(bytes[20], 4);
  EXPECT_EQ(bytes.find_first_not_of('\0', 22), std::string::npos);

  // Abandoned commits leave the record as it was.
  for (const char* bad : {"1234-5678-1239", "1234-5678-123", "1234-5678-12345", "1234x5678-1234"}) {
    // The cases are a last digit of 9 in place of 4, eleven digits, thirteen digits, and a letter
    // where a dash belongs. Comparing the whole file also catches a partial write.
    launcher_model_password_commit(m(), bad);
    EXPECT_EQ(read("pass.bin"), bytes) << bad;
  }

  // A record whose check byte does not hold reloads as empty.
  std::string broken = bytes;
  // Flipping one bit makes the check byte differ whatever its value was, while the digits stay
  // valid.
  broken[21] = static_cast<char>(broken[21] ^ 1);
  write("pass.bin", broken);
  launcher_model_password_reload(m());
  EXPECT_STREQ(m()->password_text, "");
}

TEST_F(launcher_extras, PasswordRecordAtAnOffsetKeepsTheRest) {
  const std::string record = path("save.bin");
  write("save.bin", std::string(100, 'x'));
  TarselLauncherCHostConfig host{};
  host.password_record_path = record.c_str();
  host.password_record_offset = 40;
  // Offset 40 plus size 64 reaches 104, past the 100 bytes of the file, and the file still must
  // not grow.
  host.password_record_size = 64;
  init(host);
  launcher_model_password_commit(m(), "888888888888");
  EXPECT_STREQ(m()->password_text, "8888-8888-8888");
  const std::string bytes = read("save.bin");
  ASSERT_EQ(bytes.size(), 100u);
  EXPECT_EQ(bytes.substr(0, 40), std::string(40, 'x'));
  // The record takes 22 bytes, 40 to 61, so 40 + 22 + 38 accounts for all 100. Unlike a newly
  // created record, this one gets no zero padding, which would overwrite the host's other data.
  EXPECT_EQ(bytes.substr(62), std::string(38, 'x'));
}

TEST_F(launcher_extras, PasswordText) {
  const std::string text = path("password.txt");
  TarselLauncherCHostConfig host{};
  host.password_text_path = text.c_str();
  // Written before init, which is what loads the text. The CRLF is stripped on reading, and a
  // commit writes a plain LF.
  write("password.txt", "SECRET\r\n");
  init(host);
  EXPECT_STREQ(m()->password_text, "SECRET");
  launcher_model_password_commit(m(), "OTHER");
  EXPECT_EQ(read("password.txt"), "OTHER\n");
  EXPECT_STREQ(m()->password_text, "OTHER");
}

TEST_F(launcher_extras, Msu1TargetPath) {
  // The marker goes before the last extension, and only a dot in the file name counts: the one in
  // "/games.d" must not split the path.
  const struct {
    const char* rom;
    const char* target;
  } cases[] = {
      {"/games/zelda.sfc", "/games/zelda.msu1.sfc"},
      {"C:\\roms\\a.b.smc", "C:\\roms\\a.b.msu1.smc"},
      {"/games/zelda", "/games/zelda.msu1"},
      {"/games.d/zelda", "/games.d/zelda.msu1"},
      {"", ".msu1"},
  };
  for (const auto& c : cases) {
    char out[600];
    lm_msu1_target_path(c.rom, out);
    EXPECT_STREQ(out, c.target) << c.rom;
  }
}

TEST_F(launcher_extras, SolarSettings) {
  TarselLauncherCHostConfig host{};
  host.solar_offered = 1;
  init(host);
  // Values are clamped to 300..1200, not refused: 1500 becomes 1200 and 100 becomes 300.
  launcher_model_set_solar_full_sun(m(), 1500);
  EXPECT_EQ(s().solar_full_sun, 1200);
  launcher_model_set_solar_full_sun(m(), 100);
  EXPECT_EQ(s().solar_full_sun, 300);
  launcher_model_set_solar_zip(m(), " \t 12345 \t");
  EXPECT_STREQ(s().solar_zip, "12345");
  // Nineteen characters go in and the first fifteen are kept.
  launcher_model_set_solar_zip(m(), "0123456789abcdefXYZ");
  EXPECT_STREQ(s().solar_zip, "0123456789abcde");
  launcher_model_set_solar_country(m(), "  DE  ");
  EXPECT_STREQ(s().solar_country, "DE");
  launcher_model_set_solar_manual_step(m(), 12);
  EXPECT_EQ(s().solar_manual_step, 8);
  launcher_model_set_solar_source(m(), 7);
  EXPECT_EQ(s().solar_source, 1);
}

// Without the host's offers (or on the wrong console) nothing changes.
TEST_F(launcher_extras, ZeroedHostMakesGuardedCallsNoOps) {
  init(TarselLauncherCHostConfig{});
  // Copied after init, so defaults set there are in both copies, and the comparison covers the
  // whole struct instead of a chosen list of fields.
  const TarselLauncherCSettings before = s();
  launcher_model_set_solar_full_sun(m(), 900);
  launcher_model_set_solar_zip(m(), "1");
  launcher_model_toggle_msu1(m());
  launcher_model_toggle_hdpack(m());
  launcher_model_toggle_edition(m());
  launcher_model_toggle_multitap(m());
  launcher_model_toggle_virtual_stylus(m());
  launcher_model_toggle_zapper_mouse(m());
  launcher_model_set_tpak_rom(m(), 0, "pak.gb");
  launcher_model_toggle_tpak(m(), 4);
  EXPECT_EQ(std::memcmp(&before, &s(), sizeof before), 0);
  EXPECT_EQ(launcher_model_pak_ports(m()), 0);
  EXPECT_EQ(launcher_model_visible_player_count(nullptr), 1);
  EXPECT_EQ(launcher_model_new_memcard(m(), 2, "card.mcr"), 1);
  EXPECT_EQ(launcher_model_memcard_blocks_used(m(), 1), 9);  // placeholder mask
}

TEST_F(launcher_extras, EditionAndMultitap) {
  TarselLauncherCHostConfig host{};
  host.edition_label = "Expanded";
  init(host);
  launcher_model_toggle_edition(m());
  EXPECT_EQ(s().edition_enabled, 1);

  TarselLauncherCHostConfig psx{};
  psx.console_title = "PLAYSTATION";
  psx.bios_required = 1;
  psx.player_count = 4;
  init(psx);
  ASSERT_STREQ(m()->profile->id, "psx");
  // Set by hand so the counts below do not depend on the default: two players without the
  // multitap, the host's four with it.
  s().multitap = 0;
  EXPECT_EQ(launcher_model_visible_player_count(m()), 2);
  launcher_model_toggle_multitap(m());
  EXPECT_EQ(launcher_model_visible_player_count(m()), 4);
  // Index 3 is the fourth player, who is hidden once the multitap goes off. The selection has to
  // fall back to index 1, the last one still visible.
  m()->current_player = 3;
  launcher_model_toggle_multitap(m());
  EXPECT_EQ(m()->current_player, 1);
}

}  // namespace
