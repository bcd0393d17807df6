#include "vask_entry.h"

#include "link/local_link_session.h"
#include "session/launcher_preboot.h"
#include "session/run_game.h"

namespace vask {

namespace {
const char* digest_or_null(const char* text) {
  return text != nullptr && *text != '\0' ? text : nullptr;
}

// The game's affine-layer policy at a higher internal resolution: no affine
// layer is drawn from a cached high-resolution surface. Setting it opts the
// game in to internal resolutions of 2 and more.
bool no_affine_layer_surfaces(int /*bg*/, int /*line*/) {
  return false;
}
}  // namespace

velantric::RunOptions run_options_for(Edition edition) {
  velantric::RunOptions options;
  options.game_id = "vask";
  options.hd_affine_policy = &no_affine_layer_surfaces;
  if (edition == Edition::kExpanded) {
    options.title = "VASK Expanded";
    options.expected_rom_sha1 = digest_or_null(kExpandedRomSha1);
    options.expected_rom_crc32 = kExpandedRomCrc32;
  } else {
    options.title = "VASK";
    options.expected_rom_sha1 = digest_or_null(kBaseRomSha1);
    options.expected_rom_crc32 = kBaseRomCrc32;
    options.edition_label = "Expanded";
    options.edition_description = "The expanded edition of the game";
    options.edition_rom_sha1 = digest_or_null(kExpandedRomSha1);
  }
  return options;
}

int32_t vask_launcher_preboot(std::vector<std::string>& args,
                              const velantric::RunOptions& options) {
  return velantric_launcher_preboot(args, options);
}

int program_main(Edition edition, int argc, char** argv) {
  const velantric::RunOptions options = run_options_for(edition);
  // The game's co-op runs through the two-console session.
  velantric::install_local_link_session();
  std::vector<std::string> args(argv, argv + argc);
  if (vask_launcher_preboot(args, options) != 0) return 0;
  std::vector<char*> list;
  list.reserve(args.size() + 1);
  for (std::string& a : args) list.push_back(a.data());
  list.push_back(nullptr);
  return velantric::run_game(static_cast<int>(args.size()), list.data(), options);
}

}  // namespace vask
