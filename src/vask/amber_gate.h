// Content of the earlier game, "Amber Gate", for players who own it: its
// heroes from their own save, its icons, some of its texts, its portraits
// and sprites.
//
// At start-up the program entry calls `amberGateFind`, which looks for the
// player's earlier-game cartridge image (the "VASK_PC_AMBER_GATE_ROM"
// file, then ".gba" files of the session cartridge's folder and of the
// program's folder), accepts it only by its SHA-1 digest, and builds the
// relocatable "AGD1" data block from it and from its save. The host RAM
// layout reserves room for the block, and the information block writer
// places it there (relocated to its guest address) whenever its magic is
// missing; the expansion's guest code reads it like any other guest data.
// Without an accepted image nothing is printed and there is no block.
//
// The block and its pointer list are process state: built once on the main
// thread before the session starts, read-only afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vask {

inline constexpr uint32_t kAmberGateImageBytes = 0x1000000;
inline constexpr uint32_t kAmberGateSaveBytes = 512;
inline constexpr uint32_t kAmberGateHeaderBytes = 76;

// Looks for the earlier game's cartridge and save before the session starts.
void amberGateFind(const std::vector<std::string>& args);
// The same with `programFolder` in place of the running program's folder.
void amberGateFindFrom(const std::vector<std::string>& args,
                       const std::filesystem::path& programFolder);

// Bytes of the imported data block; 0 when there is none.
uint32_t amberGateBlockSize();
// A copy of the block with `base` added to every pointer field.
std::vector<uint8_t> amberGateBlockAt(uint32_t base);
// Whether the guest word at `base` is the block's magic "AGD1".
bool amberGatePresent(uint32_t base);
// Writes the block relocated to `base` through the guest bus, one 32-bit
// write per word in ascending order; nothing without a block.
void amberGateWrite(uint32_t base);

// The build's settings: the digest (40 lower-case hexadecimal digits) and
// game code an earlier-game image must have.
const char* amberGateBuildSha1();
const char* amberGateBuildCode();
// The digest and game code in force: the build's settings until a test
// sets others. `code` is four characters.
void amberGateSetExpected(const std::string& sha1, const std::string& code);
const std::string& amberGateExpectedSha1();
const std::string& amberGateExpectedCode();

// For tests: builds the block from `image` as an accepted image at
// `romPath` would (the save is looked up from that path), offsets of the
// pointer fields, and a return to the state before any lookup.
void amberGateBuildForTesting(const std::vector<uint8_t>& image,
                              const std::filesystem::path& romPath);
const std::vector<uint32_t>& amberGatePointerFields();
void amberGateResetForTesting();

}  // namespace vask
