// Adoption control: when compile results become active, what is active, and
// making exactly a given set active. Diagnostic replays use it through the
// session driver: recording parks results and notes when they are adopted,
// playback starts no background compiles and restores the recorded sets.
#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "selfheal/overlay_loader.h"
#include "selfheal/overlay_loader_state.h"

namespace velantric {

using overlay_detail::state;

namespace {

template <typename Map>
std::vector<uint64_t> sorted_keys(const Map& map) {
  std::vector<uint64_t> keys;
  keys.reserve(map.size());
  for (const auto& [key, value] : map) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Compiles a key that is neither active nor set aside, on this thread; any
// RAM region holds its code even without the RAM switch.
bool make_native_now(uint64_t key) {
  OverlayWorkItem item;
  item.pc = static_cast<uint32_t>(key / 2) & ~1u;
  item.thumb = (key & 1) != 0;
  if (!overlay_detail::choose_rom_or_bios(&item) && !overlay_detail::take_ram_snapshot(&item)) {
    return false;
  }
  OverlayCompiled result;
  std::string ignored;
  if (!overlay_detail::compile_now(item, &result, &ignored)) return false;
  overlay_detail::install(result);
  return true;
}

void append_missing(std::string& list, uint64_t key) {
  char text[40];
  std::snprintf(text, sizeof text, "%s0x%08X(%s)", list.empty() ? "" : " ",
                static_cast<uint32_t>(key / 2), overlay_detail::mode_name((key & 1) != 0));
  list += text;
}

}  // namespace

void overlay_set_adoption_mode(OverlayAdoptionMode mode) {
  overlay_detail::LoaderState& s = state();
  if (s.adoption == OverlayAdoptionMode::Parked && mode != OverlayAdoptionMode::Parked) {
    overlay_adopt_parked();
  }
  s.adoption = mode;
}

std::vector<uint64_t> overlay_adopt_parked() {
  overlay_detail::LoaderState& s = state();
  std::vector<uint64_t> keys = sorted_keys(s.parked);
  for (const uint64_t key : keys) overlay_detail::install(s.parked[key]);
  s.parked.clear();
  return keys;
}

std::vector<uint64_t> overlay_active_keys() {
  return sorted_keys(state().healed);
}

bool overlay_replay_set_active(const std::vector<uint64_t>& keys, std::string* error) {
  overlay_detail::LoaderState& s = state();
  const std::unordered_set<uint64_t> wanted(keys.begin(), keys.end());
  for (auto it = s.healed.begin(); it != s.healed.end();) {
    if (wanted.count(it->first) != 0) {
      ++it;
      continue;
    }
    s.pool[it->first] = it->second;
    it = s.healed.erase(it);
  }
  std::string missing;
  for (const uint64_t key : keys) {
    if (s.healed.count(key) != 0) continue;
    if (auto pooled = s.pool.find(key); pooled != s.pool.end()) {
      s.healed[key] = pooled->second;
      s.pool.erase(pooled);
      continue;
    }
    if (!s.active || !make_native_now(key)) append_missing(missing, key);
  }
  if (error != nullptr && !missing.empty()) {
    *error = "cannot make native here: " + missing;
    if (!s.active) *error += " (self-heal recompile is disabled)";
  }
  return missing.empty();
}

}  // namespace velantric
