// Opening an image or data file for reading without ever blocking on it. The
// cartridge, BIOS, save and configuration readers go through here so that a
// FIFO, device or socket given in their place is refused with a message
// instead of waiting for a writer that never comes (or reading a device's
// endless stream). The open itself does not block (O_NONBLOCK); the type is
// then checked on the open descriptor, so the check and the read see the same
// file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace gba {

// Opens `path` for binary reading when it names a regular file (links are
// followed). Returns null otherwise; `reason` (when non-null) then receives
// "open failed" (missing, unreadable, or a folder, which holds no bytes) or
// "not a regular file" (a FIFO, device or socket), and errno says why
// (EISDIR for a folder, EINVAL for another file that is not regular).
std::FILE* open_regular_file(const std::string& path, std::string* reason);

// Reads the whole of the regular file `path` (opened as above) into `bytes`,
// refusing it before a byte is read when it holds more than `max_bytes`.
// False on any failure, `bytes` then empty and `reason` (when non-null) one
// of "open failed", "is a folder", "not a regular file", "too large (over N
// bytes)" or
// "read failed". The file is read through its open descriptor, so a file that
// grows meanwhile still yields at most `max_bytes`.
bool read_regular_file(const std::string& path, uint64_t max_bytes, std::vector<uint8_t>& bytes,
                       std::string* reason);

// Splits a text file's contents into lines as an editor shows them: a leading
// UTF-8 byte-order mark is skipped, "\r\n" and "\n" both end a line, and a
// final line without a line end still counts. The runtime's and the
// launcher's readers of settings files share it.
std::vector<std::string> split_text_lines(std::string_view text);

}  // namespace gba
