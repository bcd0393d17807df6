// The launcher interface's pieces that need no window: asset paths, the
// panel registry and its availability tests, and left elision of paths.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../gpio/cart_port.h"
#include "../resolve/temp_dir.h"
#include "core/launcher_profiles.h"
#include "core/model/launcher_model.h"
#include "ui/launcher_backend.h"
#include "ui/launcher_folder_url.h"
#include "ui/launcher_panels.h"
#include "ui/launcher_picker.h"
#include "ui/launcher_setup_text.h"
#include "ui/launcher_views.h"

namespace {

// The program folder is state shared by the whole process, so every expectation here depends on
// the last folder set; passing null at the end drops /opt/game so that later tests do not resolve
// against it.
TEST(launcher_ui_asset, AbsolutePathsStayAndRelativeOnesJoinTheProgramFolder) {
  launcher_set_program_dir_for_tests("/opt/game");
  EXPECT_EQ(asset("C:/x/y.png"), "C:/x/y.png");
  // Backslashes become slashes in absolute paths too, not just in the ones joined to the folder.
  EXPECT_EQ(asset("C:\\x\\y.png"), "C:/x/y.png");
  EXPECT_EQ(asset("/x/y"), "/x/y");
  EXPECT_EQ(asset("a\\b.tga"), "/opt/game/a/b.tga");
  EXPECT_EQ(asset("assets/img/pad.tga"), "/opt/game/assets/img/pad.tga");
  // "C:" alone is no absolute path; the empty path is the folder itself.
  EXPECT_EQ(asset("C:"), "/opt/game/C:");
  EXPECT_EQ(asset(""), "/opt/game");
  EXPECT_EQ(asset(nullptr), "/opt/game");
  // A folder that already ends in a slash gives the same result as one without: the join adds no
  // second slash.
  launcher_set_program_dir_for_tests("/opt/game/");
  EXPECT_EQ(asset("a.tga"), "/opt/game/a.tga");
  launcher_set_program_dir_for_tests(nullptr);
}

// The registry ends at a row whose id is null. Comparing row pointers rather than ids also proves
// the ids unique: of two rows sharing an id, a lookup could return only one, and the other would
// fail.
TEST(launcher_ui_panels, FindIsExactAndCoversTheRegistry) {
  int rows = 0;
  for (const LauncherPanel* row = launcher_panels_all(); row->id != nullptr; ++row) {
    EXPECT_EQ(launcher_panel_find(row->id), row) << row->id;
    EXPECT_NE(row->draw, nullptr) << row->id;
    ++rows;
  }
  // The twelve are the six ids that Availability expects on a zeroed model plus the six it expects
  // to be refused there. A new panel must change this count and belongs in one of those lists.
  EXPECT_EQ(rows, 12);
  EXPECT_EQ(launcher_panel_find(nullptr), nullptr);
  // The lookup is neither case-insensitive nor a prefix match.
  EXPECT_EQ(launcher_panel_find("Game"), nullptr);
  EXPECT_EQ(launcher_panel_find("gam"), nullptr);
  EXPECT_EQ(launcher_panel_find("netplay"), nullptr);
  EXPECT_EQ(launcher_panel_find("audio")->column, 1);
  EXPECT_EQ(launcher_panel_find("hotkeys")->column, 2);
}

TEST(launcher_ui_panels, Availability) {
  auto m = std::make_unique<LauncherModel>();
  std::memset(m.get(), 0, sizeof *m);
  // No test: available even for a model without a profile.
  for (const char* id : {"game", "controller", "video", "audio", "hotkeys", "controller_config"})
    EXPECT_TRUE(launcher_panel_available(launcher_panel_find(id), m.get())) << id;
  EXPECT_FALSE(launcher_panel_available(nullptr, m.get()));
  // These rows do have a test, and a model of all zeros offers none of what they look for.
  for (const char* id : {"identity", "save", "tpak", "input", "system", "solar"})
    EXPECT_FALSE(launcher_panel_available(launcher_panel_find(id), m.get())) << id;

  const struct {
    const char* id;
    void (*offer)(LauncherModel*);
  } cases[] = {
      {"identity", [](LauncherModel* x) { x->identity_offered = 1; }},
      {"solar", [](LauncherModel* x) { x->solar_offered = 1; }},
      {"system", [](LauncherModel* x) { x->bios_required = 1; }},
  };
  // All cases share one model and the flags add up, so each pass shows that its flag is enough
  // with the earlier ones set. bios_required stays on after the loop.
  for (const auto& c : cases) {
    c.offer(m.get());
    EXPECT_TRUE(launcher_panel_available(launcher_panel_find(c.id), m.get())) << c.id;
  }
  // A BIOS built into the program leaves nothing to choose.
  m->bios_built_in = 1;
  // bios_required is still 1 from the loop, so bios_built_in alone turns the panel off.
  EXPECT_FALSE(launcher_panel_available(launcher_panel_find("system"), m.get()));

  // The GBA profile's save card needs a save path from the host.
  TarselLauncherCHostConfig host{};
  // The rest of the host is zero, so the profile is chosen from the title alone.
  host.console_title = "GAME BOY ADVANCE";
  m->profile = launcher_choose_profile(&host);
  // Without a profile the next check would pass for the wrong reason, since the save panel was
  // also refused above when the profile was null.
  ASSERT_NE(m->profile, nullptr);
  EXPECT_FALSE(launcher_panel_available(launcher_panel_find("save"), m.get()));
  m->has_save_path = 1;
  EXPECT_TRUE(launcher_panel_available(launcher_panel_find("save"), m.get()));
}

// Ten pixels per byte, so widths are byte counts.
float ten_per_byte(const char* text) {
  return 10.0f * static_cast<float>(std::strlen(text));
}

// The buffer starts full of 0x7f, so a missing terminator shows: the length would then run to
// out_size, one more than the check allows. Returning through c_str() copies up to the terminator
// and drops the filler.
std::string elide(const std::string& text, float width, size_t out_size = 320) {
  std::string out(out_size, '\x7f');
  elide_left_measured(text.c_str(), width, out.data(), out_size, ten_per_byte);
  EXPECT_LE(std::strlen(out.c_str()), out_size - 1);
  return out.c_str();
}

TEST(launcher_ui_elide, CutsFromTheLeftAtCharacterBoundaries) {
  const std::string dots = "\xE2\x80\xA6";  // 3 bytes, 30 px here
  EXPECT_EQ(elide("abc", 30.0f), "abc");
  EXPECT_EQ(elide("", 0.0f), "");
  // The ellipsis is the least a cut text becomes, even where its 30 px exceed the width.
  EXPECT_EQ(elide("x", 5.0f), dots);
  // Six bytes need 60 px. Of the 50 there are, the ellipsis takes 30, and the 20 left hold the
  // last two bytes.
  EXPECT_EQ(elide("abcdef", 50.0f), dots + "ef");
  EXPECT_EQ(elide("abcdef", 10.0f), dots);

  // A 600-byte path: the part that fits, however long the text.
  const std::string path = "/" + std::string(598, 'd') + "z";
  // 80 px less 30 leaves room for five bytes: four d's and the z.
  EXPECT_EQ(elide(path, 80.0f), dots + "ddddz");
  // The 600 bytes measure exactly 6000 px, so a text as wide as the limit is left whole. The
  // larger buffer is needed because the default 320 bytes would cut it.
  const std::string kept = elide(path, 6000.0f, 1024);
  EXPECT_EQ(kept, path);

  // "é" is two bytes: a cut never lands inside it.
  const std::string accented = "caf\xC3\xA9/\xC3\xA9t\xC3\xA9";
  // The text is 11 bytes, or 110 px, so the widths run from no room at all to more than enough.
  for (float width = 0.0f; width <= 150.0f; width += 10.0f) {
    const std::string out = elide(accented, width);
    for (size_t i = 0; i < out.size();) {
      const unsigned char lead = static_cast<unsigned char>(out[i]);
      // A byte of the form 10xxxxxx continues a character. Meeting one where a character should
      // start means the cut fell inside one.
      ASSERT_NE(lead & 0xC0, 0x80) << "width " << width << ": " << out;
      // Steps of up to three bytes are enough, because the ellipsis is the longest character that
      // can appear here.
      i += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3;
    }
    EXPECT_LE(ten_per_byte(out.c_str()), std::max(width, 30.0f)) << out;
  }
  // The 40 px beside the ellipsis could hold four bytes, but the fourth from the end is the second
  // half of an "é", so only three are kept. Ten more pixels let that character in whole.
  EXPECT_EQ(elide(accented, 70.0f), dots + "t\xC3\xA9");
  EXPECT_EQ(elide(accented, 80.0f), dots + "\xC3\xA9t\xC3\xA9");

  // A small buffer keeps the result's end, still whole characters.
  EXPECT_EQ(elide("abcdef", 1000.0f, 4), "def");
  // Two bytes and the terminator fill this buffer. The width is ample, so the buffer alone
  // shortens the text and no ellipsis is added.
  EXPECT_EQ(elide("ab\xC3\xA9", 1000.0f, 3), "\xC3\xA9");
}

// The count bounds the lookup: 4 is found among five run-ahead choices but not among the first
// three. A miss or a null table gives an empty string, not null, so callers can draw the result
// directly.
TEST(launcher_ui_panels, ChoiceLabels) {
  EXPECT_STREQ(settings_choice_label(kScaleChoices, 6, 3), "3x");
  EXPECT_STREQ(settings_choice_label(kScaleChoices, 6, 7), "");
  EXPECT_STREQ(settings_choice_label(kRunAheadChoices, 5, 4), "4 frames");
  EXPECT_STREQ(settings_choice_label(kRunAheadChoices, 3, 4), "");
  EXPECT_STREQ(settings_choice_label(kFullscreenChoices, 3, 2), "Exclusive");
  EXPECT_STREQ(settings_choice_label(nullptr, 3, 2), "");
}

// One model is changed step by step, so each expectation builds on the fields set before it. The
// zeroed model has no media noun, and the text then falls back to "ROM".
TEST(launcher_ui_panels, DisabledPlayExplainsItself) {
  auto m = std::make_unique<LauncherModel>();
  std::memset(m.get(), 0, sizeof *m);
  char text[160];
  EXPECT_STREQ(play_disabled_reason(m.get(), text, sizeof text), "Select a valid ROM first");
  m->media_noun = "disc";
  std::strcpy(m->rom_size_label, "--");
  m->rom_selected = 1;
  EXPECT_STREQ(play_disabled_reason(m.get(), text, sizeof text), "Select a valid disc first");
  // The disc fields are unchanged since the last message, so with a file selected the BIOS
  // complaint takes precedence.
  m->bios_required = 1;
  EXPECT_STREQ(play_disabled_reason(m.get(), text, sizeof text),
               "Select a valid BIOS first (or Use OpenBIOS when this build allows it).");
  m->bios_name = "SCPH-1001";
  EXPECT_STREQ(play_disabled_reason(m.get(), text, sizeof text), "Select the SCPH-1001 first");
  // A name with a conversion in it is shown as it is.
  m->bios_name = "%s%n";
  EXPECT_STREQ(play_disabled_reason(m.get(), text, sizeof text), "Select the %s%n first");
}

TEST(launcher_ui_folder_url, Addresses) {
  const struct {
    const char* path;
    const char* url;
  } cases[] = {
      {"/home/me/My Mods", "file:///home/me/My%20Mods"},
      {"/home/me/caf\xC3\xA9", "file:///home/me/caf%C3%A9"},
      {"\\\\host\\share\\mods", "file://host/share/mods"},
      {"//host/share/mods", "file://host/share/mods"},
      {"C:/Games/a:b", "file:///C:/Games/a%3Ab"},
      {"C:\\Games", "file:///C:/Games"},
      {"/a/./b/../c", "file:///a/c"},
  };
  // The conversion works on the text alone, so none of these folders has to exist. A colon is kept
  // only after a drive letter, and non-ASCII characters are escaped byte by byte.
  for (const auto& c : cases) EXPECT_EQ(launcher_directory_path_url(c.path), c.url) << c.path;
}

TEST(launcher_ui_folder_url, OnlyExistingFolders) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("mods dir"));
  std::ofstream(dir.file("file.txt")) << "x";
  std::string url, error;
  EXPECT_TRUE(launcher_directory_url(dir.file("mods dir").c_str(), &url, &error)) << error;
  EXPECT_EQ(url, launcher_directory_path_url(dir.file("mods dir")));
  EXPECT_NE(url.find("mods%20dir"), std::string::npos);
  EXPECT_TRUE(error.empty());

  EXPECT_FALSE(launcher_directory_url(dir.file("file.txt").c_str(), &url, &error));
  EXPECT_EQ(error, "The selected folder does not exist.");
  // url still held the address from the successful call, so a failure has to clear it.
  EXPECT_TRUE(url.empty());
  EXPECT_FALSE(launcher_directory_url(dir.file("missing").c_str(), &url, &error));
  // This message comes from the system and varies by platform, so the test asks the library for it
  // rather than spelling it out.
  EXPECT_EQ(error, std::make_error_code(std::errc::no_such_file_or_directory).message());
  EXPECT_FALSE(launcher_directory_url("", &url, &error));
  EXPECT_EQ(error, "No folder selected.");
  EXPECT_FALSE(launcher_directory_url(nullptr, &url, &error));

  // A relative name is taken from the current folder.
  const std::filesystem::path old = std::filesystem::current_path();
  // The current folder belongs to the whole process. It is put back before the result is compared,
  // and the call between uses EXPECT, not ASSERT, so a failure cannot skip the restore.
  std::filesystem::current_path(dir.path());
  EXPECT_TRUE(launcher_directory_url("mods dir", &url, &error)) << error;
  std::filesystem::current_path(old);
  EXPECT_EQ(url, launcher_directory_path_url(dir.file("mods dir")));
}

using gpio_test::ScopedEnv;

TEST(launcher_ui_picker, PatternTest) {
  // g_picker is global, so the test starts from a default state and leaves one behind. With no
  // patterns in it, any path matches.
  g_picker = BuiltinPickerState{};
  EXPECT_TRUE(builtin_picker_matches("/x/any.thing"));
  g_picker.patterns = {"*.GBA", "bios.bin"};
  const struct {
    const char* path;
    bool match;
  } cases[] = {{"/r/game.gba", true}, {"/r/GAME.Gba", true}, {"/r/game.gba.zip", false},
               {"/r/bios.bin", true}, {"/r/BIOS.BIN", true}, {"/r/my_bios.bin", false},
               {"/r/gba", false},     {"/r/x.gba/", false}};
  // Patterns ignore case and must cover the whole file name: "*.GBA" needs the dot, so a file
  // called gba fails, and "bios.bin" has no wildcard, so my_bios.bin fails.
  for (const auto& c : cases) EXPECT_EQ(builtin_picker_matches(c.path), c.match) << c.path;
  for (const char* any : {"*", "*.*", ""}) {
    // "*.sav" does not match notes.txt, so the match has to come from the second pattern.
    g_picker.patterns = {"*.sav", any};
    EXPECT_TRUE(builtin_picker_matches("/r/notes.txt")) << any;
  }
  g_picker = BuiltinPickerState{};
}

// The folder and preselected file the built-in browser starts with.
TEST(launcher_ui_picker, StartFolder) {
  TempDir dir;
  const std::string home = dir.file("home");
  const std::string games = dir.file("games");
  const std::string app = dir.file("app");
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(games);
  std::filesystem::create_directories(app);
  const std::string rom = games + "/hint.gba";
  std::ofstream(rom) << "r";
  // The three variables are pinned for the whole test so that the machine's own values cannot
  // change the start folder. The inner scopes below override one at a time.
  ScopedEnv home_env("HOME", home);
  ScopedEnv app_env("TARSEL_APPIMAGE_PATH", std::nullopt);
  ScopedEnv hint_env("TARSEL_DISC_HINT", std::nullopt);
  const auto open_rom = [] {
    open_builtin_picker(nullptr, rom_pick_request(nullptr, nullptr, nullptr, 0, nullptr, false));
  };

  open_rom();
  EXPECT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Select game file");
  EXPECT_EQ(std::string(g_picker.folder), home);
  EXPECT_STREQ(g_picker.selection, "");

  {
    // A hint naming a file starts beside it with the file chosen; one naming
    // a folder is no file and is not taken.
    ScopedEnv hint("TARSEL_DISC_HINT", rom);
    // The earlier picker is still open here; opening again replaces its folder and selection.
    open_rom();
    EXPECT_EQ(std::string(g_picker.folder), games);
    EXPECT_EQ(std::string(g_picker.selection), rom);
  }
  {
    ScopedEnv hint("TARSEL_DISC_HINT", games);
    open_rom();
    EXPECT_EQ(std::string(g_picker.folder), home);
  }
  {
    // The image file itself is never created. The folder in its path is enough, and it goes before
    // HOME.
    ScopedEnv image("TARSEL_APPIMAGE_PATH", app + "/Game.AppImage");
    open_rom();
    EXPECT_EQ(std::string(g_picker.folder), app);
  }
  // A folder request never preselects a file.
  PickRequest folder;
  folder.kind = kPickFolder;
  // The path names a file, so the browser starts in the folder that holds it.
  folder.initial_path = rom;
  open_builtin_picker(nullptr, std::move(folder));
  EXPECT_STREQ(g_picker.title, "Select folder");
  EXPECT_EQ(std::string(g_picker.folder), games);
  EXPECT_STREQ(g_picker.selection, "");
  builtin_picker_finish(nullptr);
  EXPECT_FALSE(g_picker.open);
}

// The callback writes to chosen, so "none" means that it has not run yet. Each refused press
// leaves the picker open with a status, which lets the next step go on from the same state.
TEST(launcher_ui_picker, SaveAsksBeforeOverwriting) {
  TempDir dir;
  std::ofstream(dir.file("old.sav")) << "s";
  std::string chosen = "none";
  const auto open_save = [&] {
    PickRequest save;
    save.kind = kPickSave;
    save.initial_path = dir.path();
    save.on_pick = [&](const char* path) { chosen = path != nullptr ? path : "(cancel)"; };
    open_builtin_picker(nullptr, std::move(save));
  };
  open_save();
  EXPECT_STREQ(g_picker.title, "Save file");
  builtin_picker_act();
  EXPECT_STREQ(g_picker.status, "Type a file name to save as.");
  // Typed names are taken relative to the picker's folder, here the temporary one, so this asks
  // for a subfolder that is not there.
  std::strcpy(g_picker.selection, "nowhere/x.sav");
  builtin_picker_act();
  EXPECT_STREQ(g_picker.status, "That folder does not exist.");

  // An existing file arms the overwrite first; the second press takes it.
  std::strcpy(g_picker.selection, "old.sav");
  builtin_picker_act();
  EXPECT_TRUE(g_picker.overwrite_armed);
  EXPECT_STREQ(g_picker.status, "That file already exists. Press Overwrite to replace it.");
  EXPECT_EQ(chosen, "none");
  // The name is unchanged since the overwrite was armed, so this press goes through and closes the
  // picker.
  builtin_picker_act();
  EXPECT_FALSE(g_picker.open);
  EXPECT_EQ(chosen, dir.file("old.sav"));

  // A new name needs no confirmation.
  open_save();
  std::strcpy(g_picker.selection, "new.sav");
  builtin_picker_act();
  EXPECT_EQ(chosen, dir.file("new.sav"));
  open_save();
  // Finishing with null is how a cancel reaches the callback, which then gets a null path.
  builtin_picker_finish(nullptr);
  EXPECT_EQ(chosen, "(cancel)");
}

// Two lines of 20 bytes each.
bool forty_bytes(const char* text, void*) {
  return std::strlen(text) <= 40;
}

TEST(launcher_ui_setup_text, TwoLineStatusCutsAtCharacters) {
  EXPECT_EQ(setup_status_text(nullptr, forty_bytes, nullptr), "Working\xE2\x80\xA6");
  EXPECT_EQ(setup_status_text("Copying", forty_bytes, nullptr), "Copying");
  const std::string dots = "\xE2\x80\xA6";
  // All 50 bytes do not fit in 40. The ellipsis takes three, which leaves 37 for the text.
  EXPECT_EQ(setup_status_text(std::string(50, 'a').c_str(), forty_bytes, nullptr),
            std::string(37, 'a') + dots);
  // Two-byte characters: 37 bytes of room hold 18 of them, never 18.5.
  std::string accents;
  for (int i = 0; i < 30; ++i) accents += "\xC3\xA9";
  const std::string cut = setup_status_text(accents.c_str(), forty_bytes, nullptr);
  // 18 characters are 36 bytes, or 39 with the ellipsis; one more would make 41.
  EXPECT_EQ(cut, accents.substr(0, 36) + dots);
  // Longer than the 260-byte buffer: still whole characters, still fits.
  std::string long_text;
  // These 400 bytes overflow the buffer. With the terminator it has room for 259, an odd number,
  // so a plain byte cut would split a two-byte character.
  for (int i = 0; i < 200; ++i) long_text += "\xC3\xA9";
  EXPECT_EQ(setup_status_text(long_text.c_str(), forty_bytes, nullptr),
            accents.substr(0, 36) + dots);
}

}  // namespace
