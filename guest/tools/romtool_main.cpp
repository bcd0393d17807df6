// vask_romtool: finishes linked guest programs.
//   vask_romtool header IN.bin OUT.gba --title T --code CODE [--maker MK] [--version N]
//   vask_romtool check ROM.gba
//   vask_romtool symbols IN.elf OUT.sym
//   vask_romtool bios IN.bin IN.elf OUT.bin OUT.map OUT.sha1
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gba/digest.h"
#include "romtool.h"

using namespace velantric::guestkit;

namespace {

// Returns 1 so that a command can report and stop in one statement; main passes the value on as
// the exit status.
int fail(const std::string& text) {
  std::fprintf(stderr, "vask_romtool: %s\n", text.c_str());
  return 1;
}

int usage() {
  return fail(
      "usage: vask_romtool header IN OUT --title T --code C [--maker M] [--version N] | "
      "check ROM | symbols ELF OUT | bios IN ELF OUT MAP SHA1");
}

// Options come in key and value pairs after the two paths, and a repeated one overrides the
// earlier. Leaving out --code ends in a refusal by fill_header, while leaving out --title gives an
// empty title.
int cmd_header(int argc, char** argv) {
  if (argc < 4) return usage();
  HeaderFields fields;
  // fill_header needs exactly two characters, so the optional maker code starts with a valid
  // value.
  fields.maker_code = "00";
  for (int i = 4; i < argc; i += 2) {
    const std::string key = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[i + 1];
    if (key == "--title") {
      fields.title = value;
    } else if (key == "--code") {
      fields.game_code = value;
    } else if (key == "--maker") {
      fields.maker_code = value;
    } else if (key == "--version") {
      char* end = nullptr;
      // Base 0 also takes prefixed numbers: "0x10" is 16 and "010" is 8. Text left after the
      // number, as in "1a", is refused.
      const unsigned long v = std::strtoul(value.c_str(), &end, 0);
      if (!end || *end || v > 255) return fail("version must be 0..255");
      fields.version = static_cast<uint8_t>(v);
    } else {
      return usage();
    }
  }
  std::vector<uint8_t> rom;
  std::string error;
  if (!read_file(argv[2], &rom, &error)) return fail(error);
  // Cartridge images are handled in whole words; pad the tail.
  while (rom.size() % 4) rom.push_back(0);
  if (!fill_header(rom, fields, &error)) return fail(error);
  // fill_header leaves the entry word alone, so this is where an input that does not start with an
  // ARM branch is caught. The output is written only after both calls succeed.
  if (!check_header(rom, &error)) return fail(std::string(argv[3]) + ": " + error);
  if (!write_file(argv[3], rom.data(), rom.size(), &error)) return fail(error);
  return 0;
}

int cmd_check(int argc, char** argv) {
  if (argc != 3) return usage();
  std::vector<uint8_t> rom;
  std::string error;
  if (!read_file(argv[2], &rom, &error)) return fail(error);
  if (!check_header(rom, &error)) return fail(std::string(argv[2]) + ": " + error);
  return 0;
}

int cmd_symbols(int argc, char** argv) {
  if (argc != 4) return usage();
  std::vector<uint8_t> elf;
  std::vector<GuestSymbol> symbols;
  std::string error;
  if (!read_file(argv[2], &elf, &error)) return fail(error);
  if (!read_elf_symbols(elf, &symbols, &error)) return fail(std::string(argv[2]) + ": " + error);
  const std::string text = format_symbol_list(symbols);
  if (!write_file(argv[3], text.data(), text.size(), &error)) return fail(error);
  return 0;
}

int cmd_bios(int argc, char** argv) {
  if (argc != 7) return usage();
  std::vector<uint8_t> image, elf;
  std::vector<GuestSymbol> symbols;
  std::string error;
  if (!read_file(argv[2], &image, &error)) return fail(error);
  if (!read_file(argv[3], &elf, &error)) return fail(error);
  // Has to run before the digest is taken, so that the hash covers the padded and balanced image
  // that is written out.
  if (!finish_bios(image, &error)) return fail(error);
  if (!read_elf_symbols(elf, &symbols, &error)) return fail(std::string(argv[3]) + ": " + error);
  const std::string map = format_label_map(symbols);
  std::string out_name = argv[4];
  // The digest line carries the bare file name, "out/bios.bin" becoming "bios.bin", in the layout
  // sha1sum -c reads, so it can be checked from inside the output folder.
  const size_t slash = out_name.find_last_of('/');
  if (slash != std::string::npos) out_name = out_name.substr(slash + 1);
  const std::string digest = gba::sha1(image.data(), image.size()).hex() + "  " + out_name + "\n";
  // The writes stop at the first failure, and files already written stay.
  if (!write_file(argv[4], image.data(), image.size(), &error) ||
      !write_file(argv[5], map.data(), map.size(), &error) ||
      !write_file(argv[6], digest.data(), digest.size(), &error)) {
    return fail(error);
  }
  return 0;
}

}  // namespace

// argv[1] picks the command, and each command checks its own argument count. The exit status is 0
// on success and 1 for a failure or wrong usage.
int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string cmd = argv[1];
  if (cmd == "header") return cmd_header(argc, argv);
  if (cmd == "check") return cmd_check(argc, argv);
  if (cmd == "symbols") return cmd_symbols(argc, argv);
  if (cmd == "bios") return cmd_bios(argc, argv);
  return usage();
}
