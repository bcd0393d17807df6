// Saves, media and extras of the launcher model (see launcher_extras.h).
#include "core/model/launcher_extras.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/launcher_digests.h"
#include "core/launcher_patches.h"
#include "core/model/launcher_binds.h"
#include "core/model/launcher_game_file.h"
#include "core/model/launcher_rom_patch.h"
#include "debug/file_replace.h"
#include "gba/regular_file.h"

namespace {

namespace fs = std::filesystem;

// Fills `out` only after the whole read succeeded, so a failure leaves the caller's string as it
// was. kRomPatchOutputLimit is handed to the reader as its size limit.
bool read_bytes(const std::string& path, std::string* out) {
  std::vector<uint8_t> bytes;
  if (!gba::read_regular_file(path, kRomPatchOutputLimit, bytes, nullptr)) return false;
  out->assign(bytes.begin(), bytes.end());
  return true;
}

// The error_code overload turns a failed lookup into false instead of an exception. A directory
// also answers false.
bool file_exists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Puts a failure on the model's status line and on standard error.
void report(LauncherModel* m, const std::string& text) {
  launcher_copy_text(m->status_text, sizeof m->status_text, text.c_str());
  std::fprintf(stderr, "[launcher] %s\n", text.c_str());
}

// Copies the save to "<save>.bak" and reads the copy back; true only when
// the backup on disk holds exactly the save's bytes.
bool back_up_save(LauncherModel* m, const std::string& save) {
  // Two separate strings: one holds the save, the other what came back from disk, so the
  // comparison does not merely test memory against itself.
  std::string bytes;
  if (!read_bytes(save, &bytes)) {
    report(m, "Could not read the save " + save + "; it was left unchanged.");
    return false;
  }
  const std::string backup = save + ".bak";
  std::string error;
  std::string check;
  // The order matters: write, then read back, then compare. Each backup replaces the one before
  // it, so only the latest state is kept.
  if (!velantric::debug::write_file_replacing(backup, bytes, &error) ||
      !read_bytes(backup, &check) || check != bytes) {
    // `error` stays empty when the write succeeded but the copy read back differs, so the colon
    // and reason are added only if the writer gave one.
    report(m, "Could not back up the save to " + backup + (error.empty() ? "" : ": " + error) +
                  "; the save was left unchanged.");
    return false;
  }
  return true;
}

// Compares the files themselves and not the spelling of the paths, so a relative path or a link to
// the same file matches. A lookup error counts as different files.
bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

int stored_player_count(const LauncherModel* m) {
  // Keeps a count of 0 from leaving no player at all: 0 becomes 1, and 12 becomes 8.
  return std::clamp(m->player_count, 1, 8);
}

// Refreshes what is known about the cartridge in one port. The caller must have checked `port`, as
// it is used as an index at once. The old record is cleared first, so an empty path, an absent
// inspector or a failed inspection cannot leave data of an earlier cartridge behind.
void inspect_pak(LauncherModel* m, int port) {
  TarselLauncherCSettings& s = m->settings;
  std::memset(&m->pak_cartridge[port], 0, sizeof m->pak_cartridge[port]);
  m->pak_cartridge_valid[port] = 0;
  if (m->pak_inspect == nullptr || s.pak_rom_path[port][0] == '\0') return;
  TarselLauncherCPakCartridge record{};
  // An empty save path is passed as null, so the inspector can tell that no save was chosen.
  const char* save = s.pak_save_path[port][0] != '\0' ? s.pak_save_path[port] : nullptr;
  // The inspector fills a local record, which reaches the model only on a nonzero answer. A partly
  // filled record from a failure is dropped.
  if (m->pak_inspect(s.pak_rom_path[port], save, &record) != 0) {
    m->pak_cartridge[port] = record;
    m->pak_cartridge_valid[port] = 1;
  }
}

// `text` without spaces and tabs at either end, at most size - 1 bytes.
void store_trimmed(char* out, size_t size, const char* text) {
  std::string t = text != nullptr ? text : "";
  const size_t begin = t.find_first_not_of(" \t");
  const size_t end = t.find_last_not_of(" \t");
  // Text that is empty or all blanks has no first character to keep and becomes empty. Otherwise
  // blanks inside stay: a tab, "12 34" and a space give begin 1 and end 5, so five characters are
  // kept.
  t = begin == std::string::npos ? std::string() : t.substr(begin, end - begin + 1);
  launcher_copy_text(out, size, t.c_str());
}

// ---- The password record ----------------------------------------------------

constexpr size_t kPasswordRecordSize = 22;
// Record layout: bytes 0 to 7 hold this mark, byte 8 holds 1, bytes 9 to 20 the twelve digits and
// byte 21 the check byte, 22 in all. Reader and writer both use these offsets and must change
// together.
constexpr char kPasswordMagic[8] = {'K', 'T', 'V', 'P', 'A', 'S', 'S', '\0'};

// Folds the digits into one byte, cut to eight bits at each step; multiplying between digits makes
// their order count. With 1 as the first two digits, 0x9A ^ 1 is 0x9B, and 0x9B * 33 cut to a byte
// is 0xFB, which ^ 1 gives 0xFA. A change here makes records already on disk unreadable.
uint8_t password_check(const uint8_t digits[12]) {
  uint8_t h = static_cast<uint8_t>(0x9A ^ digits[0]);
  for (int i = 1; i < 12; ++i) h = static_cast<uint8_t>((h * 33) ^ digits[i]);
  return h;
}

// On false, `digits` may be partly filled, so use it only when the answer is true.
bool read_password_record(const LauncherModel* m, uint8_t digits[12]) {
  std::FILE* f = gba::open_regular_file(m->password_record_path, nullptr);
  if (f == nullptr) return false;
  uint8_t record[kPasswordRecordSize];
  // A zero or negative offset reads from the start of the file, matching the writer, which raises
  // negative offsets to 0. A short read counts as no record.
  const bool read =
      (m->password_record_offset <= 0 || std::fseek(f, m->password_record_offset, SEEK_SET) == 0) &&
      std::fread(record, 1, sizeof record, f) == sizeof record;
  std::fclose(f);
  if (!read || std::memcmp(record, kPasswordMagic, 8) != 0 || record[8] != 1) return false;
  for (int i = 0; i < 12; ++i) {
    digits[i] = record[9 + i];
    if (digits[i] < 1 || digits[i] > 8) return false;
  }
  return record[21] == password_check(digits);
}

// The twelve digits of a typed password; false for any other character, a
// digit outside 1..8 or a count other than twelve.
bool parse_password(const char* text, uint8_t digits[12]) {
  int count = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    // Separators are skipped before the digit test, so "1234-5678-1234" and trailing blanks pass.
    // The loop condition keeps the terminator away from strchr, which would otherwise find it.
    if (std::strchr(" \t\r\n-", *p) != nullptr) continue;
    // Testing the count before storing refuses a thirteenth digit instead of writing past the
    // array.
    if (*p < '1' || *p > '8' || count == 12) return false;
    digits[count++] = static_cast<uint8_t>(*p - '0');
  }
  return count == 12;
}

void write_password_record(const LauncherModel* m, const uint8_t digits[12]) {
  std::string bytes;
  // Starts from the present contents so that bytes around the record survive the rewrite. With no
  // file yet, `bytes` stays empty and is filled with zeros below.
  read_bytes(m->password_record_path, &bytes);
  const size_t offset = static_cast<size_t>(std::max(m->password_record_offset, 0));
  const size_t record_size =
      m->password_record_size > 0 ? static_cast<size_t>(m->password_record_size) : 2048;
  // The file must hold the record even when the offset is near the end: offset 2040 with size 2048
  // needs 2040 + 22 = 2062 bytes. A longer file is never shortened.
  const size_t size = std::max(record_size, offset + kPasswordRecordSize);
  if (bytes.size() < size) bytes.resize(size, '\0');
  char record[kPasswordRecordSize];
  std::memcpy(record, kPasswordMagic, 8);
  record[8] = 1;
  for (int i = 0; i < 12; ++i) record[9 + i] = static_cast<char>(digits[i]);
  record[21] = static_cast<char>(password_check(digits));
  bytes.replace(offset, kPasswordRecordSize, record, kPasswordRecordSize);
  std::string error;
  if (!velantric::debug::write_file_replacing(m->password_record_path, bytes, &error))
    std::fprintf(stderr, "[launcher] %s\n", error.c_str());
}

bool has_text(const char* text) {
  return text != nullptr && text[0] != '\0';
}

}  // namespace

extern "C" {

bool launcher_profile_is_psx(const LauncherModel* m) {
  return m != nullptr && m->profile != nullptr && m->profile->id != nullptr &&
         std::strcmp(m->profile->id, "psx") == 0;
}

// ---- Battery save -----------------------------------------------------------

bool lm_copy_file(const char* src, const char* dst) {
  if (!has_text(src) || !has_text(dst)) return false;
  // The source is read completely before the destination is touched, so an unreadable source
  // leaves the destination alone.
  std::string bytes;
  if (!read_bytes(src, &bytes)) return false;
  return velantric::debug::write_file_replacing(dst, bytes, nullptr);
}

int launcher_model_import_sram(LauncherModel* m, const char* path) {
  if (m == nullptr || m->save_path[0] == '\0' || !has_text(path)) return 0;
  const std::string save = m->save_path;
  // Checked before any backup is made, so choosing the save itself does not replace the existing
  // backup.
  if (same_file(path, save)) {
    report(m, "That file is the save itself; nothing was imported.");
    return 0;
  }
  std::string bytes;
  // The new save is read before the old one is backed up. An unreadable import thus leaves both
  // the save and its backup untouched.
  if (!read_bytes(path, &bytes)) {
    report(m, std::string("Could not read ") + path + "; the save was left unchanged.");
    return 0;
  }
  // With no save yet there is nothing to back up and the import goes ahead. If a save exists, a
  // failed backup stops it.
  if (file_exists(save) && !back_up_save(m, save)) return 0;
  std::string error;
  if (!velantric::debug::write_file_replacing(save, bytes, &error)) {
    report(m, "Could not write the save: " + error);
    return 0;
  }
  return 1;
}

int launcher_model_clear_sram(LauncherModel* m) {
  if (m == nullptr || m->save_path[0] == '\0') return 0;
  const std::string save = m->save_path;
  if (!file_exists(save)) return 0;
  // The save is removed only once its bytes are confirmed in the ".bak" file, from which it can be
  // restored by hand.
  if (!back_up_save(m, save)) return 0;
  std::error_code ec;
  if (!fs::remove(save, ec)) {
    report(m, "Could not delete the save " + save + ": " + ec.message());
    return 0;
  }
  return 1;
}

// ---- Memory cards -----------------------------------------------------------

void lm_inspect_memcard(LauncherModel* m, int slot) {
  if (m == nullptr || slot < 0 || slot > 1) return;
  // Both flags drop first, so each early return below leaves the slot as not inspected and old
  // results are not shown for a new path.
  m->memcard_valid[slot] = 0;
  m->memcard_inspected[slot] = 0;
  if (m->memcard_inspect == nullptr || m->settings.memcard_path[slot][0] == '\0') return;
  TarselLauncherCMemcardInfo info{};
  if (m->memcard_inspect(m->settings.memcard_path[slot], &info) == 0) return;
  uint16_t mask = 0;
  // Bit b stands for block b: used blocks 0, 2 and 5 give 1 + 4 + 32 = 37.
  for (int b = 0; b < 15; ++b)
    if (info.blocks[b] != 0) mask = static_cast<uint16_t>(mask | (1u << b));
  m->memcard_used_mask[slot] = mask;
  // Valid and inspected are separate: a card the inspector could read but did not find valid ends
  // with inspected 1 and valid 0.
  m->memcard_valid[slot] = info.valid != 0;
  m->memcard_inspected[slot] = 1;
}

void launcher_model_set_memcard_path(LauncherModel* m, int slot, const char* path) {
  if (m == nullptr || slot < 0 || slot > 1) return;
  launcher_copy_text(m->settings.memcard_path[slot], sizeof m->settings.memcard_path[slot], path);
  // Another path means the card is no longer known to be newly formatted. The inspection comes
  // after the copy because it reads the path from the settings.
  m->memcard_fresh[slot] = 0;
  lm_inspect_memcard(m, slot);
}

void launcher_model_toggle_memcard(LauncherModel* m, int slot) {
  if (m == nullptr || slot < 0 || slot > 1) return;
  m->settings.memcard_enabled[slot] = m->settings.memcard_enabled[slot] != 0 ? 0 : 1;
}

int launcher_model_new_memcard(LauncherModel* m, int slot, const char* path) {
  if (slot > 1) return 1;
  if (m == nullptr || slot < 0 || !has_text(path)) return 0;
  const int error = tarselui_memcard_format_file(path);
  // The formatter's error code goes to the caller, and the slot keeps its former card.
  if (error != 0) return error;
  launcher_model_set_memcard_path(m, slot, path);
  // Has to follow the path call, which clears this mark.
  m->memcard_fresh[slot] = 1;
  return 0;
}

uint16_t launcher_model_memcard_blocks_used(const LauncherModel* m, int slot) {
  if (m == nullptr || slot < 0 || slot > 1) return 0;
  // An inspected card answers with its real mask, before any fallback is considered.
  if (m->memcard_inspected[slot]) return m->memcard_used_mask[slot];
  if (m->memcard_fresh[slot] || m->memcard_inspect != nullptr) return 0;
  uint16_t mask = 0;
  if (m->profile != nullptr && m->profile->memcard_blocks != nullptr &&
      m->profile->memcard_blocks(m, slot, &mask))
    return mask;
  // Reached only with no inspection, no inspector, no fresh mark and no answer from the profile.
  // The fixed masks set bits 0, 2 and 5 for slot 0, and bits 0 and 3 for slot 1.
  return slot == 0 ? 37 : 9;
}

// ---- Players and multitap ---------------------------------------------------

int launcher_model_visible_player_count(const LauncherModel* m) {
  if (m == nullptr) return 1;
  const int count = stored_player_count(m);
  // Without the multitap the disc console shows two players: a stored count of 4 gives 2 with it
  // off and 4 with it on. Other profiles are not limited.
  if (count > 2 && launcher_profile_is_psx(m) && m->settings.multitap == 0) return 2;
  return count;
}

int launcher_model_multitap_available(const LauncherModel* m) {
  return m != nullptr && m->player_count > 2 && launcher_profile_is_psx(m);
}

int launcher_model_multitap_enabled(const LauncherModel* m) {
  return launcher_model_multitap_available(m) && m->settings.multitap != 0;
}

void launcher_model_toggle_multitap(LauncherModel* m) {
  if (m == nullptr || m->player_count < 3 || !launcher_profile_is_psx(m)) return;
  m->settings.multitap = m->settings.multitap != 0 ? 0 : 1;
  const int visible = launcher_model_visible_player_count(m);
  // Turning the multitap off can hide the selected player. With four players and index 3 selected,
  // two stay visible and the selection moves to index 1.
  if (m->current_player >= visible) m->current_player = visible - 1;
}

int launcher_model_multitap_analog_available(const LauncherModel* m) {
  if (!launcher_model_multitap_available(m)) return 0;
  // Withheld only when the pad mode is shared by all players and the default mode is 2. Per-player
  // modes make the option available whatever the default is.
  return !(!m->pad_modes_per_player && m->default_pad_mode == 2);
}

int launcher_model_multitap_analog_enabled(const LauncherModel* m) {
  // The stored flag is kept while the option is unavailable but reads as off until it is available
  // again.
  return launcher_model_multitap_analog_available(m) && m->settings.multitap_analog != 0;
}

void launcher_model_toggle_multitap_analog(LauncherModel* m) {
  if (launcher_model_multitap_analog_available(m))
    m->settings.multitap_analog = m->settings.multitap_analog != 0 ? 0 : 1;
}

// ---- Virtual stylus ---------------------------------------------------------

int launcher_model_virtual_stylus_available(const LauncherModel* m) {
  return m != nullptr && m->stylus_offered;
}

int launcher_model_virtual_stylus_enabled(const LauncherModel* m) {
  // Zero counts as on, so a setting that was never toggled is enabled wherever the stylus is
  // offered. The toggle writes only 1 or -1, and its first use on a zero switches the stylus off.
  return launcher_model_virtual_stylus_available(m) && m->settings.virtual_stylus >= 0;
}

void launcher_model_toggle_virtual_stylus(LauncherModel* m) {
  if (launcher_model_virtual_stylus_available(m))
    m->settings.virtual_stylus = m->settings.virtual_stylus >= 0 ? -1 : 1;
}

// ---- Controller-pak ports ---------------------------------------------------

int launcher_model_pak_ports(const LauncherModel* m) {
  if (m == nullptr) return 0;
  const int players = launcher_model_visible_player_count(m);
  const bool follow = m->profile != nullptr && m->profile->pak_ports_follow_players;
  // With four visible players and pak_ports 2 this gives 2, or 4 if the profile lets ports follow
  // the players. The cap of 4 matches the port limit in the toggle and clear functions.
  return std::min(follow ? players : std::min(players, std::max(m->pak_ports, 0)), 4);
}

int launcher_model_tpak_enabled(const LauncherModel* m, int port) {
  if (m == nullptr || port < 0 || port >= launcher_model_pak_ports(m)) return 0;
  // Three states: positive is on, negative is off, and zero leaves it to the ROM path, which turns
  // the port on when set.
  const int mode = m->settings.pak_mode[port];
  return mode > 0 || (mode == 0 && m->settings.pak_rom_path[port][0] != '\0');
}

void launcher_model_toggle_tpak(LauncherModel* m, int port) {
  if (m == nullptr || port < 0 || port >= 4) return;
  // A port beyond the visible ones reads as off, so toggling it always stores 1. Switching off
  // stores -1, not 0, because 0 would turn the port on again through its ROM path.
  if (port < launcher_model_pak_ports(m) && launcher_model_tpak_enabled(m, port))
    m->settings.pak_mode[port] = -1;
  else
    m->settings.pak_mode[port] = 1;
}

void launcher_model_set_tpak_rom(LauncherModel* m, int port, const char* path) {
  if (m == nullptr || port < 0 || port >= launcher_model_pak_ports(m)) return;
  launcher_copy_text(m->settings.pak_rom_path[port], sizeof m->settings.pak_rom_path[port], path);
  // Choosing a ROM switches the port on even after an explicit off. An empty path leaves the mode
  // alone, and the inspection then just clears the old record.
  if (m->settings.pak_rom_path[port][0] != '\0') m->settings.pak_mode[port] = 1;
  inspect_pak(m, port);
}

void launcher_model_set_tpak_save(LauncherModel* m, int port, const char* path) {
  if (m == nullptr || port < 0 || port >= launcher_model_pak_ports(m)) return;
  launcher_copy_text(m->settings.pak_save_path[port], sizeof m->settings.pak_save_path[port], path);
  // The inspector receives ROM and save together, so a new save alone also calls for a new
  // inspection.
  inspect_pak(m, port);
}

void launcher_model_clear_tpak(LauncherModel* m, int port) {
  // Accepts all four ports, not just the visible ones, so a port hidden by a lower player count
  // can still be cleared.
  if (m == nullptr || port < 0 || port >= 4) return;
  m->settings.pak_rom_path[port][0] = '\0';
  m->settings.pak_save_path[port][0] = '\0';
  m->settings.pak_mode[port] = 0;
  std::memset(&m->pak_cartridge[port], 0, sizeof m->pak_cartridge[port]);
  m->pak_cartridge_valid[port] = 0;
}

// ---- MSU-1 ------------------------------------------------------------------

void launcher_model_toggle_msu1(LauncherModel* m) {
  if (m != nullptr && m->msu1_offered)
    m->settings.msu1_enabled = m->settings.msu1_enabled != 0 ? 0 : 1;
}

void launcher_model_set_msu1_dir(LauncherModel* m, const char* dir) {
  if (m != nullptr) launcher_copy_text(m->settings.msu1_dir, sizeof m->settings.msu1_dir, dir);
}

void lm_msu1_target_path(const char* rom_path, char out[600]) {
  const std::string path = rom_path != nullptr ? rom_path : "";
  const size_t sep = path.find_last_of("/\\");
  const size_t name_at = sep == std::string::npos ? 0 : sep + 1;
  const size_t dot = path.find_last_of('.');
  // A dot counts as an extension only within the file name. In "roms/a.b/game" the last dot is at
  // 6 and the name starts at 9, so the result is "roms/a.b/game.msu1".
  const bool has_ext = dot != std::string::npos && dot >= name_at;
  const size_t stem_end = has_ext ? dot : path.size();
  // The mark goes before the extension, which stays last: "game.sfc" becomes "game.msu1.sfc".
  const std::string target = path.substr(0, stem_end) + ".msu1" + (has_ext ? path.substr(dot) : "");
  launcher_copy_text(out, 600, target.c_str());
}

void launcher_model_apply_msu1_patch(LauncherModel* m) {
  if (m == nullptr || !m->msu1_patch_offer || !m->rom_selected || !has_text(m->msu1_patch_path))
    return;
  uint8_t* rom = nullptr;
  uint8_t* patch = nullptr;
  size_t rom_length = 0, patch_length = 0;
  // If the ROM cannot be read, the patch is not tried and its pointer stays null, which std::free
  // accepts.
  const bool read = lm_read_whole_file(m->rom_path, &rom, &rom_length) &&
                    lm_read_whole_file(m->msu1_patch_path, &patch, &patch_length);
  uint8_t* out = nullptr;
  size_t out_length = 0;
  const bool patched = read && ips_apply(rom, rom_length, patch, patch_length, &out, &out_length);
  std::free(rom);
  std::free(patch);
  if (!read) {
    std::free(out);
    return;
  }
  if (!patched) {
    std::fprintf(stderr, "launcher: IPS patch failed (%s)\n", m->msu1_patch_path);
    return;
  }
  char target[600];
  lm_msu1_target_path(m->rom_path, target);
  const bool written = velantric::debug::write_file_replacing(
      target, std::string_view(reinterpret_cast<const char*>(out), out_length), nullptr);
  // The view given to the writer does not own the bytes, so the buffer is released only after the
  // write has returned.
  std::free(out);
  if (!written) {
    std::fprintf(stderr, "launcher: cannot write %s\n", target);
    return;
  }
  std::fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", target);
  // Set before the patched ROM is selected, so the mark is already in place while
  // launcher_model_set_rom runs.
  m->msu1_patch_declined = 1;
  launcher_model_set_rom(m, target);
}

void launcher_model_skip_msu1_patch(LauncherModel* m) {
  if (m == nullptr || !m->msu1_patch_offer) return;
  // Clearing the offer also disables launcher_model_apply_msu1_patch, which returns at once
  // without it.
  m->msu1_patch_offer = 0;
  m->msu1_patch_declined = 1;
}

// ---- Solar sensor -----------------------------------------------------------

void launcher_model_set_solar_zip(LauncherModel* m, const char* text) {
  if (m != nullptr && m->solar_offered)
    store_trimmed(m->settings.solar_zip, sizeof m->settings.solar_zip, text);
}

void launcher_model_set_solar_country(LauncherModel* m, const char* text) {
  if (m != nullptr && m->solar_offered)
    store_trimmed(m->settings.solar_country, sizeof m->settings.solar_country, text);
}

void launcher_model_set_solar_source(LauncherModel* m, int n) {
  if (m != nullptr && m->solar_offered) m->settings.solar_source = n != 0 ? 1 : 0;
}

void launcher_model_set_solar_manual_step(LauncherModel* m, int n) {
  if (m != nullptr && m->solar_offered) m->settings.solar_manual_step = std::clamp(n, 0, 8);
}

void launcher_model_set_solar_full_sun(LauncherModel* m, int n) {
  // Values outside the range move to the nearest limit: 200 is stored as 300 and 1500 as 1200.
  if (m != nullptr && m->solar_offered) m->settings.solar_full_sun = std::clamp(n, 300, 1200);
}

// ---- HD texture pack, edition and light gun ---------------------------------

void launcher_model_toggle_hdpack(LauncherModel* m) {
  if (m != nullptr && m->hdpack_offered)
    m->settings.hdpack_enabled = m->settings.hdpack_enabled != 0 ? 0 : 1;
}

void launcher_model_set_hdpack_dir(LauncherModel* m, const char* dir) {
  if (m != nullptr) launcher_copy_text(m->settings.hdpack_dir, sizeof m->settings.hdpack_dir, dir);
}

void launcher_model_toggle_edition(LauncherModel* m) {
  // Here the offer is the label itself: a host that gives no edition label gets no switch.
  if (m != nullptr && has_text(m->edition_label))
    m->settings.edition_enabled = m->settings.edition_enabled != 0 ? 0 : 1;
}

namespace {
// The model's two fields are the live state, and this passes them on. With host bindings they go
// to the settings as 1 or -1, so off differs from an unset 0; otherwise the binds module receives
// both values.
void store_zapper(LauncherModel* m) {
  if (m->host_bindings) {
    m->settings.zapper_mouse = m->zapper_mouse ? 1 : -1;
    m->settings.zapper_crosshair = m->zapper_crosshair ? 1 : -1;
  } else {
    launcher_binds_set_zapper(m->zapper_mouse, m->zapper_crosshair);
  }
}
}  // namespace

void launcher_model_toggle_zapper_mouse(LauncherModel* m) {
  if (m == nullptr || !m->zapper_offered) return;
  // The field flips before the store call, which reads both fields and so saves the other option's
  // present value too.
  m->zapper_mouse = m->zapper_mouse ? 0 : 1;
  store_zapper(m);
}

void launcher_model_toggle_zapper_crosshair(LauncherModel* m) {
  if (m == nullptr || !m->zapper_offered) return;
  m->zapper_crosshair = m->zapper_crosshair ? 0 : 1;
  store_zapper(m);
}

// ---- Passwords --------------------------------------------------------------

void launcher_model_password_reload(LauncherModel* m) {
  if (m == nullptr) return;
  // Emptied first, so an absent or invalid password shows as no text rather than the previous one.
  m->password_text[0] = '\0';
  // A record path takes precedence: even if its record is invalid, the text file is not consulted.
  if (has_text(m->password_record_path)) {
    uint8_t d[12];
    if (read_password_record(m, d))
      std::snprintf(m->password_text, sizeof m->password_text, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0],
                    d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
    return;
  }
  if (!has_text(m->password_text_path)) return;
  std::FILE* f = gba::open_regular_file(m->password_text_path, nullptr);
  if (f == nullptr) return;
  if (std::fgets(m->password_text, sizeof m->password_text, f) == nullptr)
    m->password_text[0] = '\0';
  std::fclose(f);
  size_t n = std::strlen(m->password_text);
  // Strips the line end that fgets keeps, in both its "\n" and "\r\n" forms.
  while (n > 0 && (m->password_text[n - 1] == '\r' || m->password_text[n - 1] == '\n'))
    m->password_text[--n] = '\0';
}

void launcher_model_password_commit(LauncherModel* m, const char* text) {
  if (m == nullptr) return;
  const char* typed = text != nullptr ? text : "";
  if (!has_text(m->password_record_path)) {
    if (!has_text(m->password_text_path)) return;
    // The added newline is taken off again by the reload. Text in this form is stored as typed,
    // without the digit rules of the record.
    velantric::debug::write_file_replacing(m->password_text_path, std::string(typed) + "\n", nullptr);
    launcher_model_password_reload(m);
    return;
  }
  uint8_t digits[12];
  // A password that does not parse changes neither the file nor the text shown by the model.
  if (!parse_password(typed, digits)) return;
  write_password_record(m, digits);
  // Reads the record back from disk, so the model shows what was really stored, in groups of four,
  // even if the write failed.
  launcher_model_password_reload(m);
}

}  // extern "C"
