// A program that opens the launcher window alone, for trying the launcher
// and for scripted screenshots (XZQ_SCRIPT, XZQ_SMOKE_FRAMES) without a
// game: the host named by --host is described the way the program's
// pre-boot step describes it, in a fresh temporary program folder, with a
// BIOS check that accepts every file and a mod provider with one package.
// Prints the launcher's result, the game path it answered and the main
// settings, one "key=value" per line, and removes the folder unless --keep.
//
//   launcher_test_host [--host gba] [--rom PATH] [--bios PATH] [--keep]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../launcher_mods/fake_mod_provider.h"
#include "core/model/launcher_model.h"
#include "core/tarsel_launcher_c.h"
#include "session/launcher_preboot.h"
#include "session/launcher_seam.h"
#include "session/run_options.h"
#include "ui/tarsel_launcher.h"

namespace {

struct Options {
  std::string host = "gba";
  std::string rom, bios;
  bool keep = false;
};

bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--host" && has_value) {
      o->host = argv[++i];
    } else if (arg == "--rom" && has_value) {
      o->rom = argv[++i];
    } else if (arg == "--bios" && has_value) {
      o->bios = argv[++i];
    } else if (arg == "--keep") {
      o->keep = true;
    } else {
      std::fprintf(stderr, "launcher_test_host: unknown argument \"%s\"\n", arg.c_str());
      return false;
    }
  }
  if (o->host != "gba") {
    std::fprintf(stderr, "launcher_test_host: unknown host \"%s\" (known: gba)\n", o->host.c_str());
    return false;
  }
  return true;
}

int accept_any_bios(const char*, TarselLauncherCBiosVerify* out) {
  std::memset(out, 0, sizeof *out);
  out->verified = 1;
  return 1;
}

fake_mods::Provider g_mods;
TarselLauncherCModProvider g_mod_table;
TarselLauncherCSettings g_settings;
char g_out[1024];
int g_result = -1;

// Stands in for the window call of the pre-boot step: the same host with
// the fakes in place, and what the launcher answered kept for printing.
int run_with_fakes(const char* title, TarselLauncherCSettings* settings,
                   const TarselLauncherCHostConfig* host, const char* program_dir,
                   const char* rom_path, char* out, size_t out_size) {
  TarselLauncherCHostConfig faked = *host;
  faked.bios_verify = accept_any_bios;
  faked.mod_provider = &g_mod_table;
  g_result =
      tarsel_launcher_run_window(title, settings, &faked, program_dir, rom_path, out, out_size);
  g_settings = *settings;
  std::snprintf(g_out, sizeof g_out, "%s", out);
  return g_result;
}

void print_result() {
  const TarselLauncherCSettings& s = g_settings;
  std::printf("result=%d\n", g_result);
  std::printf("out=%s\n", g_out);
  std::printf("bios_path=%s\n", s.bios_path);
  std::printf("skip_launcher=%d\n", s.skip_launcher);
  std::printf("window_scale=%d\n", s.window_scale);
  std::printf("fullscreen=%d\n", s.fullscreen);
  std::printf("linear_filter=%d\n", s.linear_filter);
  std::printf("audio_enabled=%d\n", s.audio_enabled);
  std::printf("volume=%d\n", s.volume);
  std::printf("input_source=%d\n", s.input_source[0]);
  std::printf("assist_tools=%d\n", s.assist_tools);
  std::printf("rom_patch_enabled=%d\n", s.rom_patch_enabled);
}

std::string make_program_folder() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::string pattern = (base / "launcher-host-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  // The launcher's own files are read and written there too, with the
  // assets beside this program linked in.
  std::error_code ec;
  const std::filesystem::path own = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec)
    std::filesystem::create_directory_symlink(own.parent_path() / "assets",
                                              std::filesystem::path(pattern) / "assets", ec);
  launcher_set_program_dir_for_tests(pattern.c_str());
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, &options)) return 2;
  const std::string folder = make_program_folder();
  if (folder.empty()) {
    std::perror("launcher_test_host: temporary folder");
    return 1;
  }
  g_mods.packages.push_back(fake_mods::package("test.pack", "Test pack"));
  g_mods.features.push_back(fake_mods::feature("test.pack", "feature", "Test feature"));
  g_mod_table = g_mods.table();

  // The pre-boot step reads and writes beside its program: here the
  // temporary folder.
  std::vector<std::string> args = {folder + "/launcher_test_host", "--launcher"};
  // The game and BIOS reach the launcher as the path files beside the
  // program.
  if (!options.rom.empty()) velantric_seam::write_single_line(folder + "/rom.cfg", options.rom);
  if (!options.bios.empty()) velantric_seam::write_single_line(folder + "/bios.cfg", options.bios);
  velantric::RunOptions run;
  run.title = "VASK";
  velantric::set_launcher_window_call(run_with_fakes);
  velantric_launcher_preboot(args, run);
  velantric::set_launcher_window_call(nullptr);
  print_result();
  std::printf("folder=%s\n", folder.c_str());
  if (!options.keep) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  return g_result < 0 ? 1 : 0;
}
