// Images for the launcher: decoded to 8-bit RGBA pixel buffers (the window
// icon) or uploaded as OpenGL textures (the launcher's artwork), optionally
// with the top-left pixel's colour made transparent. Loaders report failure
// only through a null buffer or a texture name of 0.
#pragma once

#include <cstdint>

struct LauncherTexture {
  uint32_t name;  // OpenGL texture name; 0 = none
  int32_t width;
  int32_t height;
};

extern "C" {
// Rows top to bottom, 4 bytes per pixel (R, G, B, A); null when the file
// cannot be decoded. Release with launcher_image_free.
unsigned char* launcher_image_load_rgba(const char* path, int* width, int* height);
void launcher_image_free(unsigned char* pixels);
LauncherTexture* launcher_texture_load(LauncherTexture* texture, const char* path);
LauncherTexture* launcher_texture_load_colorkey(LauncherTexture* texture, const char* path,
                                                int tolerance);
void launcher_texture_free(LauncherTexture* texture);
}

// Gives alpha 0 to every pixel whose red, green and blue each lie within
// `tolerance` (below 1 counts as 0) of the first pixel's.
void launcher_apply_colour_key(unsigned char* rgba, int width, int height, int tolerance);
