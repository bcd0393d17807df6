// The pieces of the build-time translator: configuration and symbol-map
// reading, function naming, dispatch-row building and checking, and the
// writer of the generated sources.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "selfheal/function_finder.h"

namespace velantric::codegen {

// A function entry named by the configuration ([[extra_func]]).
struct ExtraFunc {
  uint32_t address = 0;
  CpuMode mode = CpuMode::ARM;
};

// A sized table of code addresses ([[jump_table]], format "abs32").
struct JumpTable {
  uint32_t address = 0;
  uint32_t stride = 4;
  uint32_t count = 0;
  // "auto": bit 0 of each entry selects Thumb; "arm"/"thumb" force the mode.
  std::string entries_mode = "auto";
};

struct TranslatorConfig {
  std::vector<ExtraFunc> extra_funcs;
  std::vector<JumpTable> jump_tables;
};

// Reads the translator's keys from a TOML text; other tables and keys are
// ignored. False with a message naming the line on a malformed entry.
bool parse_config(const std::string& text, TranslatorConfig* config, std::string* error);

struct SymbolEntry {
  uint32_t address = 0;  // bit 0 set: Thumb code
  uint32_t size = 0;
  std::string name;
};

// Symbol map lines: "<hex address> [<hex size>] <name>", '#' starts a comment.
std::vector<SymbolEntry> parse_symbol_map(const std::string& text);

// [A-Za-z_][A-Za-z0-9_]*
bool is_identifier(const std::string& name);

// Host name of each function, by finder key (address * 2 + Thumb). A symbol
// name is used only when it is an identifier; clashes get the address added.
std::vector<std::string> function_names(const std::vector<Function>& functions,
                                        const std::vector<SymbolEntry>& symbols);

struct DispatchRow {
  uint32_t pc = 0;
  uint8_t thumb = 0;
  uint8_t interior = 0;
  size_t function = 0;  // index into the function list
};

// One entry row per function and one interior row per resume label, sorted by
// pc, ARM before Thumb, entry before interior; a label shared by overlapping
// functions keeps the first function's row.
std::vector<DispatchRow> dispatch_rows(const std::vector<Function>& functions);

// The table invariants: strictly ordered, no duplicate row, bit 0 of pc
// clear, and no row for work RAM (0x02000000-0x03FFFFFF), whose code can
// change at run time.
bool check_dispatch_rows(const std::vector<DispatchRow>& rows, std::string* error);

struct TranslateRequest {
  std::string image_path;
  std::string out_dir;
  std::string config_path;
  std::string symbols_path;
  uint32_t parts = 4;
  uint32_t base = 0x08000000u;
};

struct TranslateSummary {
  uint32_t functions = 0;
  uint32_t arm_functions = 0;
  uint32_t thumb_functions = 0;
  uint32_t instructions = 0;
  uint32_t dispatch_rows = 0;
  uint32_t symbols = 0;
};

// Tables of code addresses the finder cannot size (indexed at run time):
// runs of at least kMinPointerTableRun aligned words outside the found code,
// starting right after an unconditional jump to a register or loaded value
// of found code, that each point at plausible code of the image in the
// state bit 0 selects. Returns the seeds not yet known as function entries.
inline constexpr size_t kMinPointerTableRun = 2;
inline constexpr int kPointerTableRounds = 4;
std::vector<FunctionSeed> pointer_table_seeds(const std::vector<uint8_t>& image, uint32_t base,
                                              const std::vector<Function>& functions);

// Discovers the functions of an image (seeded from its entry, the
// configuration, the symbol map and the code-address tables found in it).
std::vector<Function> discover_functions(const std::vector<uint8_t>& image, uint32_t base,
                                         const TranslatorConfig& config,
                                         const std::vector<SymbolEntry>& symbols);

bool translate_image(const TranslateRequest& request, TranslateSummary* summary,
                     std::string* error);

}  // namespace velantric::codegen
