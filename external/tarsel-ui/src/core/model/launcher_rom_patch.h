// Applying the player's ROM patch into a cached copy: the player's file is
// never changed; Play builds the patched image once, under a name made of
// the two digests, checks it against the digest the host expects and hands
// the copy to the game as the effective game file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/model/launcher_model.h"

extern "C" {
void launcher_model_set_rom_patch(LauncherModel* model, const char* path);
void launcher_model_clear_rom_patch(LauncherModel* model);
void launcher_model_toggle_rom_patch(LauncherModel* model);
// 1 when Play may go on, 0 when preparing failed (the status says why).
int launcher_model_prepare_rom_patch(LauncherModel* model);
// Reads a whole file (at most the patch size limit) into a malloc buffer.
bool lm_read_whole_file(const char* path, uint8_t** out, size_t* out_length);
}

// The extension of `path`'s file name, with its dot; ".rom" without one or
// for one of 13 characters or more.
std::string lm_path_extension(const char* path);
