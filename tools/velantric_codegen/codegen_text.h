// Text and file helpers shared by the translator's cartridge, BIOS and
// work-RAM template writers.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "selfheal/body_emitter.h"
#include "selfheal/function_finder.h"

namespace velantric::codegen {

std::string trim(const std::string& s);
// A decimal or 0x-prefixed hexadecimal number that fits 32 bits (no sign).
bool parse_u32(const std::string& text, uint32_t* out);
std::string hex8(uint32_t v);
// A C string literal of any text.
std::string c_literal(const std::string& s);
bool in_work_ram(uint32_t a);
uint32_t instruction_count(const Function& f);
bool read_file(const std::string& path, std::string* out, std::string* error);
// Leaves an unchanged file alone, so the build does not recompile it.
bool write_file(const std::string& path, const std::string& text, std::string* error);

// How the host functions of one image are written.
struct FunctionSources {
  std::string out_dir;
  // File names: <prefix>_decls.h and <prefix>_part_<i>.cpp.
  std::string prefix;
  // First line of the declarations header.
  std::string decls_title;
  // Code put at the top of every function body (may be empty).
  std::string prologue;
  uint32_t parts = 1;
  uint32_t base = 0;
  const std::unordered_set<uint64_t>* hookable = nullptr;
  // A loop over functions that follow each other back to back may jump
  // within one host function (the prologue must be the image guard).
  bool local_loops = false;
};

// Writes the declarations and the function bodies, spread over the parts by
// instruction count in address order. `idle_backedges`, when given, receives
// the number of loop back-edges that report to idle-loop elision.
bool write_function_sources(const FunctionSources& spec, const std::vector<Function>& functions,
                            const std::vector<std::string>& names,
                            const FunctionNames& name_map,
                            const std::vector<uint8_t>& image, uint32_t* idle_backedges,
                            std::string* error);

}  // namespace velantric::codegen
