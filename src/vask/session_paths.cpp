#include "session_paths.h"

#include <fstream>
#include <system_error>

namespace vask {

std::filesystem::path executableFolder() {
  // The link is read in full; there is no length limit to cut it at.
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || self.empty()) return {};
  return self.parent_path();
}

std::string argValue(const std::vector<std::string>& args, const std::string& option) {
  if (args.size() < 3) return {};
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == option) return args[i + 1];
  }
  return {};
}

std::string sessionRomPath(const std::vector<std::string>& args) {
  if (std::string rom = argValue(args, "--rom"); !rom.empty()) return rom;
  const std::string config = argValue(args, "--config");
  if (config.empty()) return {};
  std::ifstream file(config);
  if (!file) return {};
  // Read as written: no unescaping, trimming or comments; a line starting
  // with "path" followed by other letters matches too.
  std::string section;
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line[0] == '[') {
      section = line;
      continue;
    }
    if (section != "[rom]" || line.rfind("path", 0) != 0) continue;
    const size_t open = line.find('"');
    if (open == std::string::npos) continue;
    const size_t close = line.find('"', open + 1);
    return line.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
  }
  return {};
}

}  // namespace vask
