// Build tool: writes the source file holding the SHA-1 and CRC-32 of the two
// programs' cartridge images. An empty or unreadable image gives empty
// digests (the program then refuses to start and says why).
//
// Usage: vask_rom_digest OUT.cpp BASE_ROM EXPANDED_ROM
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "gba/digest.h"
#include "host/read_file.h"

namespace {

struct Digest {
  std::string sha1;
  uint32_t crc32 = 0;
};

Digest digest_of(const std::string& path) {
  Digest d;
  if (path.empty()) return d;
  std::string error;
  const std::vector<uint8_t> bytes = velantric::read_file(path, &error);
  if (!error.empty() || bytes.empty()) {
    std::fprintf(stderr, "vask_rom_digest: cannot read %s\n", path.c_str());
    return d;
  }
  d.sha1 = gba::sha1(bytes.data(), bytes.size()).hex();
  d.crc32 = gba::crc32(bytes.data(), bytes.size());
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vask_rom_digest OUT.cpp BASE_ROM EXPANDED_ROM\n");
    return 2;
  }
  const Digest base = digest_of(argv[2]);
  const Digest expanded = digest_of(argv[3]);
  std::ostringstream text;
  text << "// Written by vask_rom_digest: the cartridge images the programs are for.\n"
       << "#include \"vask_entry.h\"\n\n"
       << "namespace vask {\n"
       << "const char* const kBaseRomSha1 = \"" << base.sha1 << "\";\n"
       << "const uint32_t kBaseRomCrc32 = " << base.crc32 << "u;\n"
       << "const char* const kExpandedRomSha1 = \"" << expanded.sha1 << "\";\n"
       << "const uint32_t kExpandedRomCrc32 = " << expanded.crc32 << "u;\n"
       << "}  // namespace vask\n";
  std::ifstream old(argv[1]);
  std::stringstream existing;
  existing << old.rdbuf();
  if (existing.str() == text.str()) return 0;
  std::ofstream out(argv[1], std::ios::trunc);
  out << text.str();
  return out ? 0 : 1;
}
