// The launcher's outside files in hostile forms: IPS and IPS32 patches cut
// without their end marker, and settings files that begin with a UTF-8
// byte-order mark, both as the runtime's settings reader and the launcher's
// INI writer see them. Ends with seeded mutation passes over patches and
// INI files: a clear refusal or a sound result, never a crash.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../launcher/patch_builders.h"
#include "core/flow/launcher_life_cycle.h"
#include "core/launcher_ini.h"
#include "core/launcher_patches.h"
#include "core/launcher_settings.h"
#include "session/launcher_seam.h"

namespace {

namespace fs = std::filesystem;

struct Applied {
  bool ok = false;
  Bytes out;
};

Applied apply_patch(const Bytes& source, const Bytes& patch) {
  uint8_t* raw = nullptr;
  size_t length = 0;
  Applied a;
  a.ok = rom_patch_apply(source.data(), source.size(), patch.data(), patch.size(), &raw, &length);
  if (a.ok) a.out.assign(raw, raw + length);
  std::free(raw);
  return a;
}

TEST(HostilePatches, IpsWithoutItsEndMarkerIsRefused) {
  const Bytes src = bytes_of("abcdefgh");
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "IPS32" : "IPS");
    const IpsBuilder patch =
        std::move(IpsBuilder(wide).record(1, bytes_of("XY")).run(4, 2, '*'));
    EXPECT_EQ(apply_patch(src, patch.end()).out, bytes_of("aXYd**gh"));
    // Cut at every length short of the marker's end: never applied in part.
    const Bytes whole = patch.end();
    for (size_t length = 0; length < whole.size(); ++length) {
      SCOPED_TRACE(length);
      EXPECT_FALSE(apply_patch(src, Bytes(whole.begin(), whole.begin() + static_cast<long>(length))).ok);
    }
  }
}

// Seeded: 400 IPS and IPS32 patches with bytes changed, cut or
// repeated. A patch either applies within the output limit or is refused.
TEST(HostilePatches, MutatedPatchesAreAppliedWholeOrRefused) {
  const Bytes src = bytes_of("The quick brown fox jumps over the lazy dog");
  const Bytes seeds[] = {
      IpsBuilder().record(3, bytes_of("QUICK")).run(20, 4, '#').end(),
      IpsBuilder(true).record(0x10, bytes_of("fox")).run(0, 2, 0).end(),
  };
  std::mt19937 random(20261228);
  int applied = 0, refused = 0;
  for (int round = 0; round < 400; ++round) {
    Bytes patch = seeds[round % 2];
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits && !patch.empty(); ++e) {
      const size_t at = random() % patch.size();
      switch (random() % 3) {
        case 0: patch[at] = static_cast<uint8_t>(random()); break;
        case 1: patch.resize(at); break;
        default: patch.insert(patch.begin() + static_cast<long>(at), patch[at]); break;
      }
    }
    const Applied a = apply_patch(src, patch);
    if (!a.ok) {
      ++refused;
      continue;
    }
    ++applied;
    EXPECT_LE(a.out.size(), kRomPatchOutputLimit);
    // An applied IPS patch has its marker somewhere after the records.
    const std::string text(patch.begin(), patch.end());
    EXPECT_NE(text.find("EOF"), std::string::npos) << round;
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(applied, 0);
}

class HostileSettingsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("vask_hostile_ini_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  void write(const fs::path& path, const std::string& text) const {
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string read(const fs::path& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  fs::path dir;
};

TEST_F(HostileSettingsFiles, AByteOrderMarkIsNoPartOfTheFirstSection) {
  const fs::path ini = dir / "launcher.ini";
  const std::string marked = "\xEF\xBB\xBF[Launcher]\r\nscale = 4\r\nvolume = 35\r\n";
  write(ini, marked);
  velantric_seam::SeamConfig config;
  config.scale = 2;
  config.volume = 80;
  velantric_seam::seam_config_load(ini.string(), &config);
  EXPECT_EQ(config.scale, 4);
  EXPECT_EQ(config.volume, 35);
  // Saving (what PLAY does) rewrites the one section instead of adding one.
  velantric_seam::seam_config_save(ini.string(), config);
  EXPECT_EQ(count(read(ini), "[Launcher]"), 1u) << read(ini);
  EXPECT_NE(read(ini).find("scale = 4"), std::string::npos);

  // The launcher's INI writer finds the marked section too.
  write(ini, marked);
  launcher_ini_kv_write(ini.c_str(), "Launcher", "volume", "20");
  const std::string written = read(ini);
  EXPECT_EQ(count(written, "[Launcher]"), 1u) << written;
  EXPECT_NE(written.find("volume = 20"), std::string::npos) << written;
  EXPECT_EQ(written.find("volume = 35"), std::string::npos) << written;
  EXPECT_NE(written.find("scale = 4"), std::string::npos) << written;

  // The settings reader of a host with a settings file of its own, too.
  write(ini, "\xEF\xBB\xBF[Sound]\r\nVolume = 35\r\n");
  const std::string ini_path = ini.string();
  TarselLauncherCHostConfig host{};
  host.console_title = "SUPER NINTENDO";
  host.config_path = ini_path.c_str();
  TarselLauncherCSettings settings{};
  settings.volume = 80;
  launcher_settings_load(&settings, &host);
  EXPECT_EQ(settings.volume, 35);
}

// The launcher's own records in FIFOs' places: the window geometry and the
// netplay launch record are refused at once instead of hanging the launcher.
TEST_F(HostileSettingsFiles, LauncherRecordsThatAreFifosAreRefusedAtOnce) {
  const fs::path geometry = dir / "launcher-window.ini";
  ASSERT_EQ(::mkfifo(geometry.c_str(), 0644), 0);
  int width = 0, height = 0;
  launcher_geometry_read(geometry.string(), &width, &height);
  EXPECT_EQ(width, 1100);
  EXPECT_EQ(height, 880);

  const fs::path record = dir / "match.rec";
  ASSERT_EQ(::mkfifo(record.c_str(), 0644), 0);
  TarselLauncherCNetplayCallbacks table{};
  table.accept_launch_record = [](void*, const char*, char*, int) { return 1; };
  table.launch_record = [](void*, TarselLauncherCNetplayLaunch*) { return 1; };
  TarselLauncherCHostConfig host{};
  host.netplay = &table;
  TarselLauncherCSettings settings{};
  char out[64] = {0};
  testing::internal::CaptureStderr();
  EXPECT_NE(launcher_netplay_handoff(record.c_str(), &settings, &host, "/roms/game.gba", out,
                                     sizeof out),
            0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("cannot read the launch record " + record.string()), std::string::npos) << log;
  EXPECT_EQ(fs::symlink_status(record).type(), fs::file_type::fifo);
}

// Seeded: 300 INI files made from a marked one with bytes changed, cut or
// repeated, each read by the launcher and written back with one key. The
// key's section always ends up holding the new value, exactly once.
TEST_F(HostileSettingsFiles, MutatedIniFilesAreRewrittenSoundly) {
  const std::string seed =
      "\xEF\xBB\xBF; comment\r\n[Launcher]\r\nscale = 4\r\n\r\n[Keys]\nup = W\n[launcher]\nx=1\n";
  const std::string alphabet = "[]=;#\r\n \t\xEF\xBB\xBF" "aLuncher";
  std::mt19937 random(20261228);
  const fs::path ini = dir / "m.ini";
  for (int round = 0; round < 300; ++round) {
    std::string text = seed;
    const int edits = 1 + static_cast<int>(random() % 6);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const size_t at = random() % text.size();
      switch (random() % 3) {
        case 0: text[at] = alphabet[random() % alphabet.size()]; break;
        case 1: text.erase(at, 1 + random() % 4); break;
        default: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
      }
    }
    write(ini, text);
    launcher_ini_kv_write(ini.c_str(), "Launcher", "volume", "42");
    std::vector<std::string> lines;
    bool unreadable = false;
    ASSERT_TRUE(launcher_read_lines(ini.string(), &lines, &unreadable)) << round;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "volume = 42"), 1) << round << "\n" << text;
  }
}

}  // namespace
