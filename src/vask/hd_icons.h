// High-definition icon packs: at a higher internal resolution, groups of
// the game's 8 x 8 background tiles (icons, portraits, interface pieces)
// are drawn from high-resolution images. A pack is a folder of PNG images
// with a manifest.txt that gives, per image, the console tile data it
// replaces; packs live in mods/packages/vask.pc/<any>/hd/<pack>/ beside the
// program. The feature "hd-icons" loads every pack into the machine's
// high-definition tile registry and asks for the internal resolution of its
// option "resolution" (default 4). The unit also holds the game's policy
// for affine layers at high resolution, which opts the game in to internal
// resolutions above 1 at all.
#pragma once

#include <filesystem>
#include <vector>

#include "gba/high_resolution_frame.h"
#include "session/run_options.h"

namespace vask {

// Registers the activation plugin "vask.pc.hd-icons" and the reset
// callback, and sets the affine-layer policy of `options`.
void hdIconsRegister(velantric::RunOptions& options);

// Affine layers 2 and 3 are never drawn at the high resolution.
bool noAffineLayers(int layer, int line);

// The feature's activation (packs beside the running program) and reset.
void hdIconsActivated();
void hdIconsReset();
// The activation with the packs beside `programFolder`.
void hdIconsActivateIn(const std::filesystem::path& programFolder);

// Appends the images of the pack in `folder`; bad manifest lines (an image
// name outside the pack folder among them) and unreadable images are
// reported on standard error and skipped.
void loadPack(const std::filesystem::path& folder, std::vector<gba::HdTileImage>& images);

}  // namespace vask
