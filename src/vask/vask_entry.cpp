#include "vask_entry.h"

#include "link/local_link_session.h"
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

int program_main(Edition edition, int argc, char** argv) {
  const velantric::RunOptions options = run_options_for(edition);
  // The game's co-op runs through the two-console session.
  velantric::install_local_link_session();
  return velantric::run_game(argc, argv, options);
}

}  // namespace vask
