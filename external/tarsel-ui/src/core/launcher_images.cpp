// Images and textures for the launcher (see launcher_images.h).
#include "core/launcher_images.h"

#include <SDL_opengl.h>
#include <stb_image.h>

#include <cstdlib>

namespace {

int distance(int a, int b) {
  return a > b ? a - b : b - a;
}

// Needs a current OpenGL context. When no texture name can be made, `t` is left untouched, so the
// 0 set by `load` reports the failure.
void upload(LauncherTexture* t, const unsigned char* rgba, int w, int h) {
  GLuint name = 0;
  glGenTextures(1, &name);
  if (name == 0) return;
  glBindTexture(GL_TEXTURE_2D, name);
  // This is context state and stays at 1 after the function returns.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // The default minifying filter expects mipmaps; with only level 0 uploaded, the texture would be
  // incomplete without this.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glBindTexture(GL_TEXTURE_2D, 0);
  t->name = name;
  t->width = w;
  t->height = h;
}

// Overwrites the record without deleting a texture it already names, so free that one first.
// Returns `t` even when loading fails; callers must check `name`, not the pointer.
LauncherTexture* load(LauncherTexture* t, const char* path, bool keyed, int tolerance) {
  if (t == nullptr) return nullptr;
  *t = LauncherTexture{};
  int w = 0, h = 0;
  unsigned char* rgba = launcher_image_load_rgba(path, &w, &h);
  if (rgba == nullptr) return t;
  if (keyed) launcher_apply_colour_key(rgba, w, h, tolerance);
  upload(t, rgba, w, h);
  // glTexImage2D has copied the pixels by now, so the buffer can go.
  launcher_image_free(rgba);
  return t;
}

}  // namespace

void launcher_apply_colour_key(unsigned char* rgba, int width, int height, int tolerance) {
  if (rgba == nullptr || width < 1 || height < 1) return;
  const int tol = tolerance < 1 ? 0 : tolerance;
  // Only alpha is changed below, and the first pixel always matches itself. With tolerance 8 and
  // key 255,0,255, the pixel 250,6,255 differs by 5, 6 and 0 and turns transparent; 246,0,255
  // differs by 9 and stays.
  const int kr = rgba[0], kg = rgba[1], kb = rgba[2];
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  for (size_t i = 0; i < count; ++i) {
    unsigned char* px = rgba + i * 4;
    if (distance(px[0], kr) <= tol && distance(px[1], kg) <= tol && distance(px[2], kb) <= tol)
      px[3] = 0;
  }
}

extern "C" {

unsigned char* launcher_image_load_rgba(const char* path, int* width, int* height) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  int w = 0, h = 0, channels = 0;
  // Asking for 4 channels makes the buffer width * height * 4 bytes whatever the file holds;
  // `channels` only receives the file's own count.
  unsigned char* pixels = stbi_load(path, &w, &h, &channels, 4);
  if (pixels == nullptr) return nullptr;
  if (w < 1 || h < 1) {
    stbi_image_free(pixels);
    return nullptr;
  }
  // The sizes are written only on success; on failure the caller's values stay as they were.
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return pixels;
}

void launcher_image_free(unsigned char* pixels) {
  if (pixels != nullptr) stbi_image_free(pixels);
}

LauncherTexture* launcher_texture_load(LauncherTexture* t, const char* path) {
  return load(t, path, false, 0);
}

LauncherTexture* launcher_texture_load_colorkey(LauncherTexture* t, const char* path,
                                                int tolerance) {
  return load(t, path, true, tolerance);
}

// Clearing the name makes a second call harmless; width and height keep their old values.
void launcher_texture_free(LauncherTexture* t) {
  if (t == nullptr || t->name == 0) return;
  const GLuint name = t->name;
  glDeleteTextures(1, &name);
  t->name = 0;
}

}  // extern "C"
