// Relocatable work-RAM templates of the build-time translator.
//
// Code a cartridge copies into work RAM is collected as regions of guest code
// (from the RAM sections of the cartridge's ELF, or from [[ram_code]] entries
// of the configuration that name the code's bytes in the image), cut into
// straight-line pieces of 2-64 bytes and translated once per distinct piece
// into a template function that runs at any base. The generated source holds
// the template functions (ram_aot_<i>), the tables ram_templates and
// ram_entries, and their counts; the tables unit registers them.
//
// Configuration keys (TOML):
//   [[ram_code]]  addr = <image address>  size = <bytes>  mode = "arm"|"thumb"
//   [[ram_hook]]  addr = <work-RAM address>   (an ARM entry that offers the
//                                              mod system's function-entry hook)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "selfheal/function_finder.h"

namespace velantric::codegen {

// One run of guest code in one instruction set, with its bytes.
struct RamCodeRegion {
  uint32_t address = 0;  // where the bytes were found (RAM address or image address)
  CpuMode mode = CpuMode::ARM;
  std::vector<uint8_t> bytes;
};

struct RamCodeConfigEntry {
  uint32_t address = 0;
  uint32_t size = 0;
  CpuMode mode = CpuMode::ARM;
};

struct RamTemplateConfig {
  std::vector<RamCodeConfigEntry> code;
  std::vector<uint32_t> hooks;  // hookable work-RAM ARM entries
};

// Reads [[ram_code]] and [[ram_hook]] from a TOML text; other tables are
// ignored. False with a message naming the line on a malformed entry.
bool parse_ram_template_config(const std::string& text, RamTemplateConfig* config,
                               std::string* error);

// The code regions of the RAM sections of an ELF image: allocated, executable
// sections placed in 0x02000000-0x03FFFFFF, split by the ARM mapping symbols
// ($a, $t, $d) or, without them, by the function symbols. False with a message
// when the file is not a little-endian 32-bit ARM ELF or is truncated.
bool ram_regions_from_elf(const std::vector<uint8_t>& elf, std::vector<RamCodeRegion>* regions,
                          std::string* error);

// The regions that [[ram_code]] entries name in an image loaded at `base`.
bool ram_regions_from_config(const RamTemplateConfig& config, const std::vector<uint8_t>& image,
                             uint32_t base, std::vector<RamCodeRegion>* regions,
                             std::string* error);

// One template: the piece's bytes and, for ARM pieces with a live immediate
// (an unconditional MOV or ADD with an immediate, without S and without PC
// operands), the compare mask that leaves those immediates out.
struct RamTemplatePiece {
  CpuMode mode = CpuMode::ARM;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> mask;  // empty: exact compare
};

struct RamIndexRow {
  uint64_t key = 0;
  uint32_t template_index = 0;
  uint32_t offset = 0;
};

// Cuts regions into pieces: a piece ends after an unconditional transfer of
// control, before an undefined instruction, or at 64 bytes. Identical pieces
// are kept once.
std::vector<RamTemplatePiece> cut_ram_pieces(const std::vector<RamCodeRegion>& regions);

// One index row per instruction position, in lookup order: key ascending,
// then template size descending, then template index, then offset.
std::vector<RamIndexRow> ram_index_rows(const std::vector<RamTemplatePiece>& pieces);

// The generated source: template functions, tables and counts.
std::string ram_templates_source(const std::vector<RamTemplatePiece>& pieces,
                                 const std::vector<uint32_t>& hooks);

}  // namespace velantric::codegen
