// The translator's BIOS mode: the 16 KiB BIOS image at guest address 0 is
// translated like the cartridge, but into a set of its own that programs link
// beside the cartridge's: its functions, `kBiosDispatchTable` (rows below
// 0x4000 only) and the BIOS part of the guest symbol table, plus an image
// check so that the runtime uses the translation only while the BIOS loaded
// on the bus is the image it was made from.
//
// Discovery starts from the three exception vectors the runtime enters
// (reset 0x00, SWI 0x08, IRQ 0x18); a label map, when given, adds names and
// entries. An image without a label map is discovered from the vectors alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "translator.h"

namespace velantric::codegen {

inline constexpr uint32_t kBiosImageSize = 0x4000;
inline constexpr uint32_t kBiosResetVector = 0x00000000;
inline constexpr uint32_t kBiosSwiVector = 0x00000008;
inline constexpr uint32_t kBiosIrqVector = 0x00000018;

// Discovers the BIOS functions: the three entered vectors as one-instruction
// functions, everything reachable from them, the configuration's entries,
// the labels of the map (whose state is taken from bit 0 when set, otherwise
// from the code around them), and the return points of ARM calls made by
// setting LR from PC before a computed jump. No function starts at and no
// label lies on the vectors that are never entered (0x04, 0x0C, 0x10, 0x14).
std::vector<Function> discover_bios_functions(const std::vector<uint8_t>& image,
                                              const TranslatorConfig& config,
                                              const std::vector<SymbolEntry>& labels);

// Guest names of the functions, in the order given: the label map's name for
// an entry it names, else the vector and handler names for the vectors and
// their branch targets, else "afunc_"/"tfunc_" and the eight-digit address.
std::vector<std::string> bios_function_names(const std::vector<Function>& functions,
                                             const std::vector<uint8_t>& image,
                                             const std::vector<SymbolEntry>& labels);

// The BIOS table invariants on top of the common ones: every row lies below
// 0x4000, the three entered vectors are entry rows, the other vectors have no
// row.
bool check_bios_dispatch_rows(const std::vector<DispatchRow>& rows, std::string* error);

// Translates a BIOS image (exactly 16,384 bytes); the output files in
// request.out_dir are bios_part_<i>.cpp, bios_decls.h and bios_tables.cpp.
bool translate_bios(const TranslateRequest& request, TranslateSummary* summary, std::string* error);

}  // namespace velantric::codegen
