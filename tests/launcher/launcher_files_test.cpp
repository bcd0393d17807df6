// The launcher's INI key writer and its table-driven settings sections.
#include <sys/stat.h>

#include <cstring>

#include "core/files/launcher_file_checks.h"
#include "core/launcher_ini.h"
#include "core/launcher_moderation.h"
#include "core/launcher_settings.h"
#include "core/model/launcher_game_file.h"
#include "core/model/launcher_rom_patch.h"
#include "launcher_test_util.h"
#include "session/launcher_seam.h"

namespace {

class launcher_ini_write : public LauncherFolder {};

TEST_F(launcher_ini_write, Cases) {
  // One row is one file: the writer runs once on "before", and the whole result must equal
  // "after". The name also serves as the file name, so it must be unique and hold no slash.
  struct Case {
    const char* name;
    const char* before;  // null: no file
    const char* section;
    const char* key;
    const char* value;
    const char* after;
  };
  // The rows fix the exact layout. In the second, "x = 1" has no line end, so the writer must
  // finish that line and add an empty one before the new section. In the third, the header keeps
  // its own spelling, while the key line is rewritten in the caller's spelling and without its
  // indent.
  const Case cases[] = {
      {"no file", nullptr, "KeyMap", "fullscreen", "F11", "[KeyMap]\nfullscreen = F11\n"},
      {"text last line gets an empty line", "[Other]\nx = 1", "KeyMap", "pause", "P",
       "[Other]\nx = 1\n\n[KeyMap]\npause = P\n"},
      {"replaced in place, any case", "[keymap]\n  fullscreen=x\nnext = 2\n", "KeyMap",
       "fullscreen", "F11", "[keymap]\nfullscreen = F11\nnext = 2\n"},
      {"commented key only without an active one", "[KeyMap]\n# pause = A\npause = B\n", "KeyMap",
       "pause", "C", "[KeyMap]\n# pause = A\npause = C\n"},
      {"commented key activated", "[KeyMap]\n#  pause = A\nother = 1\n", "KeyMap", "pause", "C",
       "[KeyMap]\npause = C\nother = 1\n"},
      {"prefix is not the key", "[S]\nNameCustom = a\n\n[T]\n", "S", "Name", "b",
       "[S]\nNameCustom = a\nName = b\n\n[T]\n"},
      {"CRLF rewritten as LF", "[S]\r\na = 1\r\n", "S", "b", "2", "[S]\na = 1\nb = 2\n"},
      {"blank body gets the line first", "[S]\n\n\n[T]\n", "S", "k", "v", "[S]\nk = v\n\n\n[T]\n"},
  };
  for (const Case& c : cases) {
    const std::string file = path(std::string("work/") + c.name + ".ini");
    if (c.before != nullptr) write(std::string("work/") + c.name + ".ini", c.before);
    launcher_ini_kv_write(file.c_str(), c.section, c.key, c.value);
    EXPECT_EQ(read(std::string("work/") + c.name + ".ini"), c.after) << c.name;
  }
  // Checked once after the loop, so it covers the leftovers of all the rows.
  EXPECT_EQ(temporaries_in(path("work")), 0);
}

TEST_F(launcher_ini_write, RefusesLineBreaksAndLeavesTheFileOnFailure) {
  const std::string before = "[KeyMap]\npause = P\n";
  const std::string file = write("work/config.ini", before);
  // Written as given, this value would end its own line and start a [Launcher] section with a
  // scale of 8. The next two calls try the same through a carriage return in the key and a line
  // feed in the section name.
  launcher_ini_kv_write(file.c_str(), "KeyMap", "pause", "Q\n[Launcher]\nscale = 8");
  launcher_ini_kv_write(file.c_str(), "KeyMap", "pa\rse", "Q");
  launcher_ini_kv_write(file.c_str(), "Key\nMap", "pause", "Q");
  EXPECT_EQ(read("work/config.ini"), before);

  std::filesystem::create_directories(path("ro"));
  // The file has to be in place before its folder is locked.
  const std::string locked = write("ro/config.ini", before);
  std::string said;
  {
    // The guard lives only in this block, so the checks after it run once it is gone.
    UnwritableFolder ro(path("ro"));
    // The skip leaves the test before the capture starts, so no capture of stderr is left open.
    if (!ro.ok()) GTEST_SKIP() << "cannot make a folder unwritable here";
    testing::internal::CaptureStderr();
    launcher_ini_kv_write(locked.c_str(), "KeyMap", "pause", "Q");
    said = testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(read("ro/config.ini"), before);
  EXPECT_EQ(temporaries_in(path("ro")), 0);
  EXPECT_NE(said.find(locked), std::string::npos) << said;
}

class launcher_settings_file : public LauncherFolder {
 protected:
  TarselLauncherCHostConfig snes() {
    TarselLauncherCHostConfig host{};
    host.console_title = "SUPER NINTENDO";
    host.vsync_offered = 1;
    host.shader_offered = 1;
    // Kept in a member because the returned config points into it; a local string would be gone
    // when this function returns.
    config_ = path("work/config.ini");
    host.config_path = config_.c_str();
    return host;
  }
  std::string config_;
};

TEST_F(launcher_settings_file, ReadsTheTableRows) {
  // Too long for the setting: the expected result is an empty path, not one cut short that would
  // name some other file.
  const std::string long_shader(512, 's');
  write("work/config.ini",
        "[graphics]\n"
        "windowscale = 9\n"
        "fullscreen = 2\n"
        "OutputMethod = sdl-software\n"
        "VSync = adaptive # c\n"
        "Shader = " + long_shader + "\n"
        "LinearFiltering = TRUE\n"
        "[Sound]\n"
        "Volume = 55x\n"
        "AudioFreq = 48000 ; rate\n"
        "[Controller]\n"
        "GuidP2 = 03000000abcdef\n"
        "[Rewind]\n"
        "Depth = 300\n");
  TarselLauncherCHostConfig host = snes();
  TarselLauncherCSettings s{};
  // Values other than zero show that a refused line keeps what was there, rather than resetting
  // it.
  s.window_scale = 3;
  s.volume = 80;
  launcher_settings_load(&s, &host);
  EXPECT_EQ(s.window_scale, 3);  // 9 is out of range
  EXPECT_EQ(s.fullscreen, 2);
  EXPECT_EQ(s.output_method, 1);
  // The word stands for 3, and the text from the # on is not part of the value.
  EXPECT_EQ(s.vsync, 3);
  EXPECT_STREQ(s.shader_path, "");
  EXPECT_EQ(s.linear_filter, 1);
  // "55x" is refused as a whole; its leading 55 is not used.
  EXPECT_EQ(s.volume, 80);
  EXPECT_EQ(s.audio_rate, 48000);
  // Players count from 1 in the file and from 0 in the array, so GuidP2 lands at index 1.
  EXPECT_STREQ(s.pad_guid[1], "03000000abcdef");
  EXPECT_EQ(s.rewind_depth, 0);  // rewind not offered

  // The same file is read for a console that these settings do not support. Its "fullscreen = 2"
  // was taken above, so the 0 below shows that the console decides.
  TarselLauncherCHostConfig gba{};
  gba.console_title = "GAME BOY ADVANCE";
  gba.config_path = config_.c_str();
  TarselLauncherCSettings untouched{};
  launcher_settings_load(&untouched, &gba);
  EXPECT_EQ(untouched.fullscreen, 0);
  EXPECT_FALSE(launcher_settings_supported(&gba));
  EXPECT_FALSE(launcher_settings_supported(nullptr));
}

TEST_F(launcher_settings_file, WritesOnlyWhatChanged) {
  const std::string before = "[Graphics]\nWindowScale = 2\n# keep me\n";
  write("work/config.ini", before);
  TarselLauncherCHostConfig host = snes();
  TarselLauncherCSettings snapshot{};
  snapshot.window_scale = 2;
  // Saving compares the current settings with this snapshot. While both are equal the file must
  // stay the same byte for byte.
  TarselLauncherCSettings current = snapshot;
  launcher_settings_save(&current, &snapshot, &host);
  EXPECT_EQ(read("work/config.ini"), before);

  current.window_scale = 4;
  current.vsync = 2;
  current.output_method = 2;
  current.input_source[0] = 2;
  current.audio_rate = 100;                         // out of range: not written
  // Without a terminator the field is no valid string, so the save must leave the key out.
  std::memset(current.shader_path, 'x', sizeof current.shader_path);  // unterminated
  launcher_settings_save(&current, &snapshot, &host);
  const std::string after = read("work/config.ini");
  EXPECT_NE(after.find("WindowScale = 4\n# keep me\n"), std::string::npos) << after;
  // The file does not always hold the number of the setting: a vsync of 2 is written as 0.
  EXPECT_NE(after.find("VSync = 0\n"), std::string::npos) << after;
  EXPECT_NE(after.find("OutputMethod = OpenGL\n"), std::string::npos) << after;
  EXPECT_NE(after.find("[Controller]\nSourceP1 = 2\n"), std::string::npos) << after;
  // One changed setting writes two keys: source 2 for the first player also switches on the
  // matching gamepad entry in another section.
  EXPECT_NE(after.find("[GamepadMap]\nEnableGamepad1 = true\n"), std::string::npos) << after;
  EXPECT_EQ(after.find("AudioFreq"), std::string::npos);
  EXPECT_EQ(after.find("Shader"), std::string::npos);
}

}  // namespace

namespace {

// Mutated copies of a valid config.ini: every reader keeps its values in
// their ranges, and the key writer always leaves the key it wrote readable
// while keeping the other lines.
TEST_F(launcher_settings_file, SeededMutationsStayInRange) {
  // The text serves both readers used below: the settings loader takes the first three sections,
  // the seam's loader the keys under [Launcher].
  const std::string valid =
      "[Graphics]\nWindowScale = 3\nFullscreen = 1\nVSync = adaptive\nShader = a.glsl\n"
      "[Sound]\nVolume = 70\nAudioFreq = 44100\n[Controller]\nSourceP1 = 2\nGuidP1 = abc\n"
      "[Launcher]\nscale = 4\nvolume = 50\nscreen = unlit\ngyro_sensitivity = 2\n";
  // A fixed seed makes each run produce the same texts, so a failure can be repeated. Unsigned
  // arithmetic wraps by definition, and the shift drops the low bits, which repeat soonest in such
  // a generator. The first call yields 13884438, and that % 8 is 6, so the first round makes 7
  // edits.
  uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  const char alphabet[] = "[]=#;\r\n\t 0123456789-+.aZ\x01\xff";
  TarselLauncherCHostConfig host = snes();
  for (int round = 0; round < 400; ++round) {
    std::string text = valid;
    const int edits = 1 + static_cast<int>(next() % 8);
    for (int e = 0; e < edits; ++e) {
      // The position may equal the length: an insertion then appends, while erasing and
      // overwriting are skipped by their own checks.
      const size_t at = next() % (text.size() + 1);
      switch (next() % 3) {
        // The - 1 leaves the literal's terminating zero out of the choice.
        case 0: text.insert(at, 1, alphabet[next() % (sizeof alphabet - 1)]); break;
        case 1: if (at < text.size()) text.erase(at, 1 + next() % 6); break;
        default: if (at < text.size()) text[at] = alphabet[next() % (sizeof alphabet - 1)]; break;
      }
    }
    write("work/config.ini", text);
    TarselLauncherCSettings s{};
    launcher_settings_load(&s, &host);
    // The struct starts zeroed, so 0 means that no valid scale was read; anything else must lie in
    // 1..8.
    EXPECT_TRUE(s.window_scale == 0 || (s.window_scale >= 1 && s.window_scale <= 8)) << text;
    EXPECT_TRUE(s.volume >= 0 && s.volume <= 100) << text;
    EXPECT_TRUE(s.vsync >= 0 && s.vsync <= 3) << text;
    EXPECT_TRUE(memchr(s.shader_path, '\0', sizeof s.shader_path) != nullptr);

    velantric_seam::SeamConfig c;
    velantric_seam::seam_config_load(path("work/config.ini"), &c);
    // No zero is allowed for the scale here, unlike above: a refused value must still leave one in
    // range.
    EXPECT_TRUE(c.scale >= 1 && c.scale <= 8 && c.volume >= 0 && c.volume <= 100 &&
                c.screen >= 0 && c.screen <= 4 && c.gyro_sensitivity >= 0.25f &&
                c.gyro_sensitivity <= 4.0f)
        << text;

    // config_ was set by snes() and names the file written in this round.
    launcher_ini_kv_write(config_.c_str(), "KeyMap", "pause", "P");
    const std::string after = read("work/config.ini");
    EXPECT_NE(after.find("pause = P\n"), std::string::npos) << text;
  }
}

// The launcher's readers open a FIFO, a device or a folder given in place of
// one of their files without blocking, and refuse it.
class launcher_readers : public LauncherFolder {};

TEST_F(launcher_readers, RefuseWhatIsNotARegularFileWithoutBlocking) {
  std::filesystem::create_directories(path("work/folder"));
  const std::string fifo = path("work/pipe");
  // Nothing ever writes to this pipe, so an ordinary blocking open for reading would hang the
  // test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // /dev/zero opens at once but never ends, so reading it to its end would not finish either.
  for (const std::string& odd : {fifo, std::string("/dev/zero"), path("work/folder")}) {
    SCOPED_TRACE(odd);
    EXPECT_FALSE(lm_file_opens(odd.c_str()));
    std::vector<std::string> lines;
    bool unreadable = false;
    EXPECT_FALSE(launcher_read_lines(odd, &lines, &unreadable));
    // The flag tells a path that is there but refused from other reasons for a false result.
    EXPECT_TRUE(unreadable);
    uint8_t* bytes = nullptr;
    size_t length = 0;
    EXPECT_FALSE(lm_read_whole_file(odd.c_str(), &bytes, &length));

    TarselLauncherCHostConfig host{};
    host.console_title = "SUPER NINTENDO";
    host.config_path = odd.c_str();
    TarselLauncherCSettings settings{};
    settings.volume = 80;
    testing::internal::CaptureStderr();
    launcher_settings_load(&settings, &host);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(odd), std::string::npos);
    EXPECT_EQ(settings.volume, 80);
  }
  // The moderation loader is given a folder, so the pipe has to carry the file name it looks for
  // there.
  ASSERT_EQ(::mkfifo(path("work/moderation.ini").c_str(), 0644), 0);
  testing::internal::CaptureStderr();
  tarsel_moderation_load(path("work").c_str());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("moderation: cannot read"),
            std::string::npos);
  EXPECT_EQ(tarsel_moderation_count(), 0);
}

}  // namespace
