// Shared pieces of the catalogue tests: a temporary mods folder with
// packages written from manifest text, a clean mod interface per test, and
// a dialog backend that answers open-file requests from a script.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "gba/digest.h"
#include "gba/foreign_layers.h"
#include "host/dialogs.h"
#include "mods/audio_engine.h"
#include "mods/function_hooks.h"
#include "mods/plugins.h"
#include "mods/runtime.h"
#include "mods/state_file.h"

namespace mods_fixture {

namespace fs = std::filesystem;

inline const std::string kGame = "game";
inline const std::string kRomSha1 = "0123456789abcdef0123456789abcdef01234567";
inline const std::string kOtherSha1 = "fedcba9876543210fedcba9876543210fedcba98";

inline void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string sha1_of(const std::string& bytes) {
  return gba::sha1(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()).hex();
}

// A complete manifest: the package header, one target, then `body` (features,
// plugins, options, assets).
inline std::string manifest(const std::string& id, const std::string& version,
                            const std::string& body, const std::string& sha1 = kRomSha1) {
  return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id +
         "\"\n\n[[target]]\ngame_id = \"" + kGame + "\"\nrom_sha1 = \"" + sha1 + "\"\n\n" + body;
}

// A feature section, optionally switched on by default, with its plugins.
inline std::string feature(const std::string& id, bool on,
                           const std::vector<std::string>& plugins) {
  std::string text = "[[feature]]\nid = \"" + id + "\"\nname = \"" + id + "\"\n";
  text += on ? "default_enabled = true\n" : "";
  for (const std::string& plugin : plugins) {
    text += "\n[[plugin]]\nid = \"" + plugin + "\"\nfeature = \"" + id + "\"\n";
  }
  return text + "\n";
}

inline std::string asset(const std::string& feature_id, const std::string& id,
                         const std::string& name, const std::string& bytes) {
  return "[[asset]]\nid = \"" + id + "\"\nname = \"" + name + "\"\nfeature = \"" + feature_id +
         "\"\nsha1 = \"" + sha1_of(bytes) + "\"\nsize = " + std::to_string(bytes.size()) +
         "\nextensions = [\"bin\"]\npurpose = \"Needed for " + id + ".\"\n\n";
}

// A folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() /
            ("vask_mods_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Open-file answers in turn, then "cancel"; counts what was asked.
class ScriptedPicker : public velantric::DialogBackend {
 public:
  std::vector<std::string> answers;
  std::vector<std::string> titles;
  int boxes = 0;
  std::optional<std::string> open_file(const std::string& title,
                                       const std::vector<velantric::FileFilter>&) override {
    titles.push_back(title);
    const size_t i = titles.size() - 1;
    if (i < answers.size()) return answers[i];
    return std::nullopt;
  }
  void message_box(const std::string&, const std::string&, velantric::MessageIcon) override {
    ++boxes;
  }
};

class UsePicker {
 public:
  explicit UsePicker(velantric::DialogBackend* backend)
      : previous_(velantric::set_dialog_backend(backend)) {}
  ~UsePicker() { velantric::set_dialog_backend(previous_); }
  UsePicker(const UsePicker&) = delete;
  UsePicker& operator=(const UsePicker&) = delete;

 private:
  velantric::DialogBackend* previous_;
};

// Each test starts with no plugins, hooks, layers, audio or catalogue, and a
// mods folder of its own at root().
class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override { clean(); }
  void TearDown() override { clean(); }

  static void clean() {
    velantric::mods::clear_plugin_registries_for_testing();
    velantric::mod_hooks::clear_table_for_testing();
    velantric::mod_audio_engine_private::discard_all_for_testing();
    velantric::mods::set_state_write_for_testing(nullptr);
    gba::foreign_presentation_internal::clear();
    velantric::mods::runtime() = velantric::mods::Runtime{};
  }

  fs::path root() const { return dir_.path() / "mods"; }
  void install(const std::string& id, const std::string& version, const std::string& text) const {
    write_text(root() / "packages" / id / version / "manifest.toml", text);
  }
  fs::path file(const std::string& name, const std::string& bytes) const {
    const fs::path path = dir_.path() / name;
    write_text(path, bytes);
    return path;
  }

  TempDir dir_;
};

}  // namespace mods_fixture
