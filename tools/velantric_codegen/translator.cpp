/*
 * Turns one cartridge image into C++ sources for the runtime: it reads the configuration and
 * symbol map, finds the guest functions, names them, and writes their bodies, dispatch rows and
 * symbol table. translate_image drives the whole run. Discovery goes in rounds: discover_functions
 * seeds a finder, and pointer_table_seeds searches the bytes left over for code address tables
 * that seed the next round. From then on the function list sets the indexes: names[i] belongs to
 * functions[i], and a dispatch row refers to both by position. Between steps a function is
 * identified by the finder_seed_key of its entry and state, which keeps ARM and Thumb code at one
 * address apart.
 */
#include "translator.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "armv4t/decoder.h"
#include "codegen_text.h"
#include "ram_templates_gen.h"
#include "selfheal/body_emitter.h"

namespace velantric::codegen {

namespace {

// Drops a '#' comment that is not inside a quoted string.
std::string strip_comment(const std::string& line) {
  // The flag flips at each quote, so in: name = "a#b" # note, the first # is kept and the second
  // one cuts the line.
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == '#' && !quoted) return line.substr(0, i);
  }
  return line;
}

bool parse_string(const std::string& text, std::string* out) {
  const std::string t = trim(text);
  // The size test comes first because a single quote character would otherwise pass as both the
  // opening and the closing one. On failure *out keeps its old value.
  if (t.size() < 2 || t.front() != '"' || t.back() != '"') return false;
  *out = t.substr(1, t.size() - 2);
  return true;
}

// Splits "a = b  c = d" (the one-line form the miss report suggests) as well
// as the one-key-per-line form into key/value pairs.
std::vector<std::pair<std::string, std::string>> key_values(const std::string& text) {
  // The text: addr = 0x08000100  mode = "thumb" gives the pairs (addr, 0x08000100) and (mode,
  // "thumb"). Quotes stay on the value, since parse_string insists on them. Text after the last
  // value that has no equals sign is dropped.
  std::vector<std::pair<std::string, std::string>> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t eq = text.find('=', at);
    if (eq == std::string::npos) break;
    const std::string key = trim(text.substr(at, eq - at));
    size_t v = eq + 1;
    while (v < text.size() && std::isspace(static_cast<unsigned char>(text[v]))) ++v;
    size_t end = v;
    if (end < text.size() && text[end] == '"') {
      end = text.find('"', end + 1);
      // Without a closing quote the value runs to the end of the text; parse_string then refuses
      // it because its last character is no quote.
      end = end == std::string::npos ? text.size() : end + 1;
    } else {
      while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    }
    out.emplace_back(key, text.substr(v, end - v));
    at = end;
  }
  return out;
}

bool parse_mode(const std::string& value, CpuMode* mode) {
  std::string m;
  if (!parse_string(value, &m)) return false;
  if (m == "arm") {
    *mode = CpuMode::ARM;
  } else if (m == "thumb") {
    *mode = CpuMode::Thumb;
  } else {
    return false;
  }
  return true;
}

uint64_t fnv1a64(const std::vector<uint8_t>& bytes) {
  // The generated gf_translation_check_image repeats this loop with the same two constants. Change
  // them together, or the image the set was made from would be taken for a foreign one.
  uint64_t h = 0xCBF29CE484222325ull;
  for (const uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001B3ull;
  }
  return h;
}

// The image check of the translated set: size and FNV-1a digest of the image
// it was made from, compared once per cartridge installed on the bus.
std::string guard_source(const std::vector<uint8_t>& image) {
  // The two lines need at most 120 characters, with a 20-digit size and a 16-digit digest, plus
  // the terminating zero. Longer text here needs a larger buffer, as snprintf would cut it.
  char head[160];
  std::snprintf(head, sizeof head,
                "static const uint64_t kImageSize = %lluull;\n"
                "static const uint64_t kImageDigest = 0x%016llXull;\n",
                static_cast<unsigned long long>(image.size()),
                static_cast<unsigned long long>(fnv1a64(image)));
  // The generated check stores the image pointer and size together with its verdict, so the inline
  // guard in the prelude can skip the digest while both still match. With no bus it returns 0 and
  // stores nothing, which leaves the check to a later call. A matching image removes the
  // force-interpreter hook only if it is the one set here, so a hook from elsewhere survives.
  return std::string(head) +
         "const uint8_t* g_translation_checked_rom = nullptr;\n"
         "uint64_t g_translation_checked_size = 0;\n"
         "int g_translation_foreign_image = 0;\n"
         "static int gf_translation_force_interp(uint32_t, int) { return 1; }\n"
         "int gf_translation_check_image(void) {\n"
         "  const gba::GbaBus* bus = velantric::g_active_bus;\n"
         "  if (bus == nullptr) return 0;\n"
         "  int foreign = bus->rom_data == nullptr || bus->rom_size != kImageSize;\n"
         "  if (!foreign) {\n"
         "    uint64_t h = 0xCBF29CE484222325ull;\n"
         "    for (uint64_t i = 0; i < bus->rom_size; ++i) {\n"
         "      h ^= bus->rom_data[i];\n"
         "      h *= 0x100000001B3ull;\n"
         "    }\n"
         "    foreign = h != kImageDigest;\n"
         "  }\n"
         "  g_translation_checked_rom = bus->rom_data;\n"
         "  g_translation_checked_size = bus->rom_size;\n"
         "  g_translation_foreign_image = foreign;\n"
         "  if (foreign) {\n"
         "    g_runtime_force_interp_hook = gf_translation_force_interp;\n"
         "  } else if (g_runtime_force_interp_hook == gf_translation_force_interp) {\n"
         "    g_runtime_force_interp_hook = nullptr;\n"
         "  }\n"
         "  return foreign;\n"
         "}\n";
}

// The entry a table word names, by the table's entries mode: bit 0 selects
// Thumb in "auto" mode; a forced mode clears the bits its alignment drops.
uint64_t table_case_key(uint32_t word, const std::string& entries_mode) {
  // The word 0x08001235 means Thumb code at 0x08001234 in "auto" and "thumb" mode, and ARM code at
  // 0x08001234 in "arm" mode.
  if (entries_mode == "arm") return finder_seed_key(word & ~3u, CpuMode::ARM);
  if (entries_mode == "thumb") return finder_seed_key(word & ~1u, CpuMode::Thumb);
  return finder_seed_key(word & ~1u, (word & 1u) ? CpuMode::Thumb : CpuMode::ARM);
}

}  // namespace

// Function key -> "gf_autojt_<table>_<case>" for every function whose entry is
// a case of one of the tables. A function that several tables (or several
// cases) reach takes the name of the lowest table and its first case.
std::map<uint64_t, std::string> case_names(const std::vector<Function>& functions,
                                           const std::vector<CodeTable>& tables) {
  std::set<uint64_t> keys;
  for (const Function& f : functions) keys.insert(finder_seed_key(f.entry, f.mode));
  std::vector<CodeTable> ordered = tables;
  // Ascending table order together with the first-come test below gives a shared function the name
  // of its lowest table, whatever order the tables were passed in.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const CodeTable& a, const CodeTable& b) { return a.address < b.address; });
  std::map<uint64_t, std::string> out;
  for (const CodeTable& t : ordered) {
    for (uint32_t i = 0; i < t.count; ++i) {
      // The count may promise more words than were collected; the loop ends with the words it has.
      if (t.words.size() <= i) break;
      const uint32_t word = t.words[i];
      if (word == 0) continue;  // a hole in the table
      const uint64_t key = table_case_key(word, t.entries_mode);
      // A word that names no function of the list gets no name, and a key that already has one
      // keeps it. The case number is the slot index, so holes and skipped words still count: slot
      // 7 of the table at 0x08001000 gives gf_autojt_08001000_07 even if slot 3 is empty.
      if (!keys.count(key) || out.count(key)) continue;
      char name[40];
      std::snprintf(name, sizeof name, "gf_autojt_%08X_%02u", t.address, i);
      out.emplace(key, name);
    }
  }
  return out;
}

// Works as a small state machine: a header line closes the entry before it and opens the next, and
// key lines fill the entry at the back of its list. Keys it does not know are passed over. On
// false, *config already holds the entries read so far, so the caller must not go on with it.
bool parse_config(const std::string& text, TranslatorConfig* config, std::string* error) {
  enum class Section { kOther, kExtraFunc, kJumpTable, kHookable } section = Section::kOther;
  std::istringstream in(text);
  std::string raw;
  int line_no = 0;
  const auto fail = [&](const std::string& what) {
    *error = "line " + std::to_string(line_no) + ": " + what;
    return false;
  };
  bool have_addr = false;
  bool have_mode = false;
  const auto close = [&]() {
    // An address is the one key an entry must have. The check runs when the entry ends, so the
    // message names the line of the next header, or the last line of the text.
    if (section != Section::kOther && !have_addr) return false;
    // A hookable entry without a mode takes it from bit 0 of its address.
    if (section == Section::kHookable) {
      HookableEntry& h = config->hookable.back();
      // Address 0x08000101 without a mode becomes Thumb code at 0x08000100. A written mode wins
      // over bit 0, which is cleared in either case so that the key matches a function entry.
      if (!have_mode && (h.address & 1u) != 0) h.mode = CpuMode::Thumb;
      h.address &= ~1u;
    }
    return true;
  };
  while (std::getline(in, raw)) {
    ++line_no;
    std::string line = trim(strip_comment(raw));
    if (line.empty()) continue;
    std::string rest;
    if (line[0] == '[') {
      // This must run before the new entry is appended, because close looks at the back of the
      // list and at the flags of the old entry.
      if (!close()) return fail("entry without addr");
      const size_t end = line.find(']');
      const std::string head = line.substr(0, end == std::string::npos ? line.size() : end + 1);
      rest = trim(line.substr(head.size()));
      if (line.rfind("[[extra_func]]", 0) == 0) {
        section = Section::kExtraFunc;
        config->extra_funcs.push_back({});
        // 14 is the length of the header text; keys may follow it on the same line. The
        // [[hookable]] header below is 12 long.
        rest = trim(line.substr(14));
      } else if (line.rfind("[[jump_table]]", 0) == 0) {
        section = Section::kJumpTable;
        config->jump_tables.push_back({});
        rest = trim(line.substr(14));
      } else if (line.rfind("[[hookable]]", 0) == 0) {
        section = Section::kHookable;
        config->hookable.push_back({});
        rest = trim(line.substr(12));
      } else {
        // Leaving the old section matters: otherwise the keys of an unrelated table would
        // overwrite the entry before it.
        section = Section::kOther;
        continue;
      }
      have_addr = false;
      have_mode = false;
      if (rest.empty()) continue;
      // From here the keys behind a header go through the same code as keys on lines of their own.
      line = rest;
    }
    // The [[ram_code]] and [[ram_hook]] keys also end here; translate_image gives the same text to
    // parse_ram_template_config for them.
    if (section == Section::kOther) continue;
    for (const auto& [key, value] : key_values(line)) {
      if (section == Section::kExtraFunc) {
        ExtraFunc& e = config->extra_funcs.back();
        if (key == "addr" || key == "address") {
          if (!parse_u32(value, &e.address)) return fail("bad address " + value);
          have_addr = true;
        } else if (key == "mode") {
          if (!parse_mode(value, &e.mode)) return fail("mode must be \"arm\" or \"thumb\"");
        }
      } else if (section == Section::kHookable) {
        HookableEntry& h = config->hookable.back();
        if (key == "addr" || key == "address") {
          if (!parse_u32(value, &h.address)) return fail("bad address " + value);
          have_addr = true;
        } else if (key == "mode") {
          if (!parse_mode(value, &h.mode)) return fail("mode must be \"arm\" or \"thumb\"");
          have_mode = true;
        }
      } else {
        JumpTable& t = config->jump_tables.back();
        if (key == "addr" || key == "address") {
          if (!parse_u32(value, &t.address)) return fail("bad address " + value);
          have_addr = true;
        } else if (key == "stride") {
          // The stride is the distance between slots. With 8, seed_finder reads the first word of
          // each slot and steps over the second.
          if (!parse_u32(value, &t.stride) || (t.stride != 4 && t.stride != 8)) {
            return fail("stride must be 4 or 8");
          }
        } else if (key == "count") {
          if (!parse_u32(value, &t.count) || t.count > 4096) return fail("bad count " + value);
        } else if (key == "format") {
          std::string f;
          // The format is only checked, not stored: table words are read as 32-bit absolute
          // addresses throughout.
          if (!parse_string(value, &f) || f != "abs32") return fail("format must be \"abs32\"");
        } else if (key == "entries_mode") {
          if (!parse_string(value, &t.entries_mode) ||
              (t.entries_mode != "auto" && t.entries_mode != "arm" && t.entries_mode != "thumb")) {
            return fail("entries_mode must be \"auto\", \"arm\" or \"thumb\"");
          }
        }
      }
    }
  }
  if (!close()) return fail("entry without addr");
  return true;
}

// Accepts lines of two fields (address, name) or three (address, size, name) and skips lines of
// another shape without an error. Bit 0 of the address is kept, because seed_finder reads the
// Thumb state from it.
std::vector<SymbolEntry> parse_symbol_map(const std::string& text) {
  std::vector<SymbolEntry> out;
  std::istringstream in(text);
  std::string raw;
  while (std::getline(in, raw)) {
    std::istringstream fields(trim(strip_comment(raw)));
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    SymbolEntry e;
    if (f.size() == 2 && parse_u32(f[0], &e.address)) {
      e.name = f[1];
    } else if (f.size() == 3 && parse_u32(f[0], &e.address) && parse_u32(f[1], &e.size)) {
      e.name = f[2];
    } else {
      continue;
    }
    out.push_back(e);
  }
  return out;
}

bool is_identifier(const std::string& name) {
  if (name.empty()) return false;
  // Letter ranges are spelled out instead of using isalpha, so the result does not depend on the
  // locale. An accepted name becomes part of a function name in the generated source.
  const auto alpha = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  };
  if (!alpha(name[0])) return false;
  for (const char c : name) {
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

std::vector<std::string> function_names(const std::vector<Function>& functions,
                                        const std::vector<SymbolEntry>& symbols,
                                        const std::vector<CodeTable>& tables) {
  std::map<uint32_t, std::string> by_address;  // code address (bit 0 clear) -> symbol name
  for (const SymbolEntry& s : symbols) {
    // Clearing bit 0 lets a Thumb symbol such as 0x08000101 meet the function entry 0x08000100.
    // With several symbols at one address, emplace keeps the first.
    if (is_identifier(s.name)) by_address.emplace(s.address & ~1u, s.name);
  }
  const std::map<uint64_t, std::string> cases = case_names(functions, tables);
  std::vector<std::string> names;
  std::set<std::string> used;
  for (const Function& f : functions) {
    std::string generic =
        std::string(f.mode == CpuMode::Thumb ? "gf_tfunc_" : "gf_afunc_") + hex8(f.entry);
    // The base name holds the entry and state, or the table and case if a table reaches the
    // function. A usable symbol at the entry takes precedence over both.
    if (const auto c = cases.find(finder_seed_key(f.entry, f.mode)); c != cases.end()) {
      generic = c->second;
    }
    std::string name = generic;
    const auto it = by_address.find(f.entry);
    if (it != by_address.end()) {
      name.assign("gf_");
      name.append(it->second);
      const std::string suffix = std::string(1, '_').append(hex8(f.entry));
      // With the symbol "update", the entry 0x08000100 gives gf_update, a later function of that
      // name at 0x08000200 gives gf_update_08000200, and an entry at 0x09000100 carries its
      // address from the start. If the longer name is taken as well, the base name is used.
      if ((f.entry >> 24) == 0x09) name.append(suffix);
      if (used.count(name)) name.append(suffix);
      if (used.count(name)) name = generic;
    }
    // Two functions at one address (ARM and Thumb) may both be table cases.
    if (used.count(name)) name.append(f.mode == CpuMode::Thumb ? "_t" : "_a");
    used.insert(name);
    names.push_back(name);
  }
  return names;
}

// Builds the rows through which guest addresses reach translated code: one for a function's entry
// and one for each other label, at which the function can be entered in the middle.
std::vector<DispatchRow> dispatch_rows(const std::vector<Function>& functions) {
  std::vector<DispatchRow> rows;
  for (size_t i = 0; i < functions.size(); ++i) {
    const Function& f = functions[i];
    const uint8_t thumb = f.mode == CpuMode::Thumb ? 1 : 0;
    rows.push_back({f.entry, thumb, 0, i});
    for (const uint32_t l : f.labels) {
      if (l != f.entry) rows.push_back({l, thumb, 1, i});
    }
  }
  // The stable sort keeps equal rows in function order, so unique leaves the one of the earliest
  // function: a label at 0x08000200 shared by functions 3 and 5 stays with 3. An entry row and an
  // interior row at one address differ in a compared field, so both stay, the entry first.
  std::stable_sort(rows.begin(), rows.end(), [](const DispatchRow& a, const DispatchRow& b) {
    if (a.pc != b.pc) return a.pc < b.pc;
    if (a.thumb != b.thumb) return a.thumb < b.thumb;
    return a.interior < b.interior;
  });
  rows.erase(std::unique(rows.begin(), rows.end(),
                         [](const DispatchRow& a, const DispatchRow& b) {
                           return a.pc == b.pc && a.thumb == b.thumb && a.interior == b.interior;
                         }),
             rows.end());
  return rows;
}

bool check_dispatch_rows(const std::vector<DispatchRow>& rows, std::string* error) {
  for (size_t i = 0; i < rows.size(); ++i) {
    const DispatchRow& r = rows[i];
    // The state has its own column, so an address here must be even; an odd one would come from a
    // Thumb pointer whose bit 0 was not cleared.
    if ((r.pc & 1u) != 0) {
      *error = "dispatch row with bit 0 set at 0x" + hex8(r.pc);
      return false;
    }
    // Code in work RAM is handled by the RAM templates, which run at any base, and not by rows
    // with fixed addresses.
    if (in_work_ram(r.pc)) {
      *error = "dispatch row for work RAM at 0x" + hex8(r.pc);
      return false;
    }
    if (i == 0) continue;
    const DispatchRow& p = rows[i - 1];
    const auto key = [](const DispatchRow& x) {
      // Packs the sort order of dispatch_rows into one number: an ARM entry at 0x08000100 gives
      // 0x20000400 and a Thumb interior row there 0x20000403. It is 64 bits wide because the shift
      // would push the top address bits out of 32.
      return (uint64_t{x.pc} << 2) | (uint64_t{x.thumb} << 1) | x.interior;
    };
    if (key(p) >= key(r)) {
      *error = "dispatch rows out of order or duplicated at 0x" + hex8(r.pc);
      return false;
    }
  }
  return true;
}

namespace {

// Seeds the finder from the entry, the configuration and the symbol map;
// the configured code tables go to `tables` when given.
void seed_finder(FunctionFinder& finder, uint32_t base, const TranslatorConfig& config,
                 const std::vector<SymbolEntry>& symbols, std::set<uint32_t>* configured_tables,
                 std::vector<CodeTable>* tables) {
  // The base address is where the cartridge starts running, in ARM state. The caller must pass a
  // valid configured_tables pointer, while tables may be null.
  finder.add_seed(FunctionSeed{base, CpuMode::ARM, false});
  for (const ExtraFunc& e : config.extra_funcs) {
    finder.add_seed(FunctionSeed{e.address & ~1u, e.mode, false});
  }
  for (const HookableEntry& h : config.hookable) {
    // Work-RAM entries get no seed, as discover_functions drops functions entered there from its
    // result.
    if (!in_work_ram(h.address)) finder.add_seed(FunctionSeed{h.address & ~1u, h.mode, false});
  }
  for (const JumpTable& t : config.jump_tables) {
    // The end is computed in 64 bits so that it cannot wrap: a table at 0xFFFFFFF0 with four
    // 4-byte slots ends at 0x100000000 and is skipped as a whole.
    const uint64_t end = uint64_t{t.address} + uint64_t{t.stride} * t.count;
    if (end > 0xFFFFFFFFull) continue;
    // The range covers full strides. For stride 8 and three slots at 0x08001000 it ends at
    // 0x08001018, though words are read only at +0, +8 and +16.
    finder.add_data_range(t.address, static_cast<uint32_t>(end));
    configured_tables->insert(t.address);
    CodeTable table{t.address, t.stride, 0, t.entries_mode, {}};
    for (uint32_t i = 0; i < t.count; ++i) {
      const uint32_t at = t.address + i * t.stride;
      // A table that runs past the readable bytes is cut here; its count then equals the number of
      // words read, not the configured number.
      if (!finder.can_read_at(at, 4)) break;
      const uint32_t v = finder.read_u32(at);
      table.words.push_back(v);
      table.count = i + 1;
      CpuMode mode = (v & 1u) ? CpuMode::Thumb : CpuMode::ARM;
      if (t.entries_mode == "arm") mode = CpuMode::ARM;
      if (t.entries_mode == "thumb") mode = CpuMode::Thumb;
      finder.add_seed(FunctionSeed{v & ~1u, mode, false});
    }
    if (tables != nullptr) tables->push_back(std::move(table));
  }
  for (const SymbolEntry& s : symbols) {
    const CpuMode mode = (s.address & 1u) ? CpuMode::Thumb : CpuMode::ARM;
    // Symbols whose address cannot be read from the image, such as those of variables in RAM, are
    // left out.
    if (finder.can_read_at(s.address & ~1u, 2)) {
      finder.add_seed(FunctionSeed{s.address & ~1u, mode, true});
    }
  }
}

}  // namespace

// Merges the byte ranges of the found functions, then walks the aligned words outside them. A run
// of words that point at plausible code counts as a table if it is long enough and stands right
// after an indirect jump. The result holds only targets that are not yet function entries, so an
// empty result tells the caller that nothing new turned up.
std::vector<FunctionSeed> pointer_table_seeds(const std::vector<uint8_t>& image, uint32_t base,
                                              const std::vector<Function>& functions) {
  // Bytes the found functions decode as instructions, and their state.
  std::vector<std::pair<uint32_t, uint32_t>> code;
  std::map<uint32_t, std::pair<uint32_t, CpuMode>> code_mode;  // start -> (end, state)
  for (const Function& f : functions) {
    code.emplace_back(f.entry, f.end);
    // A start that occurs more than once keeps its furthest end and the state of the last function
    // that has it. Looking up a new start yields an end of 0, so max then takes the real one.
    code_mode[f.entry] = {std::max(code_mode[f.entry].first, f.end), f.mode};
    for (const FunctionBlock& b : f.blocks) {
      code.emplace_back(b.start, b.end);
      code_mode[b.start] = {std::max(code_mode[b.start].first, b.end), f.mode};
    }
  }
  std::sort(code.begin(), code.end());
  std::vector<std::pair<uint32_t, uint32_t>> merged;
  for (const auto& r : code) {
    // Touching ranges are joined too: 0x100-0x120 and 0x120-0x140 become 0x100-0x140. The merged
    // ranges are therefore disjoint, and in_code needs to look at only one of them.
    if (!merged.empty() && r.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, r.second);
    } else {
      merged.push_back(r);
    }
  }
  const auto in_code = [&](uint32_t a) {
    // The large second value places the search behind a range that starts exactly at the address,
    // so the range before the result is the last one starting at or below it. Ends are exclusive.
    auto it = std::upper_bound(merged.begin(), merged.end(), std::make_pair(a, 0xFFFFFFFFu));
    return it != merged.begin() && a < std::prev(it)->second;
  };
  std::set<uint64_t> known;
  for (const Function& f : functions) known.insert(finder_seed_key(f.entry, f.mode));

  FunctionFinder probe(image.data(), image.size(), base);
  const uint64_t end = uint64_t{base} + image.size();
  // A code address of the image in the state its bit 0 selects.
  const auto code_pointer = [&](uint32_t v, FunctionSeed* seed) {
    const CpuMode mode = (v & 1u) ? CpuMode::Thumb : CpuMode::ARM;
    const uint32_t a = v & ~1u;
    // ARM code must be word-aligned: 0x08000102 has bit 0 clear and so means ARM, but bit 1 rules
    // it out.
    if (a < base || a >= end || (mode == CpuMode::ARM && (a & 3u) != 0)) return false;
    if (!probe.looks_like_code(a, mode, true)) return false;
    *seed = FunctionSeed{a, mode, true};
    return true;
  };
  // Whether found code ends right before `at` with an unconditional jump
  // to a register or loaded value: where a compiler puts the table such a
  // jump indexes. Thumb code may leave a halfword of padding.
  const auto jump_at = [&](uint32_t a, CpuMode mode) {
    const uint32_t width = mode == CpuMode::Thumb ? 2u : 4u;
    auto it = code_mode.upper_bound(a);
    if (it == code_mode.begin()) return false;
    --it;
    // The instruction must lie wholly inside the nearest range that starts at or below it, and
    // that range must be of the state being tried; otherwise its bytes could be decoded in the
    // wrong instruction set.
    if (it->second.second != mode || a + width > it->second.first) return false;
    if (!probe.can_read_at(a, width)) return false;
    const armv4t::Instr in = mode == CpuMode::Thumb
                                 ? armv4t::ThumbDecoder::decode(probe.read_u16(a), a)
                                 : armv4t::ArmDecoder::decode(probe.read_u32(a), a);
    // After a conditional jump the program may run on into the next bytes, so these cannot be a
    // table.
    if (in.undefined || in.cond != armv4t::Cond::AL) return false;
    return in.op == armv4t::IrOp::BX || (in.writes_pc && !in.is_branch);
  };
  const auto after_indirect_jump = [&](uint32_t at) {
    // Keeps the subtractions below from reaching in front of the image. For a table at 0x08000210
    // the candidates are an ARM jump at 0x0800020C and Thumb jumps at 0x0800020E and 0x0800020C.
    if (at < base + 4) return false;
    return jump_at(at - 4, CpuMode::ARM) || jump_at(at - 2, CpuMode::Thumb) ||
           jump_at(at - 4, CpuMode::Thumb);
  };
  std::vector<FunctionSeed> out;
  std::vector<FunctionSeed> run;
  uint32_t run_start = 0;
  const auto flush = [&] {
    if (run.size() >= kMinPointerTableRun && after_indirect_jump(run_start)) {
      for (const FunctionSeed& s : run) {
        // The insert doubles as the duplicate test, so a target named by several slots or several
        // tables is seeded once.
        if (known.insert(finder_seed_key(s.address, s.mode)).second) out.push_back(s);
      }
    }
    run.clear();
  };
  // Tables may mark unused slots with a filler word (all zeros or all
  // ones); one such word between two code addresses keeps the run going.
  bool after_filler = false;
  // The 64-bit counter cannot wrap for an image that ends at the top of the address space. Fewer
  // than four bytes left at the end are not read.
  for (uint64_t at = base; at + 4 <= end; at += 4) {
    const uint32_t a = static_cast<uint32_t>(at);
    const uint32_t v = probe.read_u32(a);
    FunctionSeed seed;
    if (!in_code(a) && code_pointer(v, &seed)) {
      if (run.empty()) run_start = a;
      run.push_back(seed);
      after_filler = false;
      continue;
    }
    // Filler counts only inside a run. In the words A, 0, B, 0, 0, C the first zero is bridged and
    // A and B form a run; the second of the two adjacent zeros ends it. C starts a new run, which
    // needs a jump of its own right before it.
    if (!in_code(a) && !run.empty() && !after_filler && (v == 0u || v == 0xFFFFFFFFu)) {
      after_filler = true;
      continue;
    }
    after_filler = false;
    flush();
  }
  // Needed for a run that reaches the end of the image, where no further word would close it.
  flush();
  return out;
}

std::vector<Function> discover_functions(const std::vector<uint8_t>& image, uint32_t base,
                                         const TranslatorConfig& config,
                                         const std::vector<SymbolEntry>& symbols,
                                         std::vector<CodeTable>* tables) {
  // Code reached only through a table of code addresses that the program
  // indexes at run time (bx or ldr pc of a computed table slot) is found by
  // a second pass: runs of words right after such a jump that all point at
  // code of the image seed further functions, until no new table turns up.
  std::vector<FunctionSeed> extra;
  std::vector<Function> found;
  // A round starts over with a new finder and all seeds gathered so far, so its functions and
  // tables come from one consistent pass. The loop ends when a scan finds nothing new, or at the
  // round limit with the functions of the last round.
  for (int round = 0; round < kPointerTableRounds; ++round) {
    FunctionFinder finder(image.data(), image.size(), base);
    std::set<uint32_t> configured_tables;
    std::vector<CodeTable> round_tables;
    seed_finder(finder, base, config, symbols, &configured_tables, &round_tables);
    for (const FunctionSeed& s : extra) finder.add_seed(s);
    finder.run(1u << 20);
    // Tables of code addresses the finder sized on its own: each accepted one
    // became a data range of whole words (Thumb offset tables also become data
    // ranges, but their bytes never name a function entry).
    for (const DataRange& r : finder.data_ranges) {
      // seed_finder has already put the configured tables into round_tables; taking them again
      // from the data ranges would list them twice.
      if (configured_tables.count(r.start) || !finder.auto_jump_table_bases.count(r.start)) {
        continue;
      }
      CodeTable table{r.start, 4, 0, "auto", {}};
      for (uint64_t at = r.start;
           at + 4 <= r.end && finder.can_read_at(static_cast<uint32_t>(at), 4); at += 4) {
        table.words.push_back(finder.read_u32(static_cast<uint32_t>(at)));
      }
      table.count = static_cast<uint32_t>(table.words.size());
      round_tables.push_back(std::move(table));
    }
    // Replaces the tables of the round before instead of adding to them, since this round has
    // collected them all anew.
    if (tables != nullptr) *tables = std::move(round_tables);
    found = std::move(finder.functions);
    const std::vector<FunctionSeed> more = pointer_table_seeds(image, base, found);
    if (more.empty()) break;
    extra.insert(extra.end(), more.begin(), more.end());
  }
  std::vector<Function> out;
  for (Function& f : found) {
    // A function without bytes is dropped as well: the symbol map later writes end minus entry as
    // an unsigned size.
    if (in_work_ram(f.entry) || f.end <= f.entry) continue;
    out.push_back(std::move(f));
  }
  return out;
}

// Reads the inputs, writes the RAM templates, finds and names the functions, and then writes the
// function sources and the tables. False comes with a message in *error and can leave files from
// earlier steps in the output directory.
bool translate_image(const TranslateRequest& request, TranslateSummary* summary,
                     std::string* error) {
  std::string image_text;
  if (!read_file(request.image_path, &image_text, error)) return false;
  const std::vector<uint8_t> image(image_text.begin(), image_text.end());
  if (image.empty()) {
    *error = "empty image " + request.image_path;
    return false;
  }
  TranslatorConfig config;
  RamTemplateConfig ram_config;
  if (!request.config_path.empty()) {
    std::string text;
    if (!read_file(request.config_path, &text, error)) return false;
    if (!parse_config(text, &config, error) ||
        !parse_ram_template_config(text, &ram_config, error)) {
      *error = request.config_path + ": " + *error;
      return false;
    }
  }
  // Code the cartridge copies to work RAM: the ELF's RAM sections and the
  // configuration's [[ram_code]] entries.
  std::vector<RamCodeRegion> ram_regions;
  if (!request.elf_path.empty()) {
    std::string text;
    if (!read_file(request.elf_path, &text, error)) return false;
    if (!ram_regions_from_elf(std::vector<uint8_t>(text.begin(), text.end()), &ram_regions,
                              error)) {
      *error = request.elf_path + ": " + *error;
      return false;
    }
  }
  if (!ram_regions_from_config(ram_config, image, request.base, &ram_regions, error)) {
    return false;
  }
  const std::vector<RamTemplatePiece> ram_pieces = cut_ram_pieces(ram_regions);
  // Written even when there is no RAM code, because translated_tables.cpp refers to its tables and
  // counts by name.
  if (!write_file(request.out_dir + "/translated_ram_templates.cpp",
                  ram_templates_source(ram_pieces, ram_config.hooks), error)) {
    return false;
  }
  std::vector<SymbolEntry> symbols;
  if (!request.symbols_path.empty()) {
    std::string text;
    if (!read_file(request.symbols_path, &text, error)) return false;
    symbols = parse_symbol_map(text);
  }

  std::vector<CodeTable> code_tables;
  const std::vector<Function> functions =
      discover_functions(image, request.base, config, symbols, &code_tables);
  const std::vector<std::string> names = function_names(functions, symbols, code_tables);
  // The prologues that ask the mod system's function-entry hooks first.
  std::unordered_set<uint64_t> hookable;
  // The set uses the same keys as the functions, so hooks, names and the summary can be matched by
  // one lookup. Duplicate entries of the configuration collapse here.
  for (const HookableEntry& h : config.hookable) {
    if (!in_work_ram(h.address)) hookable.insert(finder_seed_key(h.address, h.mode));
  }
  for (const uint64_t key : hookable) {
    const bool found = std::any_of(functions.begin(), functions.end(), [key](const Function& f) {
      return finder_seed_key(f.entry, f.mode) == key;
    });
    if (!found) {
      // Only a warning, as the translation itself is complete without the hook. The key holds the
      // address above bit 0 and the Thumb state in bit 0: 0x10000201 prints as 0x08000100 (thumb).
      std::fprintf(stderr,
                   "velantric_codegen: warning: hookable entry 0x%08X (%s) is not the entry of a "
                   "translated function; no hook can replace it\n",
                   static_cast<uint32_t>(key >> 1), (key & 1u) ? "thumb" : "arm");
    }
  }
  FunctionNames name_map;
  for (size_t i = 0; i < functions.size(); ++i) {
    name_map.emplace(finder_seed_key(functions[i].entry, functions[i].mode), names[i]);
  }
  const std::vector<DispatchRow> rows = dispatch_rows(functions);
  // Checked before the function sources are written, so rows that are out of order stop the run
  // early.
  if (!check_dispatch_rows(rows, error)) return false;

  FunctionSources sources;
  sources.out_dir = request.out_dir;
  sources.prefix = "translated";
  sources.decls_title = "// Generated by velantric_codegen: the translated functions of one image.";
  // This macro from translated_prelude.h puts the image check at the start of translated
  // functions. It hands over to the dispatcher when the cartridge on the bus is a foreign one.
  sources.prologue = "    VELANTRIC_TRANSLATION_GUARD()\n";
  sources.local_loops = true;
  sources.parts = request.parts;
  sources.base = request.base;
  sources.hookable = &hookable;
  uint32_t idle_backedges = 0;
  if (!write_function_sources(sources, functions, names, name_map, image, &idle_backedges, error))
    return false;

  // Tables and their registration at program start.
  std::string tables =
      "// Generated by velantric_codegen: dispatch rows and the guest symbol map.\n"
      "#include \"translated_prelude.h\"\n#include \"translated_decls.h\"\n\nextern \"C\" {\n"
      "extern const RuntimeNativeRamTemplate ram_templates[];\n"
      "extern const uint32_t ram_template_count;\n"
      "extern const RuntimeNativeRamEntry ram_entries[];\n"
      "extern const uint32_t ram_entry_count;\n";
  // An array of length zero is not valid C++, so an empty table gets one zeroed element while its
  // length constant still says 0. The extern is needed too: a const at namespace scope would
  // otherwise be visible only in its own source file.
  tables += "extern const DispatchEntry kDispatchTable[" +
            std::to_string(std::max<size_t>(1, rows.size())) + "] = {\n";
  for (const DispatchRow& r : rows) {
    tables += "    {0x" + hex8(r.pc) + "u, " + std::to_string(r.thumb) + ", " +
              std::to_string(r.interior) + ", " + names[r.function] + "},\n";
  }
  tables += "};\nextern const uint32_t kDispatchTableLen = " + std::to_string(rows.size()) + ";\n";
  std::vector<size_t> sym_order;
  for (size_t i = 0; i < functions.size(); ++i) {
    // Only the previous pick is compared, so this relies on functions with the same entry being
    // neighbours in the list. The first of them gives the symbol its name and size.
    if (!sym_order.empty() && functions[sym_order.back()].entry == functions[i].entry) continue;
    sym_order.push_back(i);
  }
  tables += "extern const GbaSymbol kGbaSymbolMap[" +
            std::to_string(std::max<size_t>(1, sym_order.size())) + "] = {\n";
  for (const size_t i : sym_order) {
    const Function& f = functions[i];
    tables += "    {0x" + hex8(f.entry) + "u, " + std::to_string(f.end - f.entry) + "u, " +
              c_literal(names[i]) + "},\n";
  }
  // The image check goes inside the extern "C" block to match its declarations in the prelude.
  // Registration hangs on the initializer of g_registered and so runs while the program's static
  // objects are set up.
  tables += "};\nextern const uint32_t kGbaSymbolMapLen = " + std::to_string(sym_order.size()) +
            ";\n" + guard_source(image) +
            "}  // extern \"C\"\n\nnamespace {\n\nconst bool g_registered = [] {\n"
            "  runtime_register_native_ram_templates(ram_templates, ram_template_count,\n"
            "                                        ram_entries, ram_entry_count);\n"
            "  gba_symbol_register_cart(kGbaSymbolMap, kGbaSymbolMapLen);\n"
            "  return true;\n}();\n\n}  // namespace\n";
  if (!write_file(request.out_dir + "/translated_tables.cpp", tables, error)) return false;

  count_functions(functions, summary);
  summary->dispatch_rows = static_cast<uint32_t>(rows.size());
  for (const DispatchRow& r : rows) {
    // Entry and interior rows add up to dispatch_rows.
    if (r.interior) {
      ++summary->interior_rows;
    } else {
      ++summary->entry_rows;
    }
  }
  summary->symbols = static_cast<uint32_t>(sym_order.size());
  for (const Function& f : functions) {
    // Counts translated functions that carry a hook prologue, so configured entries that only drew
    // the warning above are not included.
    if (hookable.count(finder_seed_key(f.entry, f.mode))) ++summary->hookable;
  }
  for (const std::string& n : names) {
    // A table case that took its name from a symbol does not start with this prefix and is not
    // counted.
    if (n.rfind("gf_autojt_", 0) == 0) ++summary->jump_table_cases;
  }
  summary->idle_backedges = idle_backedges;
  summary->ram_templates = static_cast<uint32_t>(ram_pieces.size());
  summary->ram_entries = static_cast<uint32_t>(ram_index_rows(ram_pieces).size());
  return true;
}

// Only the total is assigned; the other counters are added to, so the summary must come in with
// them at zero.
void count_functions(const std::vector<Function>& functions, TranslateSummary* summary) {
  summary->functions = static_cast<uint32_t>(functions.size());
  for (const Function& f : functions) {
    if (f.mode == CpuMode::Thumb) {
      ++summary->thumb_functions;
    } else {
      ++summary->arm_functions;
    }
    summary->instructions += instruction_count(f);
  }
}

std::string format_summary(const std::string& image, const TranslateSummary& s, uint32_t parts) {
  std::string line;
  // The arguments must stay in the order of the placeholders. The numbers in parentheses split the
  // total before them, except for the index rows, which are a count of their own.
  appendf(line,
          "velantric_codegen: %s: %u functions (%u ARM, %u Thumb), %u instructions, %u "
          "dispatch rows (%u entry, %u interior), %u symbols, %u jump-table cases, %u "
          "hookable entries, %u idle-loop back-edges, %u RAM templates (%u index rows), %u "
          "parts\n",
          image.c_str(), s.functions, s.arm_functions, s.thumb_functions, s.instructions,
          s.dispatch_rows, s.entry_rows, s.interior_rows, s.symbols, s.jump_table_cases, s.hookable,
          s.idle_backedges, s.ram_templates, s.ram_entries, parts);
  return line;
}

}  // namespace velantric::codegen
