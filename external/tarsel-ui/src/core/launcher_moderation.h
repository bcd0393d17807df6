// The player's own list of other online players whose chat is hidden
// ("ignored") or whom they do not want to meet ("blocked"), kept in
// "moderation.ini" in the launcher's folder. Keyed by the lobby server's
// opaque account id, never by display name. The launcher loads it once when
// its window starts; the netplay pages query and change it and hand the
// blocked ids to the host's lobby connection. One process-wide list, used
// on the launcher's UI thread only (no lock).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Empties the list and reads "<folder>/moderation.ini" ("." for a null or
// empty folder). A missing file is an empty list; nothing is written.
void tarsel_moderation_load(const char* folder);
// Writes the list to the path of the last load: 0, or -1 before any load or
// when the file cannot be written.
int tarsel_moderation_save(void);
// 0 none, 1 ignored, 2 blocked: the level of the first entry with this id.
int tarsel_moderation_level(const char* id);
int tarsel_moderation_is_ignored(const char* id);
int tarsel_moderation_is_blocked(const char* id);
// Level 1 or 2 adds or changes the entry, 0 removes it; saves after every
// change. Refuses ids that could not be read back from the file.
void tarsel_moderation_set(const char* id, const char* label, int level);
int tarsel_moderation_count(void);
int tarsel_moderation_get(int index, char* id, size_t id_size, char* label, size_t label_size,
                          int32_t* level);
// The blocked ids joined with ";" (whole ids only); returns the length of the
// whole joined text, whether it fitted or not.
int tarsel_moderation_blocked_list(char* buffer, size_t size);

}  // extern "C"
