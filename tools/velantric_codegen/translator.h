// The pieces of the build-time translator: configuration and symbol-map
// reading, function naming, dispatch-row building and checking, and the
// writer of the generated sources.
#pragma once

#include <cstdint>
#include <map>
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

// A guest function entry that the game layer may replace through a
// function-entry hook ([[hookable]]): its translated prologue asks the mod
// system first. Bit 0 of the address in the file selects Thumb unless a mode
// is given.
struct HookableEntry {
  uint32_t address = 0;
  CpuMode mode = CpuMode::ARM;
};

struct TranslatorConfig {
  std::vector<ExtraFunc> extra_funcs;
  std::vector<JumpTable> jump_tables;
  std::vector<HookableEntry> hookable;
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

// A table of code addresses in the image: one the configuration names or one
// the function finder recovered and sized. Each word is a case target.
struct CodeTable {
  uint32_t address = 0;  // where the table's data starts
  uint32_t stride = 4;
  uint32_t count = 0;
  std::string entries_mode = "auto";  // as JumpTable::entries_mode
  std::vector<uint32_t> words;        // the words of its cases, as read from the image
};

// Function key -> "gf_autojt_<table>_<case>" for each function whose entry is
// a case of one of the tables (the lowest table and its first case win).
std::map<uint64_t, std::string> case_names(const std::vector<Function>& functions,
                                           const std::vector<CodeTable>& tables);

// Host name of each function, by finder key (address * 2 + Thumb). A symbol
// name is used only when it is an identifier; clashes get the address added.
// A function without a symbol whose entry is a case of one of `tables` is
// named after the table and the case: gf_autojt_<table>_<case>.
std::vector<std::string> function_names(const std::vector<Function>& functions,
                                        const std::vector<SymbolEntry>& symbols,
                                        const std::vector<CodeTable>& tables = {});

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
  // The cartridge's ELF file: its work-RAM code sections become templates.
  std::string elf_path;
  uint32_t parts = 4;
  uint32_t base = 0x08000000u;
};

struct TranslateSummary {
  uint32_t functions = 0;
  uint32_t arm_functions = 0;
  uint32_t thumb_functions = 0;
  uint32_t instructions = 0;
  uint32_t dispatch_rows = 0;
  uint32_t entry_rows = 0;
  uint32_t interior_rows = 0;
  uint32_t symbols = 0;
  uint32_t jump_table_cases = 0;  // functions named after a table case
  uint32_t hookable = 0;          // functions whose prologue has the mod-hook check
  uint32_t idle_backedges = 0;    // back-edges marked as idle-loop candidates
  uint32_t ram_templates = 0;
  uint32_t ram_entries = 0;
};

// Fills the function, ARM/Thumb and instruction counts of a summary.
void count_functions(const std::vector<Function>& functions, TranslateSummary* summary);

// The summary line the translator prints.
std::string format_summary(const std::string& image, const TranslateSummary& summary,
                           uint32_t parts);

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
// `tables`, when given, receives the code tables of the configuration and
// those the finder recovered.
std::vector<Function> discover_functions(const std::vector<uint8_t>& image, uint32_t base,
                                         const TranslatorConfig& config,
                                         const std::vector<SymbolEntry>& symbols,
                                         std::vector<CodeTable>* tables = nullptr);

bool translate_image(const TranslateRequest& request, TranslateSummary* summary,
                     std::string* error);

}  // namespace velantric::codegen
