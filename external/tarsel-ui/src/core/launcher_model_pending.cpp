// First forms of the model operations that belong to the launcher's
// game-file, saves, display, BIOS, netplay, setup and bindings parts. Each
// does what the model's start-up and commit need of it today; the part that
// owns an operation replaces its entry here with the whole operation.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/launcher_model_ops.h"
#include "gba/digest.h"

namespace {

bool file_opens(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The expected SHA-1 texts match when they are exactly 40 characters and
// equal after lowering their letters.
bool sha1_listed(const LauncherModel* m, const std::string& hex) {
  for (int64_t i = 0; i < m->sha1_count; ++i) {
    const char* want = m->expected_sha1[i];
    if (want == nullptr || std::strlen(want) != 40) continue;
    bool equal = true;
    for (size_t k = 0; k < 40 && equal; ++k) equal = lower(want[k]) == hex[k];
    if (equal) return true;
  }
  return false;
}

}  // namespace

extern "C" int launcher_model_set_rom(LauncherModel* m, const char* path) {
  if (m == nullptr) return 0;
  m->job_error[0] = '\0';
  m->rom_selected = path != nullptr && path[0] != '\0';
  launcher_copy_text(m->rom_path, sizeof m->rom_path, path);
  m->rom_sha1[0] = '\0';
  m->rom_patch_prepared_path[0] = '\0';
  m->rom_patch_prepared_sha1[0] = '\0';
  const char* name = m->rom_path;
  for (const char* p = m->rom_path; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  launcher_copy_text(m->rom_display_name, sizeof m->rom_display_name,
                     m->rom_selected ? name : "(none)");
  m->rom_size_label[0] = '\0';
  m->crc32_ok = m->sha256_ok = m->sha1_ok = 0;
  if (m->rom_selected) {
    std::ifstream in(m->rom_path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.good() || in.eof()) {
      if (!bytes.empty()) {
        const long size = static_cast<long>(bytes.size());
        std::snprintf(m->rom_size_label, sizeof m->rom_size_label, "%.2f MB (%ld Mbit)",
                      static_cast<double>(size) / 1048576.0, (size >> 17) & 0xFFF);
        if (m->sha1_count > 0) {
          const std::string hex = gba::sha1(bytes.data(), bytes.size()).hex();
          launcher_copy_text(m->rom_sha1, sizeof m->rom_sha1, hex.c_str());
          m->sha1_ok = sha1_listed(m, hex);
        }
      }
    }
  }
  if (m->rom_size_label[0] == '\0') launcher_copy_text(m->rom_size_label, sizeof m->rom_size_label, "--");
  return 0;
}

extern "C" const char* launcher_model_rom_path(const LauncherModel* m) {
  return m != nullptr ? m->rom_path : "";
}

extern "C" int launcher_model_rom_verified(const LauncherModel* m) {
  if (m == nullptr || !m->rom_selected) return 0;
  const bool any = m->crc32_given || m->sha256_count > 0 || m->sha1_count > 0;
  if (!any) return 0;
  if (m->crc32_given && !m->crc32_ok) return 0;
  if (m->sha256_count > 0 && !m->sha256_ok) return 0;
  if (m->sha1_count > 0 && !m->sha1_ok) return 0;
  return 1;
}

extern "C" bool lm_cache_candidate_path(const char* folder, const char* name, char* out,
                                        size_t size) {
  if (name == nullptr || name[0] == '\0' || out == nullptr || size == 0) return false;
  const bool alone = std::strchr(name, '/') != nullptr || std::strchr(name, '\\') != nullptr ||
                     (std::strlen(name) >= 3 && name[1] == ':') || folder == nullptr ||
                     folder[0] == '\0';
  const std::string path = alone ? std::string(name) : std::string(folder) + "/" + name;
  if (path.empty() || path.size() >= size) return false;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

extern "C" bool lm_try_cached_rom_name(const char* name, char* out) {
  const char* folders[] = {nullptr, launcher_program_dir()};
  for (const char* folder : folders) {
    char candidate[1100];
    if (!lm_cache_candidate_path(folder, name, candidate, sizeof candidate)) continue;
    FILE* f = std::fopen(candidate, "r");
    if (f == nullptr) continue;
    char line[1024] = {0};
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!got) continue;
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) line[--n] = '\0';
    if (n == 0 || !file_opens(line)) continue;
    launcher_copy_text(out, 1024, line);
    return true;
  }
  return false;
}

extern "C" void lm_write_sidecar_in_dir(const char* folder, const char* name, const char* text) {
  if (name == nullptr || name[0] == '\0') return;
  std::string path;
  if (folder != nullptr && folder[0] != '\0') {
    path = folder;
    if (path.back() != '/' && path.back() != '\\') path += '/';
    path += name;
  } else {
    path = name;
  }
  if (path.size() >= 1100) return;
  if (text == nullptr || text[0] == '\0') {
    std::remove(path.c_str());
    return;
  }
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    std::fprintf(f, "%s\n", text);
    std::fclose(f);
  }
}

extern "C" void launcher_model_password_reload(LauncherModel* m) {
  if (m != nullptr) m->password_text[0] = '\0';
}

extern "C" void lm_inspect_memcard(LauncherModel* m, int slot) {
  if (m == nullptr || slot < 0 || slot > 1) return;
  m->memcard_valid[slot] = 0;
  m->memcard_inspected[slot] = 0;
}

extern "C" void launcher_model_apply_renderer_settings(LauncherModel* m) {
  if (m == nullptr || !m->renderer_offered) return;
  TarselLauncherCSettings& s = m->settings;
  if (m->renderer_ids == nullptr) s.renderer_index = s.renderer_index != 0 ? 1 : 0;
}

extern "C" int launcher_model_normalize_texture_filter(const LauncherModel* m, int value) {
  if (m != nullptr && m->texture_filter_count > 0) {
    for (int i = 0; i < m->texture_filter_count; ++i)
      if (m->texture_filter_values[i] == value) return value;
    return m->texture_filter_values[0];
  }
  return value != 0 ? 1 : 0;
}

extern "C" void launcher_model_bios_refresh(LauncherModel* m) {
  if (m == nullptr) return;
  m->bios_ok = m->bios_required ? 0 : 1;
}

extern "C" int launcher_model_netplay_room_max_players(const LauncherModel* m, int lan) {
  if (m == nullptr) return 2;
  int players = m->player_count < 1 ? 2 : m->player_count;
  if (m->netplay_on && m->netplay->max_players != nullptr) {
    const int answer = m->netplay->max_players(m->netplay->context, lan);
    if (answer >= 2) players = answer;
  }
  return players < 2 ? 2 : (players > 8 ? 8 : players);
}

void lm_netplay_init_defaults(LauncherModel* m) { m->rollback = 1; }

void lm_netplay_init_room(LauncherModel* m) {
  m->room_max_players = launcher_model_netplay_room_max_players(m, 0);
}

void lm_netplay_init_pages(LauncherModel* m, const TarselLauncherCHostConfig*) {
  m->in_room_flag = 0;
  m->room_address[0] = '\0';
}

void lm_setup_decide(LauncherModel* m) { m->setup_open = 0; }

void lm_refresh_binding_labels(LauncherModel*) {}
