#include "host/image_resolver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "debug/file_replace.h"
#include "gba/digest.h"
#include "gba/regular_file.h"
#include "host/dialogs.h"
#include "host/read_file.h"

namespace velantric {
namespace {

namespace fs = std::filesystem;

std::string text_or_empty(const char* text) {
  return text != nullptr ? text : "";
}

std::string hex8(uint32_t value) {
  char buffer[9];
  std::snprintf(buffer, sizeof buffer, "%08X", value);
  return buffer;
}

bool same_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// A rejected configured or remembered image is about to be passed over for
// the dialog; say which and why, on one line.
void report_passed_over(const AssetSpec& spec, const char* which, const std::string& path,
                        const std::string& error) {
  std::string reason = error;
  for (char& c : reason) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::fprintf(stderr, "[velantric:image] %s: %s file \"%s\" rejected: %s\n",
               text_or_empty(spec.display_name).c_str(), which, path.c_str(), reason.c_str());
}

// The path as an absolute one, so a remembered file means the same file
// whatever folder the program is started from next time.
std::string absolute_path(const std::string& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(fs::path(path), ec);
  return ec ? path : absolute.lexically_normal().string();
}

// The remembered path: the first line of a small regular file. A FIFO, device
// or folder planted under the name is passed over at once, never waited on.
std::string read_cache(const std::string& cache_path, bool* opened) {
  constexpr uint64_t kMaxCacheBytes = 64 * 1024;
  std::vector<uint8_t> bytes;
  *opened = gba::read_regular_file(cache_path, kMaxCacheBytes, bytes, nullptr);
  if (!*opened) return {};
  const std::vector<std::string> lines =
      gba::split_text_lines(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return lines.empty() ? std::string() : lines.front();
}

}  // namespace

std::string program_folder(const std::string& program) {
  const fs::path given(program);
  if (given.has_parent_path()) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(given, ec);
    return ec ? given.parent_path().string() : absolute.lexically_normal().parent_path().string();
  }
  // Started through the search path: the folder of the running executable.
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && self.has_parent_path()) return self.parent_path().string();
  return ".";
}

AssetResult load_and_validate(const std::string& path, const AssetSpec& spec) {
  AssetResult result;
  result.path = path;
  const std::string name = text_or_empty(spec.display_name);
  auto size_mismatch = [&](uint64_t length) {
    result.error = name + " size mismatch: got " + std::to_string(length) + " bytes, expected " +
                   std::to_string(spec.expected_size) + " bytes.";
    return result;
  };

  // A file of the wrong length is refused without reading it all.
  if (spec.expected_size != 0) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        static_cast<uint64_t>(st.st_size) != spec.expected_size) {
      return size_mismatch(static_cast<uint64_t>(st.st_size));
    }
  }

  std::string read_error;
  result.bytes = read_file(path, &read_error);
  if (!read_error.empty()) {
    result.bytes.clear();
    result.error = read_error;
    return result;
  }
  if (result.bytes.empty()) {
    result.error = "read failed: " + path;
    return result;
  }
  if (spec.expected_size != 0 && result.bytes.size() != spec.expected_size) {
    const uint64_t length = result.bytes.size();
    result.bytes.clear();
    return size_mismatch(length);
  }

  result.sha1 = gba::sha1(result.bytes.data(), result.bytes.size()).hex();
  result.crc32 = gba::crc32(result.bytes.data(), result.bytes.size());

  const std::string expected_sha1 = text_or_empty(spec.expected_sha1);
  const std::string also_sha1 = text_or_empty(spec.also_accepted_sha1);
  const bool sha1_ok = expected_sha1.empty() || same_ignoring_case(expected_sha1, result.sha1) ||
                       (!also_sha1.empty() && same_ignoring_case(also_sha1, result.sha1));
  const bool crc_ok = spec.expected_crc32 == 0 || spec.expected_crc32 == result.crc32;
  if (sha1_ok && crc_ok) {
    result.ok = true;
    return result;
  }

  std::string message = name + " hash mismatch:\n" + "  SHA-1 got " + result.sha1;
  if (!expected_sha1.empty()) message += "\n        expected " + expected_sha1;
  message += "\n  CRC32 got " + hex8(result.crc32);
  if (spec.expected_crc32 != 0) message += "\n        expected " + hex8(spec.expected_crc32);
  if (spec.strict) {
    result.error = message;
  } else {
    result.warning = message +
                     "\n\nThis is not the recompiled-against image. Behavior is undefined; "
                     "proceeding anyway.";
    result.ok = true;
  }
  return result;
}

void write_cache(const std::string& cache_path, const std::string& path) {
  // Through the safe replacement, so a reader never sees a half-written file,
  // a link stays a link, the file keeps its mode, and a folder or device of
  // that name is left alone. Remembering is a convenience: a failure only
  // means the next run asks again.
  (void)debug::write_file_replacing(cache_path, path + "\n", nullptr);
}

AssetResult resolve_asset(const std::string& configured_path, const AssetSpec& spec,
                          const std::string& anchor) {
  const std::string name = text_or_empty(spec.display_name);
  // Without a file name there is nothing to remember the choice in.
  const bool remember = spec.remember && spec.cache_name != nullptr && *spec.cache_name != '\0';
  const std::string cache_path =
      (fs::path(program_folder(anchor)) / text_or_empty(spec.cache_name)).string();

  // A file the player named is used or refused: the remembered image stands
  // in only when no file was named at all.
  if (!configured_path.empty() && spec.configured_is_final) {
    if (!exists(configured_path)) {
      AssetResult missing;
      missing.path = configured_path;
      missing.error = name + ": no such file: " + configured_path;
      return missing;
    }
    AssetResult result = load_and_validate(configured_path, spec);
    if (result.ok && remember) write_cache(cache_path, absolute_path(configured_path));
    return result;
  }
  if (!configured_path.empty()) {
    if (exists(configured_path)) {
      AssetResult result = load_and_validate(configured_path, spec);
      if (result.ok) {
        if (remember) write_cache(cache_path, absolute_path(configured_path));
        return result;
      }
      report_passed_over(spec, "configured", configured_path, result.error);
    } else {
      report_passed_over(spec, "configured", configured_path, "no such file");
    }
  }

  // What became of the remembered file, for the message when nothing else
  // is found: the player should learn which file went missing.
  std::string remembered_note;
  if (remember) {
    bool opened = false;
    const std::string remembered = read_cache(cache_path, &opened);
    if (opened && !remembered.empty() && exists(remembered)) {
      AssetResult result = load_and_validate(remembered, spec);
      if (result.ok) return result;
      report_passed_over(spec, "remembered", remembered, result.error);
      remembered_note = " The file remembered in " + cache_path + " (" + remembered +
                        ") was rejected.";
    } else if (opened && !remembered.empty()) {
      report_passed_over(spec, "remembered", remembered, "no such file");
      remembered_note = " The file remembered in " + cache_path + " no longer exists: " +
                        remembered + ".";
    }
  }

  if (spec.fallback_path != nullptr && *spec.fallback_path != '\0' && exists(spec.fallback_path)) {
    AssetResult result = load_and_validate(spec.fallback_path, spec);
    if (result.ok) return result;
    report_passed_over(spec, "shipped", spec.fallback_path, result.error);
  }

  DialogBackend& dialogs = dialog_backend();
  const std::vector<FileFilter> filters = parse_file_filter(spec.filter);
  const std::string title = text_or_empty(spec.title);
  if (!dialogs.available()) {
    AssetResult unavailable;
    unavailable.error =
        name + ": no file given and no file dialog available to choose one." + remembered_note;
    return unavailable;
  }
  for (;;) {
    const std::optional<std::string> chosen = dialogs.open_file(title, filters);
    if (!chosen || chosen->empty()) {
      AssetResult cancelled;
      cancelled.error = name + ": no file selected (dialog cancelled).";
      return cancelled;
    }
    AssetResult result = load_and_validate(*chosen, spec);
    if (!result.ok) {
      dialogs.message_box(result.error + "\n\nPlease pick a different file.", name,
                          MessageIcon::kError);
      continue;
    }
    if (!result.warning.empty()) dialogs.message_box(result.warning, name, MessageIcon::kWarning);
    if (remember) write_cache(cache_path, absolute_path(*chosen));
    return result;
  }
}

AssetResult validate_asset_path(const std::string& path, const AssetSpec& spec) {
  const std::string name = text_or_empty(spec.display_name);
  AssetResult result;
  if (path.empty()) {
    result.error = name + ": no file selected.";
    return result;
  }
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (!ec && fs::is_regular_file(status)) return load_and_validate(path, spec);
  result.path = path;
  result.error = name + ": file is missing or is not a regular file.";
  return result;
}

}  // namespace velantric
