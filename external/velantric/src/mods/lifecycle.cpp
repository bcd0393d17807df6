// The catalogue's initialisation, the activation pass, the committed asset
// paths and the plain entry points.
#include <system_error>
#include <vector>

#include "gba/gba_ppu.h"
#include "gba/regular_file.h"
#include "mods/audio_engine.h"
#include "mods/mod_runtime.h"
#include "mods/plugins.h"
#include "mods/selection.h"
#include "mods/state_file.h"
#include "runtime/memory_access.h"

namespace velantric {
namespace {

namespace fs = std::filesystem;
using mods::Runtime;

// The largest state.toml read: far above any selection a player makes, and
// small enough that a runaway file cannot take the memory.
constexpr uint64_t kMaxStateFileBytes = 16u << 20;

// Reads root/state.toml into the selection; a missing file is an empty
// selection, anything there that cannot be read as a regular file (a folder,
// FIFO or device, or one above the size cap) fails without blocking.
bool read_stored_selection(Runtime& record) {
  record.selections.clear();
  const fs::path path = record.root / "state.toml";
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (status.type() == fs::file_type::not_found) return true;
  std::vector<uint8_t> bytes;
  std::string reason;
  if (!gba::read_regular_file(path.string(), kMaxStateFileBytes, bytes, &reason)) {
    record.error = "cannot read mod state " + path.string() + ": " + reason;
    return false;
  }
  mods::parse_state(std::string(bytes.begin(), bytes.end()), record.selections);
  return true;
}

void reset_view_settings(Runtime& record) {
  record.adaptive_view = false;
  record.diagnostic_replay = -1;
  record.internal_resolution = 0;
  record.view_width = 0;
}

// Runs one plugin's activation callback inside the stream-activation
// bracket, which is closed also when the callback throws.
void activate(const mods::ResolvedPlugin& plugin) {
  struct Bracket {
    Bracket() { mod_audio_engine_private::begin_stream_activation(); }
    ~Bracket() { mod_audio_engine_private::end_stream_activation(); }
  } bracket;
  plugin.activate();
}

}  // namespace

bool mod_runtime_initialize(const fs::path& root, const std::string& game_id,
                            const std::string& rom_sha1, std::string* error) {
  gba_mod_audio_reset();
  Runtime& record = mods::runtime();
  record = Runtime{};
  record.root = root;
  record.game_id = game_id;
  record.rom_sha1 = rom_sha1;
  if (game_id.empty() || !mods::valid_sha1(rom_sha1)) {
    mods::set_error(error, "invalid GBA mod target identity");
    return false;
  }
  if (!mods::scan(record, &record.error)) {
    // Nothing of a catalogue that failed is offered: the launcher shows only
    // the broken folders.
    record.packages.clear();
    mods::set_error(error, record.error);
    return false;
  }
  if (!read_stored_selection(record)) {
    mods::set_error(error, record.error);
    return false;
  }
  record.validation = mods::validate(record);
  record.initialized = true;
  record.error.clear();
  return true;
}

void mod_runtime_activate_plugins() {
  Runtime& record = mods::runtime();
  if (!record.initialized) return;
  reset_view_settings(record);
  // The line worker finishes its lines under the layers they were given.
  if (const gba::GbaPpu* ppu = velantric::active_ppu()) ppu->settle_lines();
  gba::foreign_presentation_internal::clear();
  gba_mod_disable_all_function_hooks();
  gba_mod_audio_reset();
  mods::run_reset_callbacks();
  for (const mods::ResolvedPlugin& plugin : record.active.plugins) {
    if (plugin.activate != nullptr) activate(plugin);
  }
}

const char* mod_runtime_required_asset_path(const std::string& package_id,
                                            const std::string& asset_id) {
  const Runtime& record = mods::runtime();
  const auto package = record.asset_paths.find(package_id);
  if (package == record.asset_paths.end()) return nullptr;
  const auto asset = package->second.find(asset_id);
  return asset == package->second.end() ? nullptr : asset->second.c_str();
}

size_t mod_runtime_load_error_count() { return mods::runtime().load_errors.size(); }

}  // namespace velantric

extern "C" {

int gba_mod_runtime_initialize_c(const char* root, const char* game_id, const char* rom_sha1) {
  return velantric::mod_runtime_initialize(root != nullptr ? root : "mods",
                                           game_id != nullptr ? game_id : "",
                                           rom_sha1 != nullptr ? rom_sha1 : "", nullptr)
             ? 1
             : 0;
}

int gba_mod_runtime_commit_c(const char* rom_path) {
  return velantric::mod_runtime_commit(rom_path != nullptr ? rom_path : "", nullptr) ? 1 : 0;
}

void gba_mod_runtime_activate_plugins_c(void) {
  velantric::mod_runtime_activate_plugins();
}

const char* gba_mod_runtime_last_error_c(void) {
  return velantric::mods::runtime().error.c_str();
}

const TarselLauncherCModProvider* gba_mod_runtime_launcher_provider_c(void) {
  return velantric::mods::runtime().initialized ? velantric::mod_runtime_launcher_provider()
                                                : nullptr;
}

const char* gba_mod_required_asset_path(const char* package_id, const char* asset_id) {
  if (package_id == nullptr || asset_id == nullptr) return nullptr;
  return velantric::mod_runtime_required_asset_path(package_id, asset_id);
}

}  // extern "C"
