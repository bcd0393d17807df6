// The moderation list: reading and writing "moderation.ini" and the lookups
// and changes of the netplay pages.
#include "core/launcher_moderation.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "debug/file_replace.h"
#include "gba/regular_file.h"

namespace {

constexpr int kMaxEntries = 512;
// Both capacities include the terminator, so an id has at most 39 bytes and a label at most 63.
constexpr size_t kIdCapacity = 40;
constexpr size_t kLabelCapacity = 64;

struct ModerationEntry {
  char id[kIdCapacity];
  char label[kLabelCapacity];
  int32_t level;
};

ModerationEntry g_entries[kMaxEntries];
int32_t g_count = 0;
// Set by the first load, which also fills `g_path`; saving is refused before that.
bool g_loaded = false;
char g_path[1024];

constexpr const char* kHeader =
    "# Players you have chosen not to hear from, or not to meet.\n"
    "#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n"
    "# entry by taking a name.\n"
    "#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
    "#              pair you\n"
    "#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Cuts leading spaces/tabs and trailing spaces, tabs and line ends in place.
char* trim(char* s) {
  while (*s == ' ' || *s == '\t') ++s;
  // Trailing blanks are overwritten with NULs and the leading ones skipped, so the result points
  // into `s` and lives only as long as that buffer.
  size_t n = std::strlen(s);
  while (n > 0 && is_blank(s[n - 1])) s[--n] = '\0';
  return s;
}

void copy_cut(char* out, size_t capacity, const char* text) {
  std::snprintf(out, capacity, "%s", text);
}

// The scan goes in list order, so when a hand-edited file names an id twice, the first entry wins.
ModerationEntry* find(const char* id) {
  for (int i = 0; i < g_count; ++i)
    if (std::strcmp(g_entries[i].id, id) == 0) return &g_entries[i];
  return nullptr;
}

// Level of the section a header line selects: exact lower-case names only.
int section_level(const char* line) {
  // Any other spelling, such as "[Ignored]", gives 0, and read_file() then skips the lines below
  // it.
  if (std::strcmp(line, "[ignored]") == 0) return 1;
  if (std::strcmp(line, "[blocked]") == 0) return 2;
  return 0;
}

// One entry line of a known section; false once the list is full and
// reading must stop.
bool read_entry(char* line, int level) {
  // The cast is harmless because the empty literal is only read, by copy_cut() below.
  char* label = const_cast<char*>("");
  // The split is at the first "=", so a label may hold more of them: "abc = x=y" gives id "abc"
  // and label "x=y".
  if (char* eq = std::strchr(line, '=')) {
    *eq = '\0';
    label = trim(eq + 1);
  }
  const char* id = trim(line);
  // An empty or overlong id skips just this line; true tells the caller to read on.
  if (id[0] == '\0' || std::strlen(id) >= kIdCapacity) return true;
  if (g_count >= kMaxEntries) return false;
  ModerationEntry& e = g_entries[g_count++];
  copy_cut(e.id, sizeof e.id, id);
  copy_cut(e.label, sizeof e.label, label);
  e.level = level;
  return true;
}

void read_file(std::FILE* f) {
  char buffer[512];
  int level = 0;
  while (std::fgets(buffer, sizeof buffer, f) != nullptr) {
    char* line = trim(buffer);
    if (line[0] == '\0' || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      // Entries of an unknown section are not kept in memory, and a save rewrites the whole file,
      // so they are gone after the next change.
      level = section_level(line);
      continue;
    }
    if (level != 0 && !read_entry(line, level)) return;
  }
}

void append_section(std::string& out, int level, const char* name) {
  bool any = false;
  // A section without entries gets no header, so an empty list is saved as the comment block
  // alone.
  for (int i = 0; i < g_count; ++i) any = any || g_entries[i].level == level;
  if (!any) return;
  out += "\n[";
  out += name;
  out += "]\n";
  for (int i = 0; i < g_count; ++i) {
    if (g_entries[i].level != level) continue;
    out += g_entries[i].id;
    out += " = ";
    out += g_entries[i].label;
    out += '\n';
  }
}

// An id the loader would read back as itself: it must fit, hold no control
// byte or "=", and not read as a comment or a section header.
bool storable_id(const char* id) {
  const size_t n = std::strlen(id);
  if (n >= kIdCapacity || id[0] == '[' || id[0] == '#' || id[0] == ';') return false;
  for (size_t i = 0; i < n; ++i) {
    // Converted to unsigned first: with a signed char, the bytes of UTF-8 text from 0x80 up would
    // be negative and count as control bytes.
    const unsigned char c = static_cast<unsigned char>(id[i]);
    if (c < 0x20 || c == 0x7F || c == '=') return false;
  }
  return true;
}

// Labels are other players' chosen names: control bytes become spaces so a
// label can never start a line of its own in the file.
void store_label(char* out, const char* label) {
  copy_cut(out, kLabelCapacity, label);
  for (char* p = out; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F) *p = ' ';
  }
}

}  // namespace

extern "C" void tarsel_moderation_load(const char* folder) {
  // The list is emptied before the file is opened, so a failed open leaves an empty list and not
  // the previous folder's entries.
  g_count = 0;
  g_loaded = true;
  const char* base = folder != nullptr && folder[0] != '\0' ? folder : ".";
  std::snprintf(g_path, sizeof g_path, "%s/moderation.ini", base);
  std::FILE* f = gba::open_regular_file(g_path, nullptr);
  if (f == nullptr) {
    // A missing file is the normal first start and is not reported; other errors are.
    if (errno != ENOENT) std::fprintf(stderr, "moderation: cannot read %s\n", g_path);
    return;
  }
  read_file(f);
  // fgets() returns null for both end of file and a read error; ferror() tells them apart. Entries
  // read before the error stay in the list.
  if (std::ferror(f)) std::fprintf(stderr, "moderation: cannot read %s\n", g_path);
  std::fclose(f);
}

extern "C" int tarsel_moderation_save(void) {
  if (!g_loaded) return -1;
  // The whole text is built in memory first and handed over in a single write.
  std::string out = kHeader;
  append_section(out, 1, "ignored");
  append_section(out, 2, "blocked");
  std::string error;
  if (!velantric::debug::write_file_replacing(g_path, out, &error)) {
    std::fprintf(stderr, "moderation: cannot write %s: %s\n", g_path, error.c_str());
    return -1;
  }
  return 0;
}

extern "C" int tarsel_moderation_level(const char* id) {
  if (id == nullptr || id[0] == '\0') return 0;
  const ModerationEntry* e = find(id);
  return e != nullptr ? e->level : 0;
}

extern "C" int tarsel_moderation_is_ignored(const char* id) {
  // Level 2 counts as ignored too, so a blocked player's chat is also hidden.
  return tarsel_moderation_level(id) != 0 ? 1 : 0;
}

extern "C" int tarsel_moderation_is_blocked(const char* id) {
  return tarsel_moderation_level(id) == 2 ? 1 : 0;
}

extern "C" void tarsel_moderation_set(const char* id, const char* label, int level) {
  // The empty id needs its own test, since storable_id() accepts it.
  if (id == nullptr || id[0] == '\0' || !storable_id(id)) return;
  ModerationEntry* e = find(id);
  // Removal moves the last entry into the gap, so the order changes: removing A from A, B, C
  // leaves C, B. Indexes used with tarsel_moderation_get() do not survive it. An unknown id
  // returns without a save.
  if (level == 0) {
    if (e == nullptr) return;
    *e = g_entries[g_count - 1];
    --g_count;
  } else {
    if (e == nullptr) {
      // A full list drops the new entry, and nothing is saved; changing an existing entry still
      // works.
      if (g_count >= kMaxEntries) return;
      e = &g_entries[g_count++];
      *e = ModerationEntry{};
      copy_cut(e->id, sizeof e->id, id);
    }
    // Without a new label the stored one stays, so a caller can change the level alone.
    if (label != nullptr && label[0] != '\0') store_label(e->label, label);
    e->level = level;
  }
  // The change in memory stands whether or not the file could be written.
  tarsel_moderation_save();
}

extern "C" int tarsel_moderation_count(void) {
  return g_count;
}

extern "C" int tarsel_moderation_get(int index, char* id, size_t id_size, char* label,
                                     size_t label_size, int32_t* level) {
  // A bad index returns 0 and leaves the outputs untouched. Each output may be null when the
  // caller does not need it.
  if (index < 0 || index >= g_count) return 0;
  const ModerationEntry& e = g_entries[index];
  if (id != nullptr && id_size > 0) copy_cut(id, id_size, e.id);
  if (label != nullptr && label_size > 0) copy_cut(label, label_size, e.label);
  if (level != nullptr) *level = e.level;
  return 1;
}

extern "C" int tarsel_moderation_blocked_list(char* buffer, size_t size) {
  const bool writing = buffer != nullptr && size > 0;
  if (writing) buffer[0] = '\0';
  size_t total = 0;
  size_t written = 0;
  // Without a usable buffer the loop only measures, which lets a caller ask for the length first.
  bool stopped = !writing;
  for (int i = 0; i < g_count; ++i) {
    if (g_entries[i].level != 2) continue;
    const size_t sep = total > 0 ? 1 : 0;
    const size_t n = std::strlen(g_entries[i].id);
    total += sep + n;
    if (stopped) continue;
    // Room is needed for separator, id and NUL. With ids "abc" and "defg" and size 8, the first
    // needs 4 bytes; the second needs 3 + 1 + 4 + 1 = 9, so the buffer keeps "abc" while the
    // function returns 8.
    if (written + sep + n + 1 > size) {
      // Once one id does not fit, later ones are only counted, even if shorter, so the buffer
      // holds an unbroken start of the list.
      stopped = true;
      continue;
    }
    if (sep != 0) buffer[written++] = ';';
    // Copying n + 1 bytes brings the NUL along, so the buffer is a finished string after each id.
    std::memcpy(buffer + written, g_entries[i].id, n + 1);
    written += n;
  }
  return static_cast<int>(total);
}
