// The launcher settings hand-off: what the pre-boot step uses to carry the
// player's launcher choices between the [Launcher] and [Solar] sections of
// config.ini, the launcher's settings record and the session's command line,
// plus the one-line path files (rom.cfg, bios.cfg), a path look-up in a game
// configuration file and the launcher's BIOS check.
//
// [Launcher] and [Solar] are written only here; the window also reads the
// assist keys of [Launcher]. Unreadable files give the defaults; a file that
// exists but cannot be opened, and a failed rewrite, print one line naming
// the file and the reason. Rewrites are atomic: the old file stays whole
// when one fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/tarsel_launcher_c.h"

namespace velantric {
struct RunOptions;
}

namespace velantric_seam {

// The [Launcher] section, one field per key.
struct SeamConfig {
  int32_t scale = 3;
  int32_t fullscreen = 0;
  int32_t linear_filter = 0;
  int32_t sharp_filter = -1;
  int32_t affine_filter = -1;
  int32_t screen = 0;
  int32_t volume = 100;
  int32_t skip_launcher = 0;
  int32_t widescreen = 0;
  int32_t aspect_index = 0;
  int32_t adaptive_view = 0;
  int32_t netplay_view = 0;
  float gyro_sensitivity = 1.0f;
  int32_t assist_tools = -1;
  int32_t assist_fast_forward_multiplier = 0;
  int32_t assist_rewind_key = 30;
  int32_t assist_fast_key = 31;
  int32_t assist_rewind_pad = 109;
  int32_t assist_fast_pad = 111;
  int32_t rom_patch_enabled = 0;
  int32_t edition_enabled = 0;
  std::string rom_patch_path;
};

// The [Solar] section (the cartridge's light sensor).
struct SeamSolar {
  std::string zip;
  std::string country = "us";
  int32_t source = 0;  // 1 manual, 0 live
  int32_t manual_step = 0;
  int32_t full_sun = 900;
};

// Colour-profile tokens in index order.
extern const char* const kScreenTokens[5];

// The program's own folder, absolute (velantric::program_folder of args[0]):
// where config.ini, rom.cfg and bios.cfg live, never the current folder.
std::string exe_dir(const std::vector<std::string>& args);
void seam_config_load(const std::string& path, SeamConfig* config);
void seam_config_save(const std::string& path, const SeamConfig& config);
void seam_solar_load(const std::string& path, SeamSolar* solar);
void seam_solar_save(const std::string& path, const SeamSolar& solar);
void seam_append_setting_args(std::vector<std::string>& args, const SeamConfig& config,
                              const velantric::RunOptions& options);
std::string read_single_line(const std::string& path);
void write_single_line(const std::string& path, const std::string& text);
std::string toml_path_value(const std::string& toml_path, const std::string& section,
                            const std::string& key);
int32_t screen_token_to_index(const std::string& token);
// The launcher's BIOS check. An empty path is the open BIOS the build ships
// beside the programs when one is there (shipped_open_bios), else refused.
int32_t verify_retail_gba_bios(const char* bios_path, TarselLauncherCBiosVerify* out);
// The open BIOS in the program folder `folder` ("gba_bios.bin"), when its
// digest is that of the BIOS the program carries the translation of; else
// empty.
std::string shipped_open_bios(const std::string& folder);

// The settings record the launcher opens with: the zero-filled record with
// the [Launcher] choices, the fixed sound fields, both players on automatic
// input, the BIOS path found by the pre-boot step and, for a cartridge with a
// light sensor, the [Solar] choices.
void seam_fill_settings(const SeamConfig& config, const SeamSolar& solar,
                        const velantric::RunOptions& options, const std::string& bios_path,
                        TarselLauncherCSettings* settings);
// The records after Play, taken back from the launcher's settings; fields the
// launcher does not carry (such as the netplay view) keep their values.
void seam_take_settings(const TarselLauncherCSettings& settings,
                        const velantric::RunOptions& options, SeamConfig* config,
                        SeamSolar* solar);

// BIOS digests the check accepts besides the retail one (the image the
// program carries the translation of, when it is another); empty means none.
void seam_set_carried_bios_sha1(const std::string& sha1_hex);

}  // namespace velantric_seam
