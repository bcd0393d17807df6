// The debug server's command dispatcher. A request line is not parsed as
// JSON: the dispatcher looks for command words in double quotes, in a fixed
// order, and reads each command's parameters by searching the line for the
// quoted key. It writes exactly one JSON object (no line feed) per line,
// success or error, and never fails otherwise.
//
// Commands that touch the machine or the runtime's rings run through the
// Context's `with_machine`, so the session decides where that is safe; the
// frame steps, resume, pause, run status, ping and quit never need it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "debug/tcp_debug_server.h"

namespace velantric::debug {

// Clears `reply`, then answers `line` (without its line terminator). Sets
// `quit` only for the "quit" command.
void dispatch_command(const TcpDebugServer::Context& context, std::string_view line,
                      std::string& reply, bool& quit);

// The unsigned parameter `key` (given without quotes): after the first
// "key", its colon and any spaces and double quotes, a 0x-prefixed hex or a
// decimal number, wrapping modulo 2^64. Empty when missing.
std::optional<uint64_t> scan_unsigned(std::string_view line, std::string_view key);
// The same, and whether the number was too large for 64 bits (and wrapped).
std::optional<uint64_t> scan_unsigned_wrapping(std::string_view line, std::string_view key,
                                               bool* wrapped);
// The string parameter `key`: after the first "key", its colon and spaces, a
// double-quoted text; each backslash is dropped and the character after it
// kept as it is. Empty when missing or never closed.
std::optional<std::string> scan_string(std::string_view line, std::string_view key);

// `text` as the inside of a JSON string: backslash and double quote get a
// backslash, bytes below 0x20 become \u00XX, well-formed UTF-8 is kept and
// every other byte from 0x80 up becomes \u00XX too, so the reply is always
// valid UTF-8.
std::string json_escaped(std::string_view text);

}  // namespace velantric::debug
