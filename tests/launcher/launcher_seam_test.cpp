// The session's launcher settings hand-off: [Launcher] and [Solar] in
// config.ini, the appended session options, the one-line files, the game
// configuration look-up and the BIOS check.
#include "session/launcher_seam.h"

#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "gba/digest.h"
#include "gba/gba_bios.h"
#include "guest_paths.h"
#include "launcher_test_util.h"
#include "session/run_options.h"

namespace {

using namespace velantric_seam;

// Each test runs inside its own temporary root, with "work" as the current folder, and the names
// given to write, read and path are relative to that root, not to "work".
class launcher_seam : public LauncherFolder {};

TEST_F(launcher_seam, LauncherSectionLoadsClampedAndSavesBack) {
  // Most values here are out of range or misspelt on purpose: 12 becomes 8, -5 becomes 0, 0.1
  // becomes 0.25 and 7 becomes 1. "Backlit" with a capital is no known token, so the screen falls
  // back to 0, which is saved as "raw".
  const std::string file = write("work/config.ini",
                                 "[Other]\nkeep = 1\n\n\n[Launcher]\nscale = 12\nscreen = Backlit\n"
                                 "volume = -5\nrom_patch_enabled = 1\nunknown = 3\n"
                                 "gyro_sensitivity = 0.1\nassist_tools = 7\n[Tail]\nt = 2\n");
  SeamConfig c;
  seam_config_load(file, &c);
  EXPECT_EQ(c.scale, 8);
  EXPECT_EQ(c.screen, 0);
  EXPECT_EQ(c.volume, 0);
  EXPECT_EQ(c.rom_patch_enabled, 0);  // no patch path
  EXPECT_FLOAT_EQ(c.gyro_sensitivity, 0.25f);
  EXPECT_EQ(c.assist_tools, 1);
  seam_config_save(file, c);
  // Saving takes the old section out of the middle and writes a full one at the end, so [Tail] now
  // comes first. The blank lines of [Other] survive, the key "unknown" is dropped, and settings
  // absent from the input appear with their defaults.
  EXPECT_EQ(read("work/config.ini"),
            "[Other]\nkeep = 1\n\n\n[Tail]\nt = 2\n\n[Launcher]\nscale = 8\nfullscreen = 0\n"
            "linear_filter = 0\nsharp_filter = -1\naffine_filter = -1\nscreen = raw\nvolume = 0\n"
            "skip_launcher = 0\nwidescreen = 0\naspect_index = 0\nadaptive_view = 0\n"
            "netplay_view = 0\ngyro_sensitivity = 0.25\nassist_tools = 1\n"
            "assist_fast_forward_multiplier = 0\nassist_rewind_key = 30\nassist_fast_key = 31\n"
            "assist_rewind_pad = 109\nassist_fast_pad = 111\nrom_patch_enabled = 0\n"
            "edition_enabled = 0\nrom_patch_path = \n");
  // A lower-case header is someone else's section: kept, and a new one added.
  const std::string lower = write("work/lower.ini", "[launcher]\nscale = 2\n");
  SeamConfig d;
  seam_config_load(lower, &d);
  // 3 is the default scale; the 2 under the lower-case header was not read.
  EXPECT_EQ(d.scale, 3);
  seam_config_save(lower, d);
  // rfind with position 0 tests only the start of the text, so the remaining default keys need not
  // be listed again.
  EXPECT_EQ(read("work/lower.ini").rfind("[launcher]\nscale = 2\n\n[Launcher]\nscale = 3\n", 0), 0u);
  // A missing file leaves the record alone.
  SeamConfig e;
  e.scale = 5;
  seam_config_load(path("work/none.ini"), &e);
  EXPECT_EQ(e.scale, 5);
}

TEST_F(launcher_seam, SolarKeepsUnknownKeysAfterTheKnownOnes) {
  // The country is left out so that its default shows, and "extra" stands for a key the record has
  // no field for. Unlike the unknown key in [Launcher], it must survive the save.
  const std::string file = write("work/config.ini",
                                 "[Solar]\nzip = 12345\nsource = manual\nextra = yes\n\n[Launcher]\n"
                                 "scale = 2\n");
  SeamSolar s;
  seam_solar_load(file, &s);
  EXPECT_EQ(s.zip, "12345");
  EXPECT_EQ(s.source, 1);
  EXPECT_EQ(s.country, "us");
  s.full_sun = 700;
  seam_solar_save(file, s);
  // The rewritten section moves behind [Launcher]. The source, held as index 1, goes back to its
  // word "manual".
  EXPECT_EQ(read("work/config.ini"),
            "[Launcher]\nscale = 2\n\n[Solar]\nzip = 12345\ncountry = us\nsource = manual\n"
            "manual_step = 0\nfull_sun = 700\nextra = yes\n");
}

TEST_F(launcher_seam, AppendedSessionOptions) {
  velantric::RunOptions plain;
  SeamConfig c;
  c.scale = 2;
  c.volume = 80;
  c.linear_filter = 1;
  c.screen = 2;
  std::vector<std::string> args = {"vask-base"};
  seam_append_setting_args(args, c, plain);
  // Comparing the whole list also proves what is absent: with default run options nothing about
  // fullscreen, gyro or view width is added. The program name stays in front.
  EXPECT_EQ(args, (std::vector<std::string>{"vask-base", "--scale", "2", "--volume", "80",
                                            "--linear-filter", "1", "--screen", "frontlit"}));

  velantric::RunOptions gyro;
  gyro.gyro_supported = 1;
  // The same c is carried through all the blocks below, so scale, volume and filter options are
  // still appended. That is why the later checks look only at the end of the list.
  c.fullscreen = 2;
  c.gyro_sensitivity = 1.5f;
  args = {"p"};
  seam_append_setting_args(args, c, gyro);
  // Stops the test before size() - 3 could wrap around on a short list.
  ASSERT_GE(args.size(), 3u);
  // The fullscreen mode is joined to its option with "=", while the other options pass their value
  // as a separate argument.
  EXPECT_EQ(args[args.size() - 3], "--fullscreen=2");
  EXPECT_EQ(args[args.size() - 2], "--gyro-sensitivity");
  EXPECT_EQ(args.back(), "1.500000");

  velantric::RunOptions resize;
  resize.resize_view_selectable = 1;
  resize.resize_view_supported = 1;
  resize.resize_max_view_width = 400;
  c.adaptive_view = 1;
  c.fullscreen = 1;
  args = {"p"};
  seam_append_setting_args(args, c, resize);
  EXPECT_EQ(args.back(), "--resize-view");

  static const uint16_t widths[] = {240, 284};
  velantric::RunOptions choices;
  choices.view_width_values = widths;
  choices.view_width_choice_count = 2;
  c.adaptive_view = 0;
  c.fullscreen = 0;
  // Index 1 selects the second entry of widths, 284. With adaptive_view back at 0, the list ends
  // in the explicit refusal to resize.
  c.aspect_index = 1;
  args = {"p"};
  seam_append_setting_args(args, c, choices);
  EXPECT_EQ(std::vector<std::string>(args.end() - 3, args.end()),
            (std::vector<std::string>{"--view-width", "284", "--no-resize-view"}));
}

TEST_F(launcher_seam, SettingsRecordBothWays) {
  velantric::RunOptions options;
  SeamConfig c;
  c.scale = 4;
  c.sharp_filter = 0;
  c.affine_filter = 1;
  c.edition_enabled = 1;
  // Longer than the record's field: 700 characters are cut to 511, and the strlen check below also
  // shows that the cut text is terminated.
  c.rom_patch_path = std::string(700, 'p');
  SeamSolar solar;
  TarselLauncherCSettings s{};
  seam_fill_settings(c, solar, options, "bios.bin", &s);
  EXPECT_EQ(s.output_method, 2);
  EXPECT_EQ(s.window_scale, 4);
  EXPECT_EQ(s.audio_rate, 32768);
  EXPECT_EQ(s.input_source[0], 3);
  EXPECT_EQ(s.input_source[1], 3);
  EXPECT_EQ(s.affine_filter, 1);
  // The configuration asks for the edition, but the run options decide whether it is passed on.
  EXPECT_EQ(s.edition_enabled, 0);  // no edition offered
  EXPECT_EQ(std::strlen(s.rom_patch_path), 511u);
  EXPECT_STREQ(s.bios_path, "bios.bin");
  EXPECT_EQ(s.solar_full_sun, 0);  // no sensor

  // From here the record plays the part of edited settings coming back, mostly with values outside
  // their ranges. Not all are clamped to the nearest limit: a window scale of 0 keeps the earlier
  // 4, and fullscreen 7 turns into 0.
  s.volume = -5;
  s.window_scale = 0;
  s.fullscreen = 7;
  s.screen_kind = 3;
  s.gyro_sensitivity = 9.0f;
  s.assist_ff_multiplier = 1;
  s.aspect_index = 1;
  // Set after the record was filled, so s cannot carry this 2; it survives only if taking the
  // settings leaves the field alone.
  c.netplay_view = 2;
  seam_take_settings(s, options, &c, &solar);
  EXPECT_EQ(c.volume, 0);
  EXPECT_EQ(c.scale, 4);
  EXPECT_EQ(c.fullscreen, 0);
  EXPECT_EQ(c.screen, 3);
  EXPECT_FLOAT_EQ(c.gyro_sensitivity, 4.0f);
  EXPECT_EQ(c.assist_fast_forward_multiplier, 2);
  // The record asked for index 1, but these run options offer no list of widths to choose from.
  EXPECT_EQ(c.aspect_index, 0);
  EXPECT_EQ(c.netplay_view, 2);
}

TEST_F(launcher_seam, SingleLineFilesAndTomlPaths) {
  // Trailing blanks and the carriage return are stripped, and the second line is ignored.
  const std::string file = write("work/bios.cfg", "/x/bios.bin  \r\nsecond\n");
  EXPECT_EQ(read_single_line(file), "/x/bios.bin");
  EXPECT_EQ(read_single_line(path("work/none.cfg")), "");
  // An empty text must not leave an empty file behind.
  write_single_line(path("work/rom.cfg"), "");
  EXPECT_FALSE(exists("work/rom.cfg"));
  write_single_line(path("work/rom.cfg"), "/roms/game.gba");
  EXPECT_EQ(read("work/rom.cfg"), "/roms/game.gba\n");
  EXPECT_EQ(temporaries_in(path("work")), 0);

  std::filesystem::create_directories(path("work/cfg"));
  // The [rom] path has to be found past a same-named key in [bios], a comment line and a trailing
  // comment; the first of its two entries wins. The relative value starts at the TOML file's
  // folder, so work/cfg plus "../roms" gives work/roms, although the current folder is work.
  const std::string toml = write("work/cfg/game.toml",
                                 "[bios]\npath = \"x\"\n[rom]\n  # c\npath=\"../roms/a b.gba\" # x\n"
                                 "path = \"later\"\n[save]\npath = \"/abs/s.sav\"\nbad = 'q'\n");
  EXPECT_EQ(toml_path_value(toml, "rom", "path"),
            std::filesystem::weakly_canonical(path("work/roms/a b.gba")).string());
  EXPECT_EQ(toml_path_value(toml, "save", "path"), "/abs/s.sav");
  // A single-quoted value yields an empty string, just like a missing section.
  EXPECT_EQ(toml_path_value(toml, "save", "bad"), "");
  EXPECT_EQ(toml_path_value(toml, "video", "path"), "");
  EXPECT_EQ(screen_token_to_index("BACKLIT"), 0);
  EXPECT_EQ(screen_token_to_index("backlit"), 3);
  EXPECT_EQ(exe_dir({"/opt/vask/vask-base"}), "/opt/vask");
  // A bare program name holds no folder, so the expected answer comes from the running
  // executable's own link in /proc.
  const std::string own = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  EXPECT_EQ(exe_dir({"vask-base"}), own);  // through the search path: never "."
  EXPECT_EQ(exe_dir({}), own);
  EXPECT_EQ(exe_dir({"./vask-base"}), std::filesystem::current_path().string());
}

TEST_F(launcher_seam, RewriteInAReadOnlyFolderLeavesTheFile) {
  std::filesystem::create_directories(path("ro"));
  const std::string before = "[Launcher]\nscale = 2\n";
  const std::string file = write("ro/config.ini", before);
  std::string said;
  {
    // The inner block ends the folder's protection before the checks below and before the
    // temporary folder is removed.
    UnwritableFolder ro(path("ro"));
    // Skipping comes before the capture starts, so a skipped test leaves no stderr capture open.
    if (!ro.ok()) GTEST_SKIP() << "cannot make a folder unwritable here";
    testing::internal::CaptureStderr();
    SeamConfig c;
    c.scale = 6;
    // The file itself is still writable, only its folder refuses new entries. Unchanged contents
    // therefore show that saving does not fall back to overwriting the file in place.
    seam_config_save(file, c);
    seam_solar_save(file, SeamSolar{});
    write_single_line(path("ro/rom.cfg"), "x");
    said = testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(read("ro/config.ini"), before);
  EXPECT_FALSE(exists("ro/rom.cfg"));
  EXPECT_EQ(temporaries_in(path("ro")), 0);
  EXPECT_NE(said.find(file), std::string::npos) << said;
}

TEST_F(launcher_seam, BiosCheck) {
  EXPECT_EQ(verify_retail_gba_bios("x", nullptr), 0);
  TarselLauncherCBiosVerify v{};
  // The return value only says that a record was filled in; the verdict is in v.verified.
  EXPECT_EQ(verify_retail_gba_bios("", &v), 1);
  EXPECT_EQ(v.verified, 0);
  EXPECT_STREQ(v.message, "Retail Game Boy Advance BIOS required (16 KB).");

  const std::string small = write("work/small.bin", std::string(100, 'b'));
  verify_retail_gba_bios(small.c_str(), &v);
  EXPECT_STREQ(v.message, "BIOS size mismatch: expected 16384 bytes, got 100");

  // The right size with the wrong contents gets past the length check and reaches the hash
  // comparison.
  const std::string zero = write("work/zero.bin", std::string(16384, '\0'));
  verify_retail_gba_bios(zero.c_str(), &v);
  EXPECT_EQ(v.verified, 0);
  const std::string zeros(16384, '\0');
  EXPECT_EQ(std::string(v.message), "BIOS SHA-1 mismatch: got " +
                                        gba::sha1(zeros.data(), zeros.size()).hex() +
                                        " expected " + gba::kRetailBiosSha1);

  // The checks above need no built guest programs, so only the rest is skipped.
  if (!velantric::guestkit::guest_programs_built()) GTEST_SKIP() << "no open BIOS built";
  const std::string open = velantric::guestkit::guest_bios_path();
  std::ifstream in(open, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // This hash is shared state outside the fixture. It must stay set for the shipped_open_bios
  // calls below and is cleared afterwards so that other tests do not see it.
  seam_set_carried_bios_sha1(gba::sha1(bytes.data(), bytes.size()).hex());
  verify_retail_gba_bios(open.c_str(), &v);
  // The open BIOS shipped in a program folder stands for an empty choice;
  // another file under its name does not.
  std::filesystem::create_directories(path("program"));
  EXPECT_EQ(shipped_open_bios(path("program")), "");
  write("program/gba_bios.bin", bytes);
  EXPECT_EQ(shipped_open_bios(path("program")), path("program/gba_bios.bin"));
  write("program/gba_bios.bin", zeros);
  EXPECT_EQ(shipped_open_bios(path("program")), "");
  seam_set_carried_bios_sha1("");
  // v still holds the result from before the hash was cleared.
  EXPECT_EQ(v.verified, 1);
  EXPECT_STREQ(v.message, "Retail Game Boy Advance BIOS verified (16 KB).");
}

}  // namespace
