/*
 * Stamps and checks cartridge headers, turns an ELF symbol table into a sorted list that can be
 * written as text and parsed again, balances the BIOS checksum, and loads and saves whole files.
 * The functions share no state: they work on the buffers passed in, and those that can fail return
 * false with a message. header_complement serves both fill_header and check_header, so a written
 * header and its check follow one formula. Multi-byte values are built from single bytes in le16
 * and le32, so results do not depend on the host's byte order or alignment.
 */
#include "romtool.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace velantric::guestkit {
namespace {

// `error` may be null, for callers that need only the true or false result.
void set_error(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// Zero is not in the set, so check_header has to treat the padding after a short title separately.
bool header_text_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '_' || c == '-' ||
         c == '.' || c == '!' || c == '&' || c == '\'';
}

bool code_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

uint16_t le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
// Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Gives eight lower-case digits, the form parse_symbol_list insists on. Single bytes come out at
// full width too: 0x96 prints as 00000096.
std::string hex32(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

}  // namespace

// Subtracts the 29 bytes and then 0x19 with unsigned wraparound and keeps the low byte. With 0x96
// at 0xB2 and zeros elsewhere, -0x96 - 0x19 = -0xAF, which gives 0x51. The complement's own byte
// at 0xBD lies outside the sum, so its old value does not matter.
uint8_t header_complement(const uint8_t* rom) {
  unsigned chk = 0;
  for (size_t i = 0xA0; i <= 0xBC; ++i) chk -= rom[i];
  return static_cast<uint8_t>((chk - 0x19) & 0xFF);
}

bool fill_header(std::vector<uint8_t>& rom, const HeaderFields& fields, std::string* error) {
  if (rom.size() < kHeaderSize) {
    set_error(error,
              "image too small for a cartridge header: " + std::to_string(rom.size()) + " bytes");
    return false;
  }
  // An empty title passes, since all_of is true for an empty range; it becomes twelve zero bytes.
  // All the field checks come before the first write, so a refused call leaves the image
  // unchanged.
  if (fields.title.size() > kTitleLength ||
      !std::all_of(fields.title.begin(), fields.title.end(), header_text_char)) {
    set_error(error, "title must be at most 12 upper-case characters: \"" + fields.title + "\"");
    return false;
  }
  if (fields.game_code.size() != 4 ||
      !std::all_of(fields.game_code.begin(), fields.game_code.end(), code_char)) {
    set_error(error,
              "game code must be 4 upper-case letters or digits: \"" + fields.game_code + "\"");
    return false;
  }
  if (fields.maker_code.size() != 2 ||
      !std::all_of(fields.maker_code.begin(), fields.maker_code.end(), code_char)) {
    set_error(error,
              "maker code must be 2 upper-case letters or digits: \"" + fields.maker_code + "\"");
    return false;
  }
  // Clearing first pads a short title and zeroes the reserved bytes that check_header tests. Bytes
  // below 0xA0 are not touched.
  std::fill(rom.begin() + kTitleOffset, rom.begin() + kHeaderSize, 0);
  std::memcpy(rom.data() + kTitleOffset, fields.title.data(), fields.title.size());
  std::memcpy(rom.data() + kGameCodeOffset, fields.game_code.data(), 4);
  std::memcpy(rom.data() + kMakerCodeOffset, fields.maker_code.data(), 2);
  rom[kFixedOffset] = kFixedValue;
  rom[kVersionOffset] = fields.version;
  // Must come last, because the complement covers the title, the codes, the fixed byte and the
  // version.
  rom[kComplementOffset] = header_complement(rom.data());
  return true;
}

bool check_header(const std::vector<uint8_t>& rom, std::string* error) {
  if (rom.size() < kHeaderSize) {
    set_error(error,
              "image too small for a cartridge header: " + std::to_string(rom.size()) + " bytes");
    return false;
  }
  const uint32_t entry = le32(rom.data());
  // The top byte 0xEA is an unconditional ARM branch and the low 24 bits are its offset, which may
  // have any value: bytes 2E 00 00 EA read as 0xEA00002E and pass.
  if ((entry & 0xFF000000u) != 0xEA000000u) {
    set_error(error, "entry word 0x" + hex32(entry) + " is not an ARM branch");
    return false;
  }
  // After the first zero the rest of the title must be zero: "AB" and ten zeros pass, but "AB", a
  // zero and "C" fail at offset 0xA3. Twelve characters without a zero are fine.
  bool title_end = false;
  for (size_t i = 0; i < kTitleLength; ++i) {
    const char c = static_cast<char>(rom[kTitleOffset + i]);
    if (c == 0) {
      title_end = true;
    } else if (title_end || !header_text_char(c)) {
      set_error(error, "bad title character at offset 0x" + hex32(kTitleOffset + i));
      return false;
    }
  }
  // One loop covers both codes, as the maker code at 0xB0 directly follows the four bytes of the
  // game code.
  for (size_t i = 0; i < 6; ++i) {
    if (!code_char(static_cast<char>(rom[kGameCodeOffset + i]))) {
      set_error(error,
                "bad game or maker code character at offset 0x" + hex32(kGameCodeOffset + i));
      return false;
    }
  }
  if (rom[kFixedOffset] != kFixedValue) {
    set_error(error, "fixed byte at 0xB2 is 0x" + hex32(rom[kFixedOffset]) + ", not 0x96");
    return false;
  }
  // 0xB3 and 0xB4 are not in this list, so an image may hold other values there, although
  // fill_header writes zeros.
  for (size_t i : {0xB5u, 0xB6u, 0xB7u, 0xB8u, 0xB9u, 0xBAu, 0xBBu, 0xBEu, 0xBFu}) {
    if (rom[i] != 0) {
      set_error(error,
                "reserved header byte at 0x" + hex32(static_cast<uint32_t>(i)) + " is not zero");
      return false;
    }
  }
  const uint8_t want = header_complement(rom.data());
  if (rom[kComplementOffset] != want) {
    set_error(error, "complement check is 0x" + hex32(rom[kComplementOffset]) + ", expected 0x" +
                         hex32(want));
    return false;
  }
  return true;
}

// These words go into the symbol list, and parse_symbol_list accepts only these three, so the two
// must change together.
const char* symbol_mode_name(SymbolMode mode) {
  switch (mode) {
    case SymbolMode::kArm: return "arm";
    case SymbolMode::kThumb: return "thumb";
    case SymbolMode::kData: return "data";
  }
  return "data";
}

// Works in two passes, because a mapping symbol may come later in the table than the label it
// governs: the first gathers names and mapping symbols, the second picks modes. `out` is filled
// only in the second pass, so it is empty after a failure.
bool read_elf_symbols(const std::vector<uint8_t>& elf, std::vector<GuestSymbol>* out,
                      std::string* error) {
  out->clear();
  const size_t n = elf.size();
  // 52 bytes is the size of a 32-bit ELF header, which keeps the fixed offsets read below in
  // range. The literal is split because the E would otherwise be taken as another hex digit of the
  // escape.
  if (n < 52 || std::memcmp(elf.data(),
                            "\x7f"
                            "ELF",
                            4) != 0) {
    set_error(error, "not an ELF file");
    return false;
  }
  if (elf[4] != 1 || elf[5] != 1) {
    set_error(error, "not a 32-bit little-endian ELF file");
    return false;
  }
  if (le16(&elf[18]) != 40) {
    set_error(error, "ELF file is not for ARM");
    return false;
  }
  const uint32_t shoff = le32(&elf[32]);
  const uint16_t shentsize = le16(&elf[46]);
  const uint16_t shnum = le16(&elf[48]);
  // shoff is compared with n first so that n - shoff cannot wrap, and the product is taken in 64
  // bits. Entries longer than the standard 40 bytes are allowed, since the loop steps by
  // shentsize.
  if (shentsize < 40 || shoff > n || static_cast<uint64_t>(shnum) * shentsize > n - shoff) {
    set_error(error, "ELF section table out of range");
    return false;
  }
  struct Section {
    uint32_t type, flags, offset, size, link, entsize;
  };
  std::vector<Section> sections(shnum);
  for (uint16_t i = 0; i < shnum; ++i) {
    const uint8_t* s = &elf[shoff + static_cast<size_t>(i) * shentsize];
    sections[i] = {le32(s + 4),  le32(s + 8),  le32(s + 16),
                   le32(s + 20), le32(s + 24), le32(s + 36)};
  }
  // Compares by subtraction because offset + size could wrap in 32 bits: 0xFFFFFFF0 + 0x20 would
  // come out as 0x10.
  const auto in_file = [n](const Section& s) { return s.offset <= n && s.size <= n - s.offset; };
  const Section* symtab = nullptr;
  for (const Section& s : sections) {
    if (s.type == 2) symtab = &s;  // SHT_SYMTAB
  }
  if (!symtab) {
    set_error(error, "ELF file has no symbol table");
    return false;
  }
  // 16 bytes is the size of a 32-bit symbol entry, and `link` is the index of the section holding
  // the names.
  if (!in_file(*symtab) || symtab->entsize < 16 || symtab->link >= shnum ||
      !in_file(sections[symtab->link])) {
    set_error(error, "ELF symbol table out of range");
    return false;
  }
  const Section& strtab = sections[symtab->link];
  // The search for the closing zero stops at the end of the string table, so an unterminated name
  // is refused instead of read past the section.
  const auto name_at = [&](uint32_t off, std::string* name) {
    if (off >= strtab.size) return false;
    const char* base = reinterpret_cast<const char*>(&elf[strtab.offset]);
    const void* end = std::memchr(base + off, 0, strtab.size - off);
    if (!end) return false;
    *name = std::string(base + off, static_cast<const char*>(end));
    return true;
  };

  struct Raw {
    uint32_t value, size;
    uint8_t type;
    uint16_t shndx;
    std::string name;
  };
  std::vector<Raw> raws;
  // Mapping symbols per section: (address, mode).
  std::vector<std::vector<std::pair<uint32_t, SymbolMode>>> maps(shnum);
  const size_t count = symtab->size / symtab->entsize;
  // Entry 0 is the reserved null symbol.
  for (size_t i = 1; i < count; ++i) {
    const uint8_t* e = &elf[symtab->offset + i * symtab->entsize];
    Raw r{le32(e + 4), le32(e + 8), static_cast<uint8_t>(e[12] & 0xF), le16(e + 14), {}};
    if (!name_at(le32(e), &r.name)) {
      set_error(error, "ELF symbol name out of range");
      return false;
    }
    // This also makes shndx a valid index into `sections` and `maps` for the lines below.
    if (r.shndx == 0 || r.shndx >= shnum) continue;      // undefined, absolute, common
    if ((sections[r.shndx].flags & 0x2) == 0) continue;  // not SHF_ALLOC
    // Only the second character counts, so a suffixed "$t.1" is still a Thumb marker. Longer names
    // starting with '$' never reach the output.
    if (r.name.size() >= 2 && r.name[0] == '$') {
      const char k = r.name[1];
      if (k == 'a' || k == 't' || k == 'd') {
        maps[r.shndx].push_back({r.value, k == 'a'   ? SymbolMode::kArm
                                          : k == 't' ? SymbolMode::kThumb
                                                     : SymbolMode::kData});
      }
      continue;
    }
    raws.push_back(std::move(r));
  }
  for (auto& m : maps)
    std::sort(m.begin(), m.end(), [](auto& a, auto& b) { return a.first < b.first; });

  for (const Raw& r : raws) {
    if (r.name.empty() || r.type == 3 || r.type == 4) continue;  // section, file
    if (r.name[0] == '.') continue;  // local labels (.L*, libgcc internals)
    GuestSymbol sym;
    sym.name = r.name;
    sym.size = r.size;
    // Bit 0 carries the state and is not part of the address: 0x08000101 becomes Thumb code at
    // 0x08000100.
    if (r.type == 2) {  // STT_FUNC
      sym.mode = (r.value & 1) ? SymbolMode::kThumb : SymbolMode::kArm;
      sym.address = r.value & ~1u;
    } else if (r.type == 1) {  // STT_OBJECT
      sym.mode = SymbolMode::kData;
      sym.address = r.value;
    } else if (r.type == 0) {                    // STT_NOTYPE: a label
      if (r.name.rfind("__", 0) == 0) continue;  // linker-script markers
      sym.address = r.value;
      sym.mode = SymbolMode::kData;
      if (sections[r.shndx].flags & 0x4) {  // SHF_EXECINSTR
        // The last mapping symbol at or below the label decides, which is why the maps were
        // sorted; ARM holds when there is none. With $t at 0x100 and $d at 0x120, a label at 0x110
        // is Thumb and one at 0x120 is data.
        sym.mode = SymbolMode::kArm;
        for (const auto& [addr, mode] : maps[r.shndx]) {
          if (addr > r.value) break;
          sym.mode = mode;
        }
      }
      if (sym.mode == SymbolMode::kThumb) sym.address &= ~1u;
    } else {
      continue;
    }
    out->push_back(std::move(sym));
  }
  std::sort(out->begin(), out->end(), [](const GuestSymbol& a, const GuestSymbol& b) {
    return a.address != b.address ? a.address < b.address : a.name < b.name;
  });
  // Neighbours equal in all four fields are merged; aliases with different names at one address
  // stay.
  out->erase(std::unique(out->begin(), out->end()), out->end());
  return true;
}

// parse_symbol_list splits on whitespace, so a name must not contain any to be read back.
std::string format_symbol_list(const std::vector<GuestSymbol>& symbols) {
  std::string text;
  for (const GuestSymbol& s : symbols) {
    text += hex32(s.address) + " " + hex32(s.size) + " " + symbol_mode_name(s.mode) + " " + s.name +
            "\n";
  }
  return text;
}

// After a failure `out` still holds the symbols from the lines before the bad one, so use it only
// when the result is true.
bool parse_symbol_list(const std::string& text, std::vector<GuestSymbol>* out, std::string* error) {
  out->clear();
  std::istringstream in(text);
  std::string line;
  size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Empty lines are skipped but counted, so the number in a message matches the line in the
    // file.
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string addr, size, mode, name, extra;
    fields >> addr >> size >> mode >> name;
    const auto bad = [&](const char* what) {
      set_error(error, "symbol list line " + std::to_string(number) + ": " + what);
      return false;
    };
    if (name.empty() || (fields >> extra)) return bad("expected address, size, mode and name");
    const auto parse_hex = [](const std::string& t, uint32_t* v) {
      // Exactly eight digits always fit in 32 bits, so the shifts below lose nothing.
      if (t.size() != 8) return false;
      uint32_t r = 0;
      for (char c : t) {
        int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
        if (d < 0) return false;
        r = (r << 4) | static_cast<uint32_t>(d);
      }
      *v = r;
      return true;
    };
    GuestSymbol s;
    if (!parse_hex(addr, &s.address) || !parse_hex(size, &s.size)) {
      return bad("address and size must be 8 lower-case hexadecimal digits");
    }
    if (mode == "arm") {
      s.mode = SymbolMode::kArm;
    } else if (mode == "thumb") {
      s.mode = SymbolMode::kThumb;
    } else if (mode == "data") {
      s.mode = SymbolMode::kData;
    } else {
      return bad("mode must be arm, thumb or data");
    }
    s.name = name;
    out->push_back(std::move(s));
  }
  return true;
}

std::string format_label_map(const std::vector<GuestSymbol>& symbols) {
  std::string text;
  for (const GuestSymbol& s : symbols) {
    if (s.mode == SymbolMode::kData) continue;
    text += "0x" + hex32(s.address) + " " + s.name + "\n";
  }
  return text;
}

// The sum wraps at 32 bits, which finish_bios depends on. One to three bytes left over at the end
// are not counted.
uint32_t bios_word_sum(const std::vector<uint8_t>& image) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 4 <= image.size(); i += 4) sum += le32(&image[i]);
  return sum;
}

bool finish_bios(std::vector<uint8_t>& image, std::string* error) {
  if (image.size() > kBiosChecksumAdjustOffset) {
    set_error(error, "BIOS image is " + std::to_string(image.size()) + " bytes, more than " +
                         std::to_string(kBiosChecksumAdjustOffset) +
                         " (the last word balances the checksum)");
    return false;
  }
  image.resize(kBiosSize, 0);
  // The resize has just made the last word zero, so the sum covers everything else and the
  // difference, modulo 2^32, is the word needed. If the rest adds up to 0xBAAE1880, the adjustment
  // is 0xFFFFFFFF.
  const uint32_t adjust = kBiosChecksum - bios_word_sum(image);
  for (size_t b = 0; b < 4; ++b) {
    image[kBiosChecksumAdjustOffset + b] = static_cast<uint8_t>(adjust >> (8 * b));
  }
  return true;
}

bool read_file(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    set_error(error, "cannot open " + path);
    return false;
  }
  // Replaces the former contents; an empty file succeeds with an empty vector.
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    set_error(error, "cannot read " + path);
    return false;
  }
  return true;
}

// Writes a temporary in the same folder and renames it over `path`, so a failed write leaves the
// former file as it was. The inner block closes the stream before the rename.
bool write_file(const std::string& path, const void* data, size_t size, std::string* error) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream outf(tmp, std::ios::binary | std::ios::trunc);
    if (!outf) {
      set_error(error, "cannot create " + tmp);
      return false;
    }
    outf.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!outf.flush()) {
      set_error(error, "cannot write " + tmp);
      std::remove(tmp.c_str());
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    set_error(error, "cannot rename " + tmp + " to " + path);
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace velantric::guestkit
