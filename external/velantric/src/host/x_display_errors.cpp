#include "host/x_display_errors.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>

namespace velantric {
namespace {

// The leading fields of the X library's XErrorEvent, in its layout.
struct XErrorEventHead {
  int type;
  void* display;
  unsigned long resource_id;
  unsigned long serial;
  unsigned char error_code;
  unsigned char request_code;
  unsigned char minor_code;
};

using ErrorHandler = int (*)(void* display, XErrorEventHead* event);
using SetErrorHandler = ErrorHandler (*)(ErrorHandler handler);

std::atomic<bool> g_seen{false};
char g_text[160] = "";

// Runs on the thread that made the failed request: notes the first error
// and lets the X library go on (returning ends nothing).
int on_error(void* /*display*/, XErrorEventHead* event) {
  bool expected = false;
  if (g_seen.compare_exchange_strong(expected, true)) {
    std::snprintf(g_text, sizeof g_text,
                  "the X display refused a request (error %u, request %u.%u): the game window is "
                  "gone",
                  event != nullptr ? event->error_code : 0u,
                  event != nullptr ? event->request_code : 0u,
                  event != nullptr ? event->minor_code : 0u);
  }
  return 0;
}

}  // namespace

void watch_x_display_errors() {
  void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return;
  auto set = reinterpret_cast<SetErrorHandler>(dlsym(library, "XSetErrorHandler"));
  if (set != nullptr) set(&on_error);
  dlclose(library);  // SDL keeps its own reference
}

const char* x_display_error() {
  return g_seen.load() ? g_text : "";
}

}  // namespace velantric
