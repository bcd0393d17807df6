// Opening an image or data file for reading without ever blocking on it. The
// cartridge, BIOS, save and configuration readers go through here so that a
// FIFO, device or socket given in their place is refused with a message
// instead of waiting for a writer that never comes (or reading a device's
// endless stream). The open itself does not block (O_NONBLOCK); the type is
// then checked on the open descriptor, so the check and the read see the same
// file.
#pragma once

#include <cstdio>
#include <string>

namespace gba {

// Opens `path` for binary reading when it names a regular file (links are
// followed). Returns null otherwise; `reason` (when non-null) then receives
// "open failed" (missing, unreadable, or a folder, which holds no bytes) or
// "not a regular file" (a FIFO, device or socket), and errno says why
// (EISDIR for a folder, EINVAL for another file that is not regular).
std::FILE* open_regular_file(const std::string& path, std::string* reason);

}  // namespace gba
