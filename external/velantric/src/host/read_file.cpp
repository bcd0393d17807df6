/*
 * Reads a file whole by seeking to its end for the length, rewinding, and demanding exactly that
 * many bytes; each failure passes through one lambda that builds the message.
 */
#include "host/read_file.h"

#include <cstdio>
#include <memory>

#include "gba/regular_file.h"

namespace velantric {

std::vector<uint8_t> read_file(const std::string& path, std::string* error) {
  auto fail = [&](const char* what) {
    if (error) *error = what + path;
    return std::vector<uint8_t>{};
  };

  std::string reason;
  // The deleter closes the file on every return path below.
  std::unique_ptr<FILE, int (*)(FILE*)> file(gba::open_regular_file(path, &reason), &std::fclose);
  if (!file) {
    reason += ": ";
    return fail(reason.c_str());
  }

  if (std::fseek(file.get(), 0, SEEK_END) != 0) return fail("ftell failed: ");
  const long length = std::ftell(file.get());
  if (length < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return fail("ftell failed: ");

  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  // Returns before fread, since data() of an empty vector may be null.
  if (length == 0) return bytes;
  const size_t got = std::fread(bytes.data(), 1, bytes.size(), file.get());
  if (got != bytes.size()) return fail("short read: ");
  return bytes;
}

}  // namespace velantric
