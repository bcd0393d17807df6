// State slots of the local two-console co-op session. A co-op slot holds the
// whole session ("GBSS": both consoles and the cable) in a file of its own
// beside the single-console slot of the same number, named like it with
// ".coop" added (game.state3.coop beside game.state3; state3.coop in a state
// folder), so the two kinds never share a name: a single-console slot name
// always ends in ".state" and a digit.
//
// The file: "GBCO", version 1 (u32), the cartridge image's SHA-1 as 40
// lower-case hex digits, the session blob's length (u64) and FNV-1a 32
// digest (u32), then the blob. Reading checks all of it before the session
// sees the blob, and says in one sentence what is wrong with a file that
// does not fit.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velantric::local_link {

inline constexpr char kCoopSlotMagic[4] = {'G', 'B', 'C', 'O'};
inline constexpr uint32_t kCoopSlotVersion = 1;
inline constexpr size_t kCoopSlotHeaderBytes = 4 + 4 + 40 + 8 + 4;

// The co-op slot file of slot N: the single-console slot's path plus ".coop".
std::string coop_slot_path(const std::string& rom_path, const std::string& state_dir, int slot);

// The whole file for a session blob.
std::vector<uint8_t> coop_slot_file(std::span<const uint8_t> session_blob,
                                    const std::string& rom_sha1);

// The session blob of a co-op slot file's bytes, or false with the problem
// (a sentence naming `path`) in *problem.
bool read_coop_slot_file(std::span<const uint8_t> bytes, const std::string& rom_sha1,
                         const std::string& path, std::vector<uint8_t>* session_blob,
                         std::string* problem);

}  // namespace velantric::local_link
