/*
 * Turns code that runs from work RAM into C++ source for relocatable templates. Regions come from
 * the sections of an ELF file and from address ranges named in the configuration; both readers
 * append to one kind of list, so their results can share a vector. The regions are cut into short
 * pieces without duplicates, and each piece becomes a host function with its bytes and, where
 * needed, a mask. A sorted index maps instruction words to piece and offset. A piece's position in
 * the list names its function and arrays and is stored in the index, so the list must keep its
 * order once cut.
 */
#include "ram_templates_gen.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <unordered_set>

#include "armv4t/decoder.h"
#include "codegen_text.h"
#include "selfheal/body_emitter.h"

namespace velantric::codegen {

namespace {

using armv4t::Cond;
using armv4t::Instr;
using armv4t::IrOp;

// Every template runs as if placed at the start of IWRAM: its labels are
// 0x03000000 + offset, the canonical resume addresses dispatch hands over.
constexpr uint32_t kCanonicalBase = 0x03000000u;
// Size limit of a piece in bytes: 16 ARM or 32 Thumb instructions.
constexpr uint32_t kMaxPiece = 64;

// Assembles up to four bytes with the lowest first, so 34 12 gives 0x1234. The caller must have
// checked that `size` bytes are there.
uint32_t le(const uint8_t* p, uint32_t size) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < size; ++i) v |= uint32_t{p[i]} << (8 * i);
  return v;
}

// `pc` is the address the instruction is decoded for and need not match `offset`; cutting passes
// the region's address, masking the canonical one.
Instr decode_at(const std::vector<uint8_t>& bytes, size_t offset, bool thumb, uint32_t pc) {
  const uint32_t raw = le(bytes.data() + offset, thumb ? 2u : 4u);
  return thumb ? armv4t::ThumbDecoder::decode(static_cast<uint16_t>(raw), pc)
               : armv4t::ArmDecoder::decode(raw, pc);
}

// Compares set flags and write no register, so an rd of 15 in one of them is no jump.
bool is_compare(IrOp op) {
  return op == IrOp::TST || op == IrOp::TEQ || op == IrOp::CMP || op == IrOp::CMN;
}

// Two ranges of enumerators, so the result depends on the order in which IrOp declares them.
bool is_data_processing(IrOp op) {
  return (op >= IrOp::AND && op <= IrOp::RSC) || (op >= IrOp::ORR && op <= IrOp::MVN);
}

// Whether execution never goes on with the next instruction.
bool ends_piece(const Instr& in) {
  // A conditional instruction may fall through, so it does not end a piece, even when it is a
  // branch.
  if (in.cond != Cond::AL) return false;
  switch (in.op) {
    case IrOp::B:
    case IrOp::BX: return true;
    // Bit 15 of the register list is the PC: a load that includes it is a jump.
    case IrOp::LDM: return in.list_load && (in.reg_list & 0x8000u) != 0;
    case IrOp::LDR: return in.rd == 15;
    default: return is_data_processing(in.op) && !is_compare(in.op) && in.rd == 15;
  }
}

// An ARM instruction whose immediate the template takes from the live code.
bool live_immediate(const Instr& in) {
  // Limited to unconditional MOV and ADD with an immediate that leave the flags alone. Writing r15
  // would be a jump, and an ADD that reads r15 depends on the instruction's address, so neither
  // qualifies.
  return !in.thumb && !in.undefined && in.cond == Cond::AL && !in.set_flags && in.rd <= 14 &&
         !in.op2.is_reg && (in.op == IrOp::MOV || (in.op == IrOp::ADD && in.rn <= 14));
}

std::string byte_list(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X,", bytes[i]);
    out += (i % 16 == 0) ? "\n    " : " ";
    out += b;
  }
  return out;
}

// ELF reading (32-bit little-endian ARM).
struct ElfSection {
  uint32_t name = 0, type = 0, flags = 0, addr = 0, offset = 0, size = 0, link = 0, entsize = 0;
};

}  // namespace

// Reads only the [[ram_code]] and [[ram_hook]] tables and skips the lines of other tables. Entries
// are appended to `config` as their headers appear and filled in afterwards, so after a failure it
// may hold a partial entry.
bool parse_ram_template_config(const std::string& text, RamTemplateConfig* config,
                               std::string* error) {
  enum class Section { kOther, kCode, kHook } section = Section::kOther;
  std::istringstream in(text);
  std::string raw;
  int line_no = 0;
  // Both start true so that the first header, which has no entry before it, passes the
  // completeness check.
  bool have_addr = true;
  bool have_size = true;
  const auto fail = [&](const std::string& what) {
    *error = "line " + std::to_string(line_no) + ": " + what;
    return false;
  };
  const auto complete = [&]() { return have_addr && have_size; };
  while (std::getline(in, raw)) {
    ++line_no;
    std::string line = raw;
    bool quoted = false;
    // A # inside double quotes belongs to the value; outside them it starts a comment.
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '"') quoted = !quoted;
      if (line[i] == '#' && !quoted) {
        line.resize(i);
        break;
      }
    }
    line = trim(line);
    if (line.empty()) continue;
    if (line[0] == '[') {
      // An entry is checked when the next header or the end of the text is reached, so the error
      // carries that later line number, not the entry's own.
      if (!complete()) return fail("[[ram_code]] needs addr and size, [[ram_hook]] addr");
      if (line.rfind("[[ram_code]]", 0) == 0) {
        section = Section::kCode;
        config->code.push_back({});
        have_addr = have_size = false;
        // Both header names are 12 characters long; what follows on the same line is parsed as
        // pairs of the new entry.
        line = trim(line.substr(12));
      } else if (line.rfind("[[ram_hook]]", 0) == 0) {
        section = Section::kHook;
        config->hooks.push_back(0);
        have_addr = false;
        // A hook has no size, so only its address is still awaited.
        have_size = true;
        line = trim(line.substr(12));
      } else {
        section = Section::kOther;
        continue;
      }
      if (line.empty()) continue;
    }
    if (section == Section::kOther) continue;
    // "key = value" pairs, several allowed on one line.
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    // Pairs are taken as three words, so the spaces around = are required: "addr = 0x02000000" is
    // read, "addr=0x02000000" is refused. Unknown keys are skipped with their values.
    for (size_t i = 0; i < w.size(); i += 3) {
      if (i + 2 >= w.size() || w[i + 1] != "=") return fail("expected key = value");
      const std::string& key = w[i];
      const std::string& value = w[i + 2];
      if (section == Section::kHook) {
        if (key != "addr" && key != "address") continue;
        uint32_t a = 0;
        if (!parse_u32(value, &a) || !in_work_ram(a) || (a & 3u) != 0) {
          return fail("[[ram_hook]] addr must be a word-aligned work-RAM address");
        }
        config->hooks.back() = a;
        have_addr = true;
        continue;
      }
      RamCodeConfigEntry& e = config->code.back();
      if (key == "addr" || key == "address") {
        if (!parse_u32(value, &e.address)) return fail("bad address " + value);
        have_addr = true;
      } else if (key == "size") {
        if (!parse_u32(value, &e.size) || e.size == 0 || e.size > 0x40000) {
          return fail("bad size " + value);
        }
        have_size = true;
      } else if (key == "mode") {
        // The words keep their quotes, so the comparison includes them.
        if (value == "\"arm\"") {
          e.mode = CpuMode::ARM;
        } else if (value == "\"thumb\"") {
          e.mode = CpuMode::Thumb;
        } else {
          return fail("mode must be \"arm\" or \"thumb\"");
        }
      }
    }
  }
  if (!complete()) return fail("[[ram_code]] needs addr and size, [[ram_hook]] addr");
  return true;
}

// Every check that can fail comes before the first region is appended, so a failure leaves
// `regions` as it was.
bool ram_regions_from_elf(const std::vector<uint8_t>& elf, std::vector<RamCodeRegion>* regions,
                          std::string* error) {
  const auto u16 = [&](size_t at) { return static_cast<uint32_t>(le(elf.data() + at, 2)); };
  const auto u32 = [&](size_t at) { return le(elf.data() + at, 4); };
  if (elf.size() < 52 || elf[0] != 0x7F || elf[1] != 'E' || elf[2] != 'L' || elf[3] != 'F' ||
      elf[4] != 1 || elf[5] != 1 || u16(18) != 40) {
    *error = "not a little-endian 32-bit ARM ELF file";
    return false;
  }
  const uint32_t shoff = u32(32);
  const uint32_t shentsize = u16(46);
  const uint32_t shnum = u16(48);
  // Computed in 64 bits, because a 32-bit sum could wrap and let a table beyond the end pass.
  if (shentsize < 40 || uint64_t{shoff} + uint64_t{shentsize} * shnum > elf.size()) {
    *error = "ELF section table lies outside the file";
    return false;
  }
  std::vector<ElfSection> sections(shnum);
  for (uint32_t i = 0; i < shnum; ++i) {
    const size_t at = shoff + size_t{i} * shentsize;
    ElfSection& s = sections[i];
    s.name = u32(at);
    s.type = u32(at + 4);
    s.flags = u32(at + 8);
    s.addr = u32(at + 12);
    s.offset = u32(at + 16);
    s.size = u32(at + 20);
    s.link = u32(at + 24);
    s.entsize = u32(at + 36);
    const bool has_bytes = s.type != 8;  // SHT_NOBITS occupies no file space
    if (has_bytes && uint64_t{s.offset} + s.size > elf.size()) {
      *error = "ELF section " + std::to_string(i) + " lies outside the file";
      return false;
    }
  }

  // Mapping symbols ($a ARM, $t Thumb, $d data) and function symbols by section.
  constexpr uint32_t kNone = 0xFFFFFFFFu;
  // Ordered by address, so that the next mark gives the end of the current one. Two marks at one
  // address leave the later one read.
  std::map<uint32_t, std::map<uint32_t, uint32_t>> marks;  // section -> addr -> mode/kNone
  std::map<uint32_t, std::map<uint32_t, std::pair<uint32_t, uint32_t>>> funcs;
  for (const ElfSection& symtab : sections) {
    // A symbol table's link is the index of its string table, hence the bound check before it is
    // used below.
    if (symtab.type != 2 || symtab.entsize < 16 || symtab.link >= shnum) continue;
    const ElfSection& strtab = sections[symtab.link];
    for (uint64_t at = symtab.offset; at + 16 <= uint64_t{symtab.offset} + symtab.size;
         at += symtab.entsize) {
      const uint32_t name = u32(at);
      const uint32_t value = u32(at + 4);
      const uint32_t size = u32(at + 8);
      const uint32_t type = elf[at + 12] & 0x0Fu;
      const uint32_t shndx = u16(at + 14);
      // Undefined symbols and reserved section indices belong to no section in the table.
      if (shndx == 0 || shndx >= shnum) continue;
      std::string n;
      for (uint64_t c = uint64_t{strtab.offset} + name;
           c < uint64_t{strtab.offset} + strtab.size && c < elf.size() && elf[c] != 0; ++c) {
        n += static_cast<char>(elf[c]);
      }
      if (n.size() >= 2 && n[0] == '$' && (n.size() == 2 || n[2] == '.')) {
        if (n[1] == 'a') marks[shndx][value] = 0;
        if (n[1] == 't') marks[shndx][value] = 1;
        if (n[1] == 'd') marks[shndx][value] = kNone;
      } else if (type == 2 && size != 0) {
        // Bit 0 of a function's value tells Thumb from ARM and is not part of the address: value
        // 0x03000101 with size 0x20 is stored as 0x03000100 with size 0x20 and mode 1.
        funcs[shndx][value & ~1u] = {size, value & 1u};
      }
    }
  }

  for (uint32_t i = 0; i < shnum; ++i) {
    const ElfSection& s = sections[i];
    // Allocated, executable code with bytes in the file, linked to work RAM.
    if (s.type != 1 || (s.flags & 0x6u) != 0x6u || s.size == 0 || !in_work_ram(s.addr)) continue;
    const uint64_t end = uint64_t{s.addr} + s.size;
    std::vector<std::pair<uint32_t, std::pair<uint32_t, uint32_t>>> runs;  // start, (end, mode)
    // Mapping symbols take precedence, since they also separate data from code. Function symbols
    // are used only for a section without any.
    if (!marks[i].empty()) {
      const auto& m = marks[i];
      for (auto it = m.begin(); it != m.end(); ++it) {
        const auto next = std::next(it);
        const uint64_t stop = next == m.end() ? end : next->first;
        // A data mark yields no run of its own, but it still ends the code run before it.
        if (it->second == kNone || it->first < s.addr || stop > end) continue;
        runs.push_back({it->first, {static_cast<uint32_t>(stop), it->second}});
      }
    } else {
      for (const auto& [addr, f] : funcs[i]) {
        if (addr < s.addr || uint64_t{addr} + f.first > end) continue;
        runs.push_back({addr, {addr + f.first, f.second}});
      }
    }
    for (const auto& [start, rest] : runs) {
      const uint32_t step = rest.second ? 2u : 4u;
      // The start is rounded up and the end down to whole instructions: an ARM run 0x03000002 to
      // 0x0300000E becomes 0x03000004 to 0x0300000C.
      uint32_t a = (start + step - 1) & ~(step - 1);
      const uint32_t stop = rest.first & ~(step - 1);
      if (stop <= a) continue;
      RamCodeRegion r;
      r.address = a;
      r.mode = rest.second ? CpuMode::Thumb : CpuMode::ARM;
      const size_t from = s.offset + (a - s.addr);
      r.bytes.assign(elf.begin() + static_cast<std::ptrdiff_t>(from),
                     elf.begin() + static_cast<std::ptrdiff_t>(from + (stop - a)));
      regions->push_back(std::move(r));
    }
  }
  return true;
}

// The addresses are where the code lies in the image, not where it runs: with base 0x08000000,
// address 0x08001000 is read from offset 0x1000. Regions of entries before a bad one stay in the
// list.
bool ram_regions_from_config(const RamTemplateConfig& config, const std::vector<uint8_t>& image,
                             uint32_t base, std::vector<RamCodeRegion>* regions,
                             std::string* error) {
  for (const RamCodeConfigEntry& e : config.code) {
    const uint32_t step = e.mode == CpuMode::Thumb ? 2u : 4u;
    // The comparison with `base` must come first, as the subtraction further on would wrap for a
    // lower address.
    if (e.address < base || (e.address & (step - 1)) != 0 || (e.size & (step - 1)) != 0 ||
        uint64_t{e.address - base} + e.size > image.size()) {
      char b[160];
      std::snprintf(b, sizeof b,
                    "[[ram_code]] at 0x%08X size 0x%X is not aligned code inside the image",
                    e.address, e.size);
      *error = b;
      return false;
    }
    RamCodeRegion r;
    r.address = e.address;
    r.mode = e.mode;
    const size_t from = e.address - base;
    r.bytes.assign(image.begin() + static_cast<std::ptrdiff_t>(from),
                   image.begin() + static_cast<std::ptrdiff_t>(from + e.size));
    regions->push_back(std::move(r));
  }
  return true;
}

// Walks each region once, closing a piece at an unconditional jump, at the size limit, before an
// undefined instruction and at the region's end.
std::vector<RamTemplatePiece> cut_ram_pieces(const std::vector<RamCodeRegion>& regions) {
  std::vector<RamTemplatePiece> pieces;
  std::set<std::pair<uint32_t, std::vector<uint8_t>>> seen;
  for (const RamCodeRegion& r : regions) {
    const bool thumb = r.mode == CpuMode::Thumb;
    const size_t step = thumb ? 2 : 4;
    size_t start = 0;
    // Ends the piece [start, stop) and begins the next at `stop`. An empty range adds nothing but
    // still moves `start`.
    const auto close = [&](size_t stop) {
      if (stop > start) {
        RamTemplatePiece p;
        p.mode = r.mode;
        p.bytes.assign(r.bytes.begin() + static_cast<std::ptrdiff_t>(start),
                       r.bytes.begin() + static_cast<std::ptrdiff_t>(stop));
        if (!thumb) {
          bool masked = false;
          std::vector<uint8_t> mask(p.bytes.size(), 0xFFu);
          for (size_t k = 0; k + 4 <= p.bytes.size(); k += 4) {
            if (!live_immediate(decode_at(p.bytes, k, false, kCanonicalBase + uint32_t(k)))) {
              continue;
            }
            // Clears the low 12 bits, the immediate and its rotation, and keeps the destination
            // register in the upper half of the second byte. MOV r1 as 0xE3A01C12 is thus matched
            // as 0xE3A01000.
            mask[k] = 0x00;
            mask[k + 1] = 0xF0;
            masked = true;
          }
          if (masked) p.mask = std::move(mask);
        }
        // Duplicates are judged by mode and full bytes, so pieces that differ only in a masked
        // immediate are both kept.
        if (seen.insert({thumb ? 1u : 0u, p.bytes}).second) pieces.push_back(std::move(p));
      }
      start = stop;
    };
    for (size_t k = 0; k + step <= r.bytes.size(); k += step) {
      const Instr in = decode_at(r.bytes, k, thumb, r.address + static_cast<uint32_t>(k));
      if (in.undefined) {
        close(k);
        // The undefined word itself is left out of both neighbouring pieces.
        start = k + step;
        continue;
      }
      // A Thumb BL pair stays in one piece: a full piece ends before its
      // first half instead.
      if (in.op == IrOp::BL_HI && k + 2 * step - start > kMaxPiece && k > start) close(k);
      if (k + step - start >= kMaxPiece || ends_piece(in)) close(k + step);
    }
    close(r.bytes.size() - r.bytes.size() % step);
  }
  return pieces;
}

// Gives one row per instruction of each piece, so a piece can be found from its middle as well as
// from its start.
std::vector<RamIndexRow> ram_index_rows(const std::vector<RamTemplatePiece>& pieces) {
  std::vector<RamIndexRow> rows;
  for (uint32_t t = 0; t < pieces.size(); ++t) {
    const RamTemplatePiece& p = pieces[t];
    const bool thumb = p.mode == CpuMode::Thumb;
    const uint32_t step = thumb ? 2u : 4u;
    for (uint32_t k = 0; k + step <= p.bytes.size(); k += step) {
      uint32_t word = le(p.bytes.data() + k, step);
      if (!p.mask.empty()) word &= le(p.mask.data() + k, step);
      // The key is the masked word shifted left once, with bit 0 set for Thumb, so ARM keys need
      // 33 bits: 0xE3A01000 becomes 0x1C7402000.
      rows.push_back({(uint64_t{word} << 1) | (thumb ? 1u : 0u), t, k});
    }
  }
  // Equal keys end up side by side with the longest piece first. Index and offset settle the
  // remaining ties, so the same pieces always give the same output.
  std::sort(rows.begin(), rows.end(), [&](const RamIndexRow& a, const RamIndexRow& b) {
    if (a.key != b.key) return a.key < b.key;
    const size_t sa = pieces[a.template_index].bytes.size();
    const size_t sb = pieces[b.template_index].bytes.size();
    if (sa != sb) return sa > sb;
    if (a.template_index != b.template_index) return a.template_index < b.template_index;
    return a.offset < b.offset;
  });
  return rows;
}

std::string ram_templates_source(const std::vector<RamTemplatePiece>& pieces,
                                 const std::vector<uint32_t>& hooks) {
  std::string out =
      "// Generated by velantric_codegen: the relocatable work-RAM templates.\n"
      "#include \"translated_prelude.h\"\n\nextern \"C\" {\n";
  std::unordered_set<uint64_t> hookable;
  for (const uint32_t a : hooks) hookable.insert(uint64_t{a} << 1);
  const FunctionNames no_names;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const RamTemplatePiece& p = pieces[i];
    const uint32_t step = p.mode == CpuMode::Thumb ? 2u : 4u;
    Function fn;
    fn.entry = kCanonicalBase;
    fn.mode = p.mode;
    fn.end = kCanonicalBase + static_cast<uint32_t>(p.bytes.size());
    // Labels every instruction after the first, matching the index rows that point into the piece:
    // a 12-byte ARM piece gets 0x03000004 and 0x03000008.
    for (uint32_t k = step; k < p.bytes.size(); k += step) fn.labels.push_back(kCanonicalBase + k);
    out += "\nvoid ram_aot_" + std::to_string(i) + "(void) {\n";
    out += emit_function_body_str(fn, p.bytes.data(), p.bytes.size(), kCanonicalBase, no_names,
                                  nullptr, hookable.empty() ? nullptr : &hookable, true);
    out += "}\n";
  }
  for (size_t i = 0; i < pieces.size(); ++i) {
    out += "\nstatic const uint8_t ram_bytes_" + std::to_string(i) + "[] = {" +
           byte_list(pieces[i].bytes) + "\n};\n";
    // The template table below names this array under the same condition, so the two tests must
    // stay alike.
    if (!pieces[i].mask.empty()) {
      out += "static const uint8_t ram_mask_" + std::to_string(i) + "[] = {" +
             byte_list(pieces[i].mask) + "\n};\n";
    }
  }
  // C++ has no zero-length arrays, so an empty table still gets one element while the count says
  // 0. The `extern` is needed because a const object would otherwise be local to the generated
  // file.
  out += "\nextern const RuntimeNativeRamTemplate ram_templates[" +
         std::to_string(std::max<size_t>(1, pieces.size())) + "] = {\n";
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::string n = std::to_string(i);
    out += "    {ram_bytes_" + n + ", " + std::to_string(pieces[i].bytes.size()) + "u, " +
           (pieces[i].mode == CpuMode::Thumb ? "1u" : "0u") + ", ram_aot_" + n + ", nullptr, " +
           (pieces[i].mask.empty() ? std::string("nullptr") : "ram_mask_" + n) + "},\n";
  }
  out += "};\nextern const uint32_t ram_template_count = " + std::to_string(pieces.size()) + "u;\n";
  const std::vector<RamIndexRow> rows = ram_index_rows(pieces);
  out += "extern const RuntimeNativeRamEntry ram_entries[" +
         std::to_string(std::max<size_t>(1, rows.size())) + "] = {\n";
  for (const RamIndexRow& r : rows) {
    char b[96];
    std::snprintf(b, sizeof b, "    {0x%09llXull, %uu, %uu},\n",
                  static_cast<unsigned long long>(r.key), r.template_index, r.offset);
    out += b;
  }
  out += "};\nextern const uint32_t ram_entry_count = " + std::to_string(rows.size()) + "u;\n";
  out += "}  // extern \"C\"\n";
  return out;
}

}  // namespace velantric::codegen
