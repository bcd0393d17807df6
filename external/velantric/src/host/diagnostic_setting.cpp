/*
 * Scans the ini file line by line, noting whether the current section is the wanted one, and lets
 * matching key lines overwrite a result that starts as the caller's fallback.
 */
#include "host/diagnostic_setting.h"

#include <vector>

#include "host/controls.h"
#include "host/ini_file.h"

namespace velantric {

bool diagnostic_replay_setting(const std::string& path, bool fallback) {
  std::vector<std::string> lines;
  bool exists = false;
  if (!ini::read_lines(path, lines, &exists) || !exists) return fallback;
  bool result = fallback;
  bool in_section = false;
  for (const std::string& raw : lines) {
    const ini::Line line = ini::classify(raw);
    if (line.kind == ini::Line::kHeader) {
      // Unlike the controls loader, this compares section and key in exact case.
      in_section = controls::trim(line.section) == "Diagnostics";
    } else if (line.kind == ini::Line::kKey && in_section && line.key == "replay_capture") {
      result = line.value != "0";
    }
  }
  return result;
}

}  // namespace velantric
