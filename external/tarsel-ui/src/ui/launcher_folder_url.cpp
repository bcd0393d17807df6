// Folder addresses (see launcher_folder_url.h).
#include "ui/launcher_folder_url.h"

#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;

bool separator(char c) {
  return c == '/' || c == '\\';
}

// Takes an unsigned byte, so the bytes of a UTF-8 sequence, all 0x80 or above, match no range and
// get percent-encoded one by one.
bool kept(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string launcher_directory_path_url(const std::string& path) {
  std::string text = fs::path(path).lexically_normal().generic_string();
  for (char& c : text)
    if (c == '\\') c = '/';
  // Tested on the original path because normalising may fold two leading separators into one. The
  // next step restores them: "/nas/x" becomes "//nas/x" again.
  const bool share = path.size() >= 2 && separator(path[0]) && separator(path[1]);
  if (share && text.rfind("//", 0) != 0) text.insert(0, text.rfind('/', 0) == 0 ? "/" : "//");
  std::string url = text.rfind("//", 0) == 0  ? "file:"
                    : text.rfind('/', 0) == 0 ? "file://"
                                              : "file:///";
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Only a colon at index 1 with a slash after it stays literal; the one in "/a:b" becomes
    // "%3A".
    const bool drive_colon = c == ':' && i == 1 && text.size() > 2 && text[2] == '/';
    if (kept(c) || drive_colon) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      // High half first, then low: a space, 0x20, becomes "%20".
      url += kHex[c >> 4];
      url += kHex[c & 0x0F];
    }
  }
  return url;
}

// `folder` must not point into either output string, as both are cleared before it is read.
bool launcher_directory_url(const char* folder, std::string* url, std::string* error) {
  url->clear();
  error->clear();
  if (folder == nullptr || folder[0] == '\0') {
    *error = "No folder selected.";
    return false;
  }
  fs::path absolute;
  // The error_code overload reports file system errors, but converting the text to a path can
  // still throw.
  try {
    const fs::path given = fs::u8path(folder);
    std::error_code ec;
    absolute = fs::absolute(given, ec);
    if (ec) {
      *error = ec.message();
      return false;
    }
  } catch (const std::exception& e) {
    *error = std::string("Invalid folder path: ") + e.what();
    return false;
  }
  std::error_code ec;
  const fs::file_status status = fs::status(absolute, ec);
  if (!ec && fs::is_directory(status)) {
    *url = launcher_directory_path_url(absolute.string());
    return true;
  }
  *error = ec ? ec.message() : "The selected folder does not exist.";
  return false;
}
