// The launcher's artwork textures, loaded by the main loop at the start of
// each launcher window and freed when it closes; a texture that failed to
// load has name 0 and the drawing code skips it.
#pragma once

#include "core/launcher_images.h"

extern LauncherTexture g_boxart;
extern LauncherTexture g_pad;
extern LauncherTexture g_pad_analog;
extern LauncherTexture g_pad_digital;
extern LauncherTexture g_brand;
extern LauncherTexture g_wordmark;
extern LauncherTexture g_cart[5];
extern LauncherTexture g_tpak;
extern LauncherTexture g_verdict_ok;
extern LauncherTexture g_verdict_warn;
extern LauncherTexture g_verdict_bad;
extern LauncherTexture g_verdict_none;
extern LauncherTexture g_memcard;
