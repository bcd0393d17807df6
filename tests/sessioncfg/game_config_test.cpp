// The per-game configuration file: syntax, keys, value forms, errors,
// overlays and the configuration step.
#include "session/game_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <string>

#include "sessioncfg_util.h"

namespace {

namespace fs = std::filesystem;
using velantric::Args;
using velantric::ConfigFileStatus;

// Runs one configuration text through apply_toml_file alone, without the overlay step. Each
// apply() writes the text into the scratch folder, then leaves the file's path and the error text
// in the fixture, so that a test can check messages that name the file.
class GameConfigFile : public sessioncfg_test::ScratchDirTest {
 protected:
  // Applies `text` as a main file and returns whether it was accepted.
  bool apply(const std::string& text, Args& args, std::string* region = nullptr) {
    path_ = write("game.toml", text);
    // A message left from an earlier call would otherwise show up as the reason for a later
    // failure.
    error_.clear();
    return velantric::apply_toml_file(path_, args, region, &error_);
  }
  std::string folder() const { return dir_.string(); }

  fs::path path_;
  std::string error_;
};

TEST_F(GameConfigFile, KeysReachTheirFields) {
  struct Case {
    std::string text;
    // The folder is passed in because the scratch path is known only at run time and the lambdas
    // capture nothing, so they cannot reach the fixture.
    std::function<void(const Args&, const std::string& folder)> check;
  };
  // widescreen is added twice to the native 240, so 30 gives 240 + 2 * 30 = 300. The value
  // 1073741704 would give 2147483648, one more than an int can hold, and falls back to 240, as do
  // negative, too small and malformed widths.
  const Case cases[] = {
      {"[rom]\npath = \"roms/game.gba\" # the cartridge\n",
       [](const Args& a, const std::string& f) { EXPECT_EQ(a.rom_path, f + "/roms/game.gba"); }},
      {"[rom]\npath = ./a/../b.gba\n",
       [](const Args& a, const std::string& f) { EXPECT_EQ(a.rom_path, f + "/b.gba"); }},
      {"[rom]\npath = /abs/game.gba\n",
       [](const Args& a, const std::string&) { EXPECT_EQ(a.rom_path, "/abs/game.gba"); }},
      {"[rom]\npath = \"\"\n",  // an empty path is ignored
       [](const Args& a, const std::string&) { EXPECT_EQ(a.rom_path, "keep.gba"); }},
      {"[rom]\nsha1 = ABCDEF0123\n",
       [](const Args& a, const std::string&) { EXPECT_EQ(a.rom_sha1, "abcdef0123"); }},
      {"[rom]\nsha1 = TBD\n", [](const Args& a, const std::string&) { EXPECT_EQ(a.rom_sha1, ""); }},
      {"[rom]\nsha1 = \"TBD\"\n",
       [](const Args& a, const std::string&) { EXPECT_EQ(a.rom_sha1, ""); }},
      {"[rom]\ncrc32 = 0x1A2B3C4D\n",
       [](const Args& a, const std::string&) { EXPECT_EQ(a.rom_crc32, 0x1A2B3C4Du); }},
      {"[rom]\ncrc32 = zz\n",
       [](const Args& a, const std::string&) { EXPECT_EQ(a.rom_crc32, 0u); }},
      {"[rom]\ncrc32 = 123456789\n",  // nine digits beyond 32 bits
       [](const Args& a, const std::string&) { EXPECT_EQ(a.rom_crc32, 0u); }},
      {"[bios]\npath = bios/gba.bin\nsha1 = FFFF\ncrc32 = 81977335\n",
       [](const Args& a, const std::string& f) {
         EXPECT_EQ(a.bios_path, f + "/bios/gba.bin");
         EXPECT_EQ(a.bios_sha1, "ffff");
         // The digits carry no "0x" and are still read as hexadecimal. Hashes are folded to lower
         // case, so "FFFF" is stored as "ffff".
         EXPECT_EQ(a.bios_crc32, 0x81977335u);
       }},
      {"[bios]\nsha1 =\n", [](const Args& a, const std::string&) { EXPECT_EQ(a.bios_sha1, ""); }},
      {"[bios]\nhle = true\nhle_keep_intro = 1\nskip_intro = true\n",
       [](const Args& a, const std::string&) {
         EXPECT_TRUE(a.bios_hle);
         EXPECT_TRUE(a.bios_hle_keep_intro);
         EXPECT_EQ(a.bios_skip_intro, 1);
       }},
      // Only "true" and "1" are true.
      {"[bios]\nhle = True\nhle_keep_intro = yes\nskip_intro = false\n",
       [](const Args& a, const std::string&) {
         EXPECT_FALSE(a.bios_hle);
         EXPECT_FALSE(a.bios_hle_keep_intro);
         // A written false is stored as 0 and not left at -1, so the file can state that the intro
         // is to be kept apart from saying nothing.
         EXPECT_EQ(a.bios_skip_intro, 0);
       }},
      {"[save]\npath = saves/g.sav\ntype = SRAM\nsize = 0x8000\n",
       [](const Args& a, const std::string& f) {
         EXPECT_EQ(a.save_path, f + "/saves/g.sav");
         // The check must come before the dereference below. A failing ASSERT leaves just this
         // lambda, which is enough to avoid reading an empty optional.
         ASSERT_TRUE(a.save_type.has_value());
         EXPECT_EQ(static_cast<uint32_t>(*a.save_type), 1u);
         EXPECT_EQ(a.save_size, 0x8000u);
       }},
      {"[save]\ntype = flash1m\nsize = 0400\n",  // leading 0: octal
       [](const Args& a, const std::string&) {
         ASSERT_TRUE(a.save_type.has_value());
         EXPECT_EQ(static_cast<uint32_t>(*a.save_type), 3u);
         // Octal 0400 is 4 * 64 = 256. Sizes thus follow the C prefixes, unlike parse_int, where a
         // leading zero stays decimal.
         EXPECT_EQ(a.save_size, 256u);
       }},
      {"[save]\ntype =\nsize = \"\"\n",  // empty values are ignored
       [](const Args& a, const std::string&) {
         EXPECT_FALSE(a.save_type.has_value());
         EXPECT_EQ(a.save_size, 0u);
       }},
      {"[video]\nscreen = \"gba sp\"\n",
       [](const Args& a, const std::string&) { EXPECT_EQ(a.screen, "gba sp"); }},
      {"[video]\nview_width = 0x190\n",
       [](const Args& a, const std::string&) { EXPECT_EQ(a.view_width, 400); }},
      {"[video]\nview_width = 200\n",
       [](const Args& a, const std::string&) { EXPECT_EQ(a.view_width, 240); }},
      {"[video]\nview_width = 300px\n",
       [](const Args& a, const std::string&) { EXPECT_EQ(a.view_width, 240); }},
      {"[video]\nwidescreen = 30\n",
       [](const Args& a, const std::string&) { EXPECT_EQ(a.view_width, 300); }},
      {"[video]\nwidescreen = -1\n",
       [](const Args& a, const std::string&) { EXPECT_EQ(a.view_width, 240); }},
      {"[video]\nwidescreen = 1073741704\n",
       [](const Args& a, const std::string&) { EXPECT_EQ(a.view_width, 240); }},
      {"[video]\nresize_view = true\nsharp_filter = 1\naffine_filter = true\ninternal_resolution = "
       "4\n",
       [](const Args& a, const std::string&) {
         EXPECT_TRUE(a.resize_view);
         // The value is taken but not marked as a choice. decide_after_parse relies on this mark
         // to tell a file's wish from --resize-view.
         EXPECT_FALSE(a.resize_view_set);
         EXPECT_TRUE(a.sharp_filter);
         EXPECT_TRUE(a.affine_filter);
         EXPECT_EQ(a.internal_resolution, 4);
         // Without the mark, apply_mod_overrides may still replace the 4 from the file with a
         // mod's resolution.
         EXPECT_FALSE(a.internal_resolution_set);
       }},
      {"[audio]\nshadow = true\n",
       [](const Args& a, const std::string&) { EXPECT_TRUE(a.audio_shadow); }},
      {"[game]\nshort_name = my_game\n",
       [](const Args& a, const std::string&) { EXPECT_EQ(a.short_name, "my_game"); }},
      {"[game]\nshort_name =\n",
       [](const Args& a, const std::string&) { EXPECT_EQ(a.short_name, ""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Args args;
    // The fields start with markers because the empty cases differ: an empty path is ignored and
    // "keep.gba" stays, while an empty or "TBD" hash and an empty short name clear what was there.
    args.rom_path = "keep.gba";
    args.rom_sha1 = "0123";
    args.bios_sha1 = "4567";
    args.short_name = "title";
    ASSERT_TRUE(apply(c.text, args)) << error_;
    c.check(args, folder());
  }
}

// The screen key serves as the probe because its value is stored as plain text, which shows
// exactly what the line reader left of it.
TEST_F(GameConfigFile, SyntaxOfCommentsQuotesSectionsAndLines) {
  struct Case {
    std::string text;
    std::string screen;  // what [video] screen ends up as ("-" = untouched)
  };
  // Quotes are removed only as a pair around the whole value. A lone quote stays as it is, and in
  // the escaped case the outer pair goes while the backslash and the inner quote remain. Blanks
  // inside the pair are kept, those outside are trimmed.
  const Case cases[] = {
      {"[video]\nscreen = \"a#b\" # comment\n", "a#b"},
      // An unclosed quote keeps the rest of the line, "#" included.
      {"[video]\nscreen = \"a # b\n", "\"a # b"},
      // Single quotes and inner quotes stay; no escapes.
      {"[video]\nscreen = 'lcd'\n", "'lcd'"},
      {"[video]\nscreen = \"a\\\"b\"\n", "a\\\"b"},
      {"[video]\nscreen = \"\n", "\""},
      {"[video]\nscreen = \"  padded  \"\n", "  padded  "},
      // Split at the first "=": the value may hold more.
      {"[video]\nscreen = a=b\n", "a=b"},
      {"  [ video ]  \n  screen   =   spaced  \n", "spaced"},
      {"[video] # section comment\nscreen = c\n", "c"},
      {"[video]\r\nscreen = crlf\r\n", "crlf"},
      {"[video]\nscreen = first\nscreen = last\n", "last"},
      // Sections are exact and case-sensitive; there is no nesting.
      {"[VIDEO]\nscreen = upper\n", "-"},
      {"[video.sub]\nscreen = dotted\n", "-"},
      {"[[video]]\nscreen = array\n", "-"},
      {"screen = before-any-section\n", "-"},
      {"[video]\nScreen = caps-key\n", "-"},
      {"[video]\n\"screen\" = quoted-key\n", "-"},
      // Lines without "=" and unknown keys and sections are skipped.
      {"[video]\njust some words\nunknown = 5\n[other]\nscreen = other\n", "-"},
      {"[video]\nscreen = x\n[rom]\nscreen = y\n", "x"},
      {"# only a comment\n\n\n", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Args args;
    // The dash tells a skipped line from one that stored an empty value.
    args.screen = "-";
    // Unknown sections, unknown keys and lines without "=" must not make the file fail, so each
    // row has to be accepted, including those that set nothing.
    ASSERT_TRUE(apply(c.text, args)) << error_;
    EXPECT_EQ(args.screen, c.screen);
  }
}

TEST_F(GameConfigFile, BadValuesStopTheFileWithTheirMessage) {
  struct Case {
    std::string text;
    std::string message;  // "{path}" stands for the file's path
  };
  // The negative sizes matter because the usual C conversion to an unsigned number accepts a minus
  // sign and wraps the result. The quoted row has a blank before the sign, so a check of the first
  // character alone would miss it.
  const Case cases[] = {
      {"[save]\ntype = flash\n",
       "invalid [save].type value \"flash\" in {path} (expected sram|eeprom|flash512|flash1m)"},
      {"[save]\ntype = \"flash64\"\n",
       "invalid [save].type value \"flash64\" in {path} (expected sram|eeprom|flash512|flash1m)"},
      {"[save]\nsize = 32k\n", "invalid [save].size value in {path}"},
      {"[save]\nsize = -1\n", "invalid [save].size value in {path}"},
      {"[save]\nsize = \" -32768\"\n", "invalid [save].size value in {path}"},
      {"[save]\nsize = 0x\n", "invalid [save].size value in {path}"},
      {"[save]\nsize = 99999999999999999999999\n", "invalid [save].size value in {path}"},
      {"[video]\ninternal_resolution = 0\n", "video.internal_resolution must be from 1 through 16"},
      {"[video]\ninternal_resolution = 17\n",
       "video.internal_resolution must be from 1 through 16"},
      {"[video]\ninternal_resolution = high\n",
       "video.internal_resolution must be from 1 through 16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Args args;
    // The line before the bad one has already taken effect; the one after not.
    EXPECT_FALSE(apply("[audio]\nshadow = true\n" + c.text + "[bios]\nhle = true\n", args));
    std::string expected = c.message;
    // The path differs from run to run, so the table holds a placeholder that is six characters
    // long. The resolution messages name no file and are left as they are.
    const size_t at = expected.find("{path}");
    if (at != std::string::npos) expected.replace(at, 6, path_.string());
    EXPECT_EQ(error_, expected);
    // Nothing is rolled back on failure. A caller that gets false holds options that are partly
    // changed and must not go on as if they were the old ones.
    EXPECT_TRUE(args.audio_shadow);
    EXPECT_FALSE(args.bios_hle);
  }
}

TEST_F(GameConfigFile, FolderOrMissingFileCannotBeOpened) {
  Args args;
  std::string error;
  fs::create_directories(dir_ / "folder.toml");
  EXPECT_FALSE(velantric::apply_toml_file(dir_ / "folder.toml", args, nullptr, &error));
  EXPECT_EQ(error, "could not open config " + (dir_ / "folder.toml").string());
  // The same error string is used again without clearing it. The exact comparison below therefore
  // also shows that a new message replaces the old one and is not appended.
  EXPECT_FALSE(velantric::apply_toml_file(dir_ / "absent.toml", args, nullptr, &error));
  EXPECT_EQ(error, "could not open config " + (dir_ / "absent.toml").string());
  // A FIFO is refused at once instead of waiting for a writer.
  ASSERT_EQ(::mkfifo((dir_ / "fifo.toml").c_str(), 0644), 0);
  // Opening a FIFO for reading normally blocks until a writer appears. If the kind of file were
  // not checked first, this test would hang instead of failing.
  EXPECT_FALSE(velantric::apply_toml_file(dir_ / "fifo.toml", args, nullptr, &error));
  EXPECT_EQ(error, "could not open config " + (dir_ / "fifo.toml").string() +
                       " (not a regular file)");
}

TEST_F(GameConfigFile, AByteOrderMarkDoesNotHideTheFirstSection) {
  Args args;
  // With the mark left in place, the first line would not be read as "[rom]" and the path would
  // belong to no section and be skipped. The text also mixes both kinds of line end.
  ASSERT_TRUE(apply("\xEF\xBB\xBF[rom]\r\npath = /abs/game.gba\r\n[video]\nwidescreen = 30", args))
      << error_;
  EXPECT_EQ(args.rom_path, "/abs/game.gba");
  EXPECT_EQ(args.view_width, 300);  // the last line has no line end
}

TEST_F(GameConfigFile, RegionIsReportedOnlyWhenAsked) {
  Args args;
  std::string region = "unset";
  ASSERT_TRUE(apply("[game]\ndefault_region = usa\n", args, &region));
  EXPECT_EQ(region, "usa");
  // Without a place to put it, the region is dropped and the key still counts as valid. The
  // overlay step needs this, because an overlay may hold the key too.
  ASSERT_TRUE(apply("[game]\ndefault_region = usa\n", args, nullptr));
}

// The order of the list is part of the result: files are applied from first to last, so the more
// specific name overrides the plain region file.
TEST(OverlayCandidates, FollowTheShortNameAndItsCompactForm) {
  using Paths = std::vector<fs::path>;
  const fs::path base = "/games/x";
  EXPECT_EQ(velantric::overlay_candidates(base, "usa", "my_game"),
            (Paths{"/games/x/config/usa.toml", "/games/x/config/my_game_usa.toml",
                   "/games/x/config/mygame_usa.toml"}));
  // "plain" has no underscore, so its compact form would be the same name. It is left out,
  // otherwise the same file would be applied twice.
  EXPECT_EQ(velantric::overlay_candidates(base, "usa", "plain"),
            (Paths{"/games/x/config/usa.toml", "/games/x/config/plain_usa.toml"}));
  EXPECT_EQ(velantric::overlay_candidates(base, "eur", ""), (Paths{"/games/x/config/eur.toml"}));
  // Without a region there is nothing to look for, even when the short name is known.
  EXPECT_TRUE(velantric::overlay_candidates(base, "", "my_game").empty());
}

// The ".." and "." parts are resolved in the text: "./a/./b/../c.gba" loses "b" together with its
// "..", leaving "a/c.gba" under the folder. An absolute value ignores the folder but is still
// normalised, as "/a/../b" shows.
TEST(ResolveConfigPath, JoinsRelativeValuesAndNormalises) {
  struct Case {
    const char* folder;
    const char* value;
    const char* expected;
  };
  const Case cases[] = {
      {"/games/x", "rom.gba", "/games/x/rom.gba"},
      {"/games/x", "../y/rom.gba", "/games/y/rom.gba"},
      {"/games/x", "./a/./b/../c.gba", "/games/x/a/c.gba"},
      {"/games/x", "/elsewhere/rom.gba", "/elsewhere/rom.gba"},
      {"/games/x", "/a/../b", "/b"},
      {"/games/x/config", "../shared.sav", "/games/x/shared.sav"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(velantric::resolve_config_path(c.folder, c.value), c.expected) << c.value;
  }
}

// The configuration step: main file, overlays and what is not there.
class ConfigStep : public sessioncfg_test::ScratchDirTest {};

TEST_F(ConfigStep, OverlaysApplyInOrderAndCannotChainFurther) {
  write("game.toml",
        "[game]\nshort_name = my_game\ndefault_region = usa\n"
        "[video]\nscreen = main\nwidescreen = 10\n[audio]\nshadow = true\n");
  // This overlay names another region on purpose. If that were followed, config/jpn.toml would be
  // read as well and could set the screen to "jpn".
  write("config/usa.toml",
        "[video]\nscreen = usa\nview_width = 300\n"
        "[game]\ndefault_region = jpn\n[rom]\npath = region.gba\n");
  write("config/my_game_usa.toml", "[video]\nscreen = my_game_usa\n");
  write("config/mygame_usa.toml", "[video]\nsharp_filter = true\n");
  write("config/jpn.toml", "[video]\nscreen = jpn\n");

  Args args;
  std::string error;
  ASSERT_EQ(velantric::apply_game_config(args, false, &error), ConfigFileStatus::kApplied) << error;
  // The screen goes from "main" to "usa" to "my_game_usa". The compact file is applied last but
  // does not mention the key, so the earlier value stands.
  EXPECT_EQ(args.screen, "my_game_usa");
  // The main file's widescreen = 10 gave 240 + 2 * 10 = 260, and the region overlay's width
  // replaced it.
  EXPECT_EQ(args.view_width, 300);
  EXPECT_TRUE(args.sharp_filter);
  EXPECT_TRUE(args.audio_shadow);
  // Paths in an overlay are taken from the overlay's own folder.
  EXPECT_EQ(args.rom_path, (dir_ / "config" / "region.gba").string());
}

TEST_F(ConfigStep, ShortNameWithoutUnderscoreHasTwoCandidates) {
  write("game.toml", "[game]\nshort_name = plain\ndefault_region = eur\n");
  // The first candidate, config/eur.toml, is not written here. A missing overlay is skipped
  // without an error and the next one is still tried.
  write("config/plain_eur.toml", "[video]\nscreen = plain_eur\n");
  // Would only be read as a compact form, which "plain" does not have.
  write("config/plaineur.toml", "[video]\nscreen = wrong\n");
  Args args;
  std::string error;
  ASSERT_EQ(velantric::apply_game_config(args, false, &error), ConfigFileStatus::kApplied);
  EXPECT_EQ(args.screen, "plain_eur");
}

TEST_F(ConfigStep, BadOverlayStopsTheRemainingOnes) {
  write("game.toml", "[game]\nshort_name = my_game\ndefault_region = usa\n");
  // The blank and the unit make the size invalid. The path is kept because the message must name
  // the overlay at fault and not the main file.
  const fs::path bad = write("config/usa.toml", "[save]\nsize = 12 KB\n");
  write("config/my_game_usa.toml", "[video]\nscreen = never\n");
  Args args;
  std::string error;
  EXPECT_EQ(velantric::apply_game_config(args, false, &error), ConfigFileStatus::kFailed);
  EXPECT_EQ(error, "invalid [save].size value in " + bad.string());
  // The screen is still empty, so the next candidate was not applied after the failure.
  EXPECT_EQ(args.screen, "");
}

TEST_F(ConfigStep, MissingFilesAndEmptyPath) {
  struct Case {
    std::string config_path;
    bool named;
    ConfigFileStatus status;
  };
  // The flag says whether the user named the file. A missing default is normal and gives kNoFile,
  // a missing named one is reported apart, and an empty path means no file even with the flag set.
  const Case cases[] = {
      {"game.toml", false, ConfigFileStatus::kNoFile},
      {"game.toml", true, ConfigFileStatus::kMissingNamed},
      {"other.toml", true, ConfigFileStatus::kMissingNamed},
      {"", true, ConfigFileStatus::kNoFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config_path);
    Args args;
    args.config_path = c.config_path;
    std::string error;
    EXPECT_EQ(velantric::apply_game_config(args, c.named, &error), c.status);
    // The error text stays empty even for kMissingNamed, so a caller has to go by the status and
    // word that message itself.
    EXPECT_EQ(error, "");
  }
}

TEST_F(ConfigStep, RelativePathIsTakenFromTheCurrentDirectory) {
  write("sub/my.toml", "[rom]\npath = r.gba\n[game]\ndefault_region = usa\n");
  // Overlays are looked up in the config folder beside the main file, here sub/config, and not in
  // one under the current directory.
  write("sub/config/usa.toml", "[video]\nscreen = sub_usa\n");
  Args args;
  args.config_path = "sub/./my.toml";
  std::string error;
  ASSERT_EQ(velantric::apply_game_config(args, true, &error), ConfigFileStatus::kApplied) << error;
  // The "./" from the given path is gone, so the folder is made absolute and normalised before the
  // file's relative paths are joined to it.
  EXPECT_EQ(args.rom_path, (dir_ / "sub" / "r.gba").string());
  EXPECT_EQ(args.screen, "sub_usa");
}

TEST_F(ConfigStep, UnreadableFileEndsTheSession) {
  if (geteuid() == 0) GTEST_SKIP() << "file permissions do not bind the superuser";
  const fs::path path = write("game.toml", "[video]\nscreen = x\n");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  Args args;
  std::string error;
  // The file was not named by the user, yet the result is kFailed and not kNoFile. A file that
  // exists but cannot be read must not pass for a missing one, or its settings would be lost
  // without a word.
  EXPECT_EQ(velantric::apply_game_config(args, false, &error), ConfigFileStatus::kFailed);
  EXPECT_EQ(error, "could not open config " + path.string());
}

}  // namespace
