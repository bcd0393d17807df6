// velantric_codegen: the build-time translator. Reads one guest code image
// (with its configuration and an optional symbol map), discovers the guest
// functions in it and writes the translated host functions, the dispatch
// table and the guest symbol map as C++ sources compiled into a program.
//
//   velantric_codegen --image game.gba --out DIR [--config game.toml]
//                     [--symbols game.map] [--elf game.elf] [--parts N]
//   velantric_codegen --bios gba_bios.bin --out DIR [--config bios.toml]
//                     [--symbols gba_bios.labels] [--parts N]
//
// DIR receives translated_part_<i>.cpp (i = 0 .. N-1, the functions spread
// over the parts so they compile in parallel), translated_decls.h and
// translated_tables.cpp, and translated_ram_templates.cpp with the templates
// of the code the cartridge copies to work RAM (from the ELF's RAM sections
// and the configuration's [[ram_code]] entries); for a BIOS image (--bios,
// with its label map as the symbols) bios_part_<i>.cpp, bios_decls.h and
// bios_tables.cpp. A summary of counts goes to stdout.
//
// The configuration names further function entries ([[extra_func]] addr,
// mode), sized tables of code addresses whose cases become functions named
// gf_autojt_<table>_<case> ([[jump_table]] addr, stride, count, format
// "abs32", entries_mode) and the entries a function-entry hook may replace,
// whose prologues ask the mod system first ([[hookable]] addr, mode).
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "bios_mode.h"
#include "translator.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: velantric_codegen (--image IMAGE | --bios IMAGE) --out DIR "
               "[--config TOML] [--symbols MAP] [--elf ELF] [--parts N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  velantric::codegen::TranslateRequest req;
  bool bios = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if ((arg == "--image" || arg == "--bios") && has_value) {
      if (!req.image_path.empty()) return usage();
      bios = arg == "--bios";
      req.image_path = argv[++i];
    } else if (arg == "--out" && has_value) {
      req.out_dir = argv[++i];
    } else if (arg == "--config" && has_value) {
      req.config_path = argv[++i];
    } else if (arg == "--symbols" && has_value) {
      req.symbols_path = argv[++i];
    } else if (arg == "--elf" && has_value) {
      req.elf_path = argv[++i];
    } else if (arg == "--parts" && has_value) {
      char* end = nullptr;
      const unsigned long n = std::strtoul(argv[++i], &end, 10);
      if (end == nullptr || *end != '\0' || n == 0 || n > 256) return usage();
      req.parts = static_cast<uint32_t>(n);
    } else {
      return usage();
    }
  }
  if (req.image_path.empty() || req.out_dir.empty()) return usage();
  try {
    std::string error;
    velantric::codegen::TranslateSummary summary;
    const bool ok = bios ? velantric::codegen::translate_bios(req, &summary, &error)
                         : velantric::codegen::translate_image(req, &summary, &error);
    if (!ok) {
      std::fprintf(stderr, "velantric_codegen: %s\n", error.c_str());
      return 1;
    }
    std::fputs(velantric::codegen::format_summary(req.image_path, summary, req.parts).c_str(),
               stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velantric_codegen: %s\n", e.what());
    return 1;
  }
  return 0;
}
