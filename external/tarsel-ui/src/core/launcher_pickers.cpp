// The launcher's desktop dialogs (see launcher_pickers.h).
#include "core/launcher_pickers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/launcher_profiles.h"

namespace {

// Kept as a bare pointer, not a copy, so the host's table must stay alive for as long as a picker
// may run. Each entry is checked for null before use, so a host may fill only part of the table.
const LauncherDialogs* g_dialogs = nullptr;

constexpr int kNoDialog = -2;

// The text from the last "." after the last separator, or "" without one.
std::string extension_of(const char* path) {
  // Cutting at the last separator first keeps a dot in a folder name from counting:
  // "/roms.v2/game" gives "" and not ".v2/game".
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  const char* dot = std::strrchr(name, '.');
  return dot != nullptr ? dot : "";
}

bool usable(const char* buf, size_t size) {
  return buf != nullptr && size > 0;
}

}  // namespace

void launcher_set_dialogs(const LauncherDialogs* dialogs) {
  g_dialogs = dialogs;
}

// Compares only the last extension: "*.cue" accepts "/d/Game.CUE" because ".cue" and ".CUE" match
// without case, while a pattern such as "*.tar.gz" can never match, the file's side being just
// ".gz". A name without an extension passes only through "*" or "*.*". An empty list accepts
// nothing, so callers that mean "no filter" must test the count first.
bool launcher_file_pattern_accepts(const char* const* patterns, int count, const char* path) {
  if (patterns == nullptr || path == nullptr) return false;
  const std::string ext = extension_of(path);
  for (int i = 0; i < count; ++i) {
    const char* p = patterns[i];
    if (p == nullptr) continue;
    if (std::strcmp(p, "*") == 0 || std::strcmp(p, "*.*") == 0) return true;
    if (p[0] == '*' && p[1] == '.' && p[2] != '\0' && !ext.empty() &&
        qzv_streq_ci(p + 1, ext.c_str()))
      return true;
  }
  return false;
}

extern "C" {

bool launcher_native_file_picker_available(void) {
  return g_dialogs != nullptr && g_dialogs->available != nullptr && g_dialogs->available();
}

int launcher_try_pick_file(const char* title, const char* const* patterns, int count,
                           const char* description, char* buf, size_t size) {
  // Tested before the first write, since the next line already stores into the buffer. From there
  // on, every result other than 1 leaves an empty string behind.
  if (!usable(buf, size)) return -1;
  buf[0] = '\0';
  if (g_dialogs == nullptr || g_dialogs->open_file == nullptr) return kNoDialog;
  const char* shown = title != nullptr ? title : "Select file";
  // A count below 1 becomes null and 0, so the host sees one single form of "no filter".
  const int picked = g_dialogs->open_file(shown, count >= 1 ? patterns : nullptr,
                                          count >= 1 ? count : 0, description, buf, size);
  // A 1 with an empty path counts as cancelled, and any unexpected code is folded into 0. Only -2
  // is passed on, because it alone tells the caller to use the built-in browser.
  if (picked != 1 || buf[0] == '\0') {
    buf[0] = '\0';
    return picked == kNoDialog ? kNoDialog : 0;
  }
  // The choice is checked again here because a dialog's filter need not bind what the player picks
  // or types.
  if (count < 1 || launcher_file_pattern_accepts(patterns, count, buf)) return 1;
  if (g_dialogs->warning != nullptr)
    g_dialogs->warning(
        title != nullptr && title[0] != '\0' ? title : "Select file",
        "That file type is not allowed for this picker.\nPlease choose a file matching the "
        "filter (for PlayStation discs, select the .cue sheet).");
  // A refused file answers 0 like a cancel and not -2, so the refusal does not open the built-in
  // browser as a second dialog.
  buf[0] = '\0';
  return 0;
}

// Folds -2, -1 and 0 into false. A caller that must tell "cancelled" from "no dialog" needs the
// try-function.
bool launcher_pick_file(const char* title, const char* const* patterns, int count,
                        const char* description, char* buf, size_t size) {
  return launcher_try_pick_file(title, patterns, count, description, buf, size) == 1;
}

bool launcher_pick_rom(char* buf, size_t size) {
  return launcher_pick_file("Select game file", nullptr, 0, nullptr, buf, size);
}

int launcher_try_pick_folder(const char* title, char* buf, size_t size) {
  if (!usable(buf, size)) return -1;
  buf[0] = '\0';
  if (g_dialogs == nullptr || g_dialogs->select_folder == nullptr) return kNoDialog;
  const int picked =
      g_dialogs->select_folder(title != nullptr ? title : "Select folder", buf, size);
  if (picked == 1 && buf[0] != '\0') return 1;
  buf[0] = '\0';
  return picked == kNoDialog ? kNoDialog : 0;
}

bool launcher_pick_folder(const char* title, char* buf, size_t size) {
  return launcher_try_pick_folder(title, buf, size) == 1;
}

int launcher_try_pick_save_file(const char* title, const char* const* patterns, int count,
                                const char* description, char* buf, size_t size) {
  if (!usable(buf, size)) return -1;
  buf[0] = '\0';
  if (g_dialogs == nullptr || g_dialogs->save_file == nullptr) return kNoDialog;
  // Unlike opening, the chosen name is not checked against the patterns, so the caller may get a
  // path with another extension or none.
  const int picked =
      g_dialogs->save_file(title != nullptr ? title : "Save file", count >= 1 ? patterns : nullptr,
                           count >= 1 ? count : 0, description, buf, size);
  if (picked == 1 && buf[0] != '\0') return 1;
  buf[0] = '\0';
  return picked == kNoDialog ? kNoDialog : 0;
}

bool launcher_pick_save_file(const char* title, const char* const* patterns, int count,
                             const char* description, char* buf, size_t size) {
  return launcher_try_pick_save_file(title, patterns, count, description, buf, size) == 1;
}

bool launcher_file_picker_selftest(void) {
  const char* v = std::getenv("TARSEL_UI_PICKER_SELFTEST");
  // Only the exact texts "0" and "false" switch the test off; "FALSE" or "no" would still run it
  // and open a real dialog.
  if (v == nullptr || v[0] == '\0' || std::strcmp(v, "0") == 0 || std::strcmp(v, "false") == 0)
    return false;
  std::fprintf(stderr, "[picker-selftest] native_available=%d\n",
               launcher_native_file_picker_available() ? 1 : 0);
  char path[1024];
  const int picked =
      launcher_try_pick_file("Select game file", nullptr, 0, nullptr, path, sizeof path);
  std::fprintf(stderr, "[picker-selftest] result=%d path=[%s]\n", picked == 1 ? 1 : 0,
               picked == 1 ? path : "");
  std::fprintf(stderr, "[picker-selftest] builtin_fallback=%s\n",
               picked == kNoDialog ? "yes" : "no");
  std::fflush(stderr);
  return true;
}

}  // extern "C"
