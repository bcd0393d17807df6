/*
 * Translates a BIOS image into C++ sources: it finds the functions, names them, checks their
 * dispatch rows and writes the function bodies and a table file. translate_bios drives the steps,
 * and discovery repeats its walk because each result can reveal further entries. The image is
 * taken to start at address 0, so an address is also an offset into it. Names and dispatch rows
 * refer to functions by their index, so the function list must keep its order once discovery has
 * returned it. The rows are checked before the first output file is written.
 */
#include "bios_mode.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "armv4t/decoder.h"
#include "codegen_text.h"
#include "gba/digest.h"
#include "selfheal/body_emitter.h"

namespace velantric::codegen {

namespace {

using armv4t::IrOp;

// The vectors the runtime enters, with the names of the vector entry and of
// the handler it branches to.
struct EnteredVector {
  uint32_t address;
  const char* entry_name;
  const char* handler_name;
};
// The handler name is used only where the vector holds a plain branch, since the handler's address
// is read from the image.
constexpr EnteredVector kEnteredVectors[] = {
    {kBiosResetVector, "bios_reset_vector", "reset_vector"},
    {kBiosSwiVector, "bios_swi_vector", "swi_vector"},
    {kBiosIrqVector, "bios_irq_vector", "irq_vector"},
};
// Undefined instruction, prefetch abort, data abort and the reserved slot:
// the runtime never raises these exceptions, so they get no rows.
constexpr uint32_t kUnusedVectors[] = {0x04, 0x0C, 0x10, 0x14};

// Matches the exact addresses only and knows nothing of the CPU state; callers that care test for
// ARM first, as Thumb code may have an entry there.
bool unused_vector(uint32_t a) {
  return std::find(std::begin(kUnusedVectors), std::end(kUnusedVectors), a) !=
         std::end(kUnusedVectors);
}

// Reads without a bounds check, so the caller must make sure that a + 3 lies inside the image. The
// bytes 06 00 00 EA give 0xEA000006.
uint32_t le32(const std::vector<uint8_t>& image, uint32_t a) {
  return uint32_t{image[a]} | uint32_t{image[a + 1]} << 8 | uint32_t{image[a + 2]} << 16 |
         uint32_t{image[a + 3]} << 24;
}

// Ranges are half open, so the end address itself is not covered. The blocks are searched too
// because a function's code can lie outside its main range.
bool covers(const Function& f, uint32_t a) {
  if (f.entry <= a && a < f.end) return true;
  for (const FunctionBlock& b : f.blocks) {
    if (b.start <= a && a < b.end) return true;
  }
  return false;
}

// Target of the branch stored at a vector, when it is an unconditional ARM B.
bool vector_branch_target(const std::vector<uint8_t>& image, uint32_t vector, uint32_t* target) {
  if (image.size() < vector + 4u) return false;
  const armv4t::Instr in = armv4t::ArmDecoder::decode(le32(image, vector), vector);
  // A linked or conditional branch can continue after the vector, so its target is not taken as
  // the handler. For a plain branch the offset counts from vector + 8: 0xEA000006 at 0x08 leads to
  // 0x10 + 0x18 = 0x28.
  if (in.undefined || in.op != IrOp::B || in.link || in.cond != armv4t::Cond::AL) return false;
  *target = in.target;
  return true;
}

// Return points of ARM calls that set LR from PC and then jump through a
// register or a load (MOV LR, PC or ADD LR, PC, #n before BX Rm, LDR PC or
// MOV PC): the callee comes back there through dispatch, so the return point
// must be an entry of its own.
void collect_return_points(const std::vector<uint8_t>& image, const Function& f,
                           std::set<uint32_t>* out) {
  if (f.mode != CpuMode::ARM) return;
  std::vector<std::pair<uint32_t, uint32_t>> ranges = {{f.entry, f.end}};
  for (const FunctionBlock& b : f.blocks) ranges.emplace_back(b.start, b.end);
  for (const auto& [start, end] : ranges) {
    // The pair of instructions must lie inside the range and both words inside the image. Ranges
    // may overlap; the output set drops return points found twice.
    for (uint32_t a = start; a + 4 < end && a + 8 <= image.size(); a += 4) {
      const armv4t::Instr in = armv4t::ArmDecoder::decode(le32(image, a), a);
      if (in.undefined || in.rd != 14 || in.cond != armv4t::Cond::AL || in.set_flags) continue;
      uint32_t lr = 0;
      if (in.op == IrOp::MOV && in.op2.is_reg && in.op2.rm == 15 && !in.op2.shift_by_reg &&
          in.op2.shift_amount == 0 && in.op2.shift == armv4t::ShiftType::LSL) {
        // In ARM state PC reads as the instruction's address plus 8, so MOV LR, PC at 0x100 leaves
        // 0x108 in LR.
        lr = a + 8;
      } else if (in.op == IrOp::ADD && in.rn == 15 && !in.op2.is_reg) {
        lr = a + 8 + in.op2.imm;
      } else {
        continue;
      }
      const uint32_t next_at = a + 4;
      const armv4t::Instr next = armv4t::ArmDecoder::decode(le32(image, next_at), next_at);
      const bool jumps = !next.undefined && (next.op == IrOp::BX || next.writes_pc);
      // Only a return to the instruction right after the jump counts: with the LR write at 0x100
      // the jump is at 0x104 and lr must be 0x108. An ADD with a nonzero immediate therefore adds
      // nothing.
      if (jumps && lr == next_at + 4 && lr + 4 <= image.size()) out->insert(lr);
    }
  }
}

// Builds a new finder for each call, so a walk depends on the image, the configured tables and the
// seeds alone, and nothing carries over from an earlier round.
std::vector<Function> run_finder(const std::vector<uint8_t>& image, const TranslatorConfig& config,
                                 const std::vector<FunctionSeed>& seeds) {
  FunctionFinder finder(image.data(), image.size(), 0);
  for (const JumpTable& t : config.jump_tables) {
    // Computed in 64 bits so that a large count or stride cannot wrap around and pass the size
    // check. A table that runs past the image is skipped whole.
    const uint64_t end = uint64_t{t.address} + uint64_t{t.stride} * t.count;
    if (end > image.size()) continue;
    finder.add_data_range(t.address, static_cast<uint32_t>(end));
    for (uint32_t i = 0; i < t.count; ++i) {
      const uint32_t v = le32(image, t.address + i * t.stride);
      // Bit 0 of an entry selects the state, as it does for BX: 0x135 means Thumb code at 0x134. A
      // mode set in the config overrides the bit, which is cleared from the address either way.
      CpuMode mode = (v & 1u) ? CpuMode::Thumb : CpuMode::ARM;
      if (t.entries_mode == "arm") mode = CpuMode::ARM;
      if (t.entries_mode == "thumb") mode = CpuMode::Thumb;
      if ((v & ~1u) < image.size()) finder.add_seed(FunctionSeed{v & ~1u, mode, false});
    }
  }
  for (const FunctionSeed& s : seeds) finder.add_seed(s);
  finder.run(1u << 16);
  std::vector<Function> out;
  for (Function& f : finder.functions) {
    // Drops empty ranges and entries outside the image, so later steps can rely on end being above
    // entry.
    if (f.end <= f.entry || f.entry >= image.size()) continue;
    out.push_back(std::move(f));
  }
  return out;
}

// The vector entries become single-instruction functions; the unused vectors
// lose any function or label a walk gave them.
void shape_vectors(std::vector<Function>* functions) {
  std::vector<Function> kept;
  for (Function& f : *functions) {
    if (f.mode == CpuMode::ARM && unused_vector(f.entry)) continue;
    const bool vector = f.mode == CpuMode::ARM &&
                        std::any_of(std::begin(kEnteredVectors), std::end(kEnteredVectors),
                                    [&](const EnteredVector& v) { return v.address == f.entry; });
    if (vector) {
      // A vector at 0x18 ends at 0x1C. Without the cut, the walk could take the code behind the
      // branch into the vector's function, although the handler is a function of its own.
      f.end = f.entry + 4;
      f.blocks.clear();
      f.labels.clear();
    }
    if (f.mode == CpuMode::ARM) {
      f.labels.erase(std::remove_if(f.labels.begin(), f.labels.end(), unused_vector),
                     f.labels.end());
      // A walk that ran into an unused vector ends there.
      for (const uint32_t u : kUnusedVectors) {
        // The addresses ascend, so the first unused vector inside the range sets the end and the
        // later ones no longer lie below it.
        if (f.entry < u && u < f.end) f.end = u;
      }
      // Must follow the cut above, which can leave labels beyond the new end. Labels inside one of
      // the function's blocks stay.
      f.labels.erase(std::remove_if(f.labels.begin(), f.labels.end(),
                                    [&f](uint32_t a) { return !covers(f, a); }),
                     f.labels.end());
    }
    kept.push_back(std::move(f));
  }
  *functions = std::move(kept);
}

}  // namespace

// Collects seeds from the vectors, the config and the labels, walks the image until no round adds
// a seed, then places the remaining labels by their prologue and walks once more. The vectors are
// shaped last, on the final result.
std::vector<Function> discover_bios_functions(const std::vector<uint8_t>& image,
                                              const TranslatorConfig& config,
                                              const std::vector<SymbolEntry>& labels) {
  std::vector<FunctionSeed> seeds;
  // Keyed by address and state together, so one address can be seeded once as ARM and once as
  // Thumb.
  std::set<uint64_t> seeded;
  // Returns true only for a seed that is new and allowed. The rounds below rely on this: a
  // repeated return point or label must not count as progress, or they would run to their limit.
  const auto seed = [&](uint32_t address, CpuMode mode, bool quiet) {
    if (address >= image.size() || (mode == CpuMode::ARM && unused_vector(address))) return false;
    if (!seeded.insert(finder_seed_key(address, mode)).second) return false;
    seeds.push_back(FunctionSeed{address, mode, quiet});
    return true;
  };
  for (const EnteredVector& v : kEnteredVectors) {
    seed(v.address, CpuMode::ARM, false);
    // The handler is a function of its own, which the vector tail-calls.
    uint32_t target = 0;
    if (vector_branch_target(image, v.address, &target)) seed(target, CpuMode::ARM, false);
  }
  for (const ExtraFunc& e : config.extra_funcs) seed(e.address & ~1u, e.mode, false);
  std::vector<const SymbolEntry*> unplaced;  // labels whose state is not yet known
  for (const SymbolEntry& s : labels) {
    // An odd address marks Thumb code. An even one leaves the state open, so the label waits until
    // walked code or a prologue settles it.
    if (s.address & 1u) {
      seed(s.address & ~1u, CpuMode::Thumb, true);
    } else {
      unplaced.push_back(&s);
    }
  }

  // Each round walks everything seeded so far, then adds the entries the
  // result reveals: return points of register calls, and labels that lie in
  // code of a known state. A label in no walked code is placed by its
  // prologue. The rounds end when nothing new appears.
  std::vector<Function> functions;
  // The limit of 16 bounds the work. Seeds added in the last round are not lost, because the walk
  // after the loop covers them.
  for (int round = 0; round < 16; ++round) {
    functions = run_finder(image, config, seeds);
    bool added = false;
    std::set<uint32_t> returns;
    for (const Function& f : functions) collect_return_points(image, f, &returns);
    for (const uint32_t r : returns) added |= seed(r, CpuMode::ARM, false);
    for (auto it = unplaced.begin(); it != unplaced.end();) {
      const uint32_t a = (*it)->address;
      const auto home = std::find_if(functions.begin(), functions.end(),
                                     [a](const Function& f) { return covers(f, a); });
      if (home != functions.end()) {
        // The label takes the state of the first function that covers it. It leaves the waiting
        // list even when its entry was already seeded, since its state is now settled.
        added |= seed(a, home->mode, false);
        it = unplaced.erase(it);
      } else {
        ++it;
      }
    }
    if (!added) break;
  }
  for (const SymbolEntry* s : unplaced) {
    FunctionFinder probe(image.data(), image.size(), 0);
    const uint32_t a = s->address;
    // The Thumb test comes first, so a label that passes both counts as Thumb. One that passes
    // neither gets no seed, though its name still applies if a function starts at that address.
    if (probe.is_thumb_func_prologue(a) && probe.looks_like_code(a, CpuMode::Thumb, true)) {
      seed(a, CpuMode::Thumb, true);
    } else if (probe.is_arm_func_prologue(a) && probe.looks_like_code(a, CpuMode::ARM, true)) {
      seed(a, CpuMode::ARM, true);
    }
  }
  functions = run_finder(image, config, seeds);
  shape_vectors(&functions);
  return functions;
}

// Returns one unique name for each function, in the order of the function list, so the two can be
// used with the same index.
std::vector<std::string> bios_function_names(const std::vector<Function>& functions,
                                             const std::vector<uint8_t>& image,
                                             const std::vector<SymbolEntry>& labels) {
  std::map<uint32_t, std::string> by_address;
  for (const EnteredVector& v : kEnteredVectors) {
    // emplace keeps the first name, so a handler that sits at a vector's address does not replace
    // the vector's name.
    by_address.emplace(v.address, v.entry_name);
    uint32_t target = 0;
    if (vector_branch_target(image, v.address, &target)) by_address.emplace(target, v.handler_name);
  }
  for (const SymbolEntry& s : labels) {
    // Assignment lets a label override the built-in vector names, and the last of several labels
    // at one address wins. Names that are not identifiers are passed over because they end up in
    // generated C++.
    if (is_identifier(s.name)) by_address[s.address & ~1u] = s.name;
  }
  std::vector<std::string> names;
  std::set<std::string> used;
  for (const Function& f : functions) {
    const std::string generic =
        std::string(f.mode == CpuMode::Thumb ? "tfunc_" : "afunc_") + hex8(f.entry);
    std::string name = generic;
    const auto it = by_address.find(f.entry);
    if (it != by_address.end()) name = it->second;
    // ARM and Thumb functions can share an address and so a label: the first becomes foo, the
    // second foo_ with its address in hex. If that is taken as well, the generic name with a state
    // suffix is used.
    if (used.count(name)) name.append(1, '_').append(hex8(f.entry));
    if (used.count(name)) name = generic + (f.mode == CpuMode::Thumb ? "_t" : "_a");
    used.insert(name);
    names.push_back(name);
  }
  return names;
}

// Adds the BIOS rules to the general row check and reports the first one broken: rows stay inside
// the image, no ARM row sits on an unused vector, and every entered vector has a row.
bool check_bios_dispatch_rows(const std::vector<DispatchRow>& rows, std::string* error) {
  if (!check_dispatch_rows(rows, error)) return false;
  std::set<uint32_t> arm_entries;
  for (const DispatchRow& r : rows) {
    if (r.pc >= kBiosImageSize) {
      *error = "BIOS dispatch row outside the BIOS at 0x" + hex8(r.pc);
      return false;
    }
    if (r.thumb == 0 && unused_vector(r.pc)) {
      *error = "BIOS dispatch row for a vector that is never entered at 0x" + hex8(r.pc);
      return false;
    }
    // Interior rows are left out, so a vector that is merely a label inside another function does
    // not pass the check below.
    if (r.thumb == 0 && r.interior == 0) arm_entries.insert(r.pc);
  }
  for (const EnteredVector& v : kEnteredVectors) {
    if (!arm_entries.count(v.address)) {
      *error = "BIOS vector 0x" + hex8(v.address) + " is not an entry row";
      return false;
    }
  }
  return true;
}

// Returns false with a message in error at the first failure. The config and symbol paths may be
// empty, which leaves the defaults and no labels.
bool translate_bios(const TranslateRequest& request, TranslateSummary* summary,
                    std::string* error) {
  std::string image_text;
  if (!read_file(request.image_path, &image_text, error)) return false;
  const std::vector<uint8_t> image(image_text.begin(), image_text.end());
  // The exact size is required up front, since the row check measures addresses against the same
  // constant.
  if (image.size() != kBiosImageSize) {
    *error = request.image_path + ": a BIOS image is " + std::to_string(kBiosImageSize) +
             " bytes, not " + std::to_string(image.size());
    return false;
  }
  TranslatorConfig config;
  if (!request.config_path.empty()) {
    std::string text;
    if (!read_file(request.config_path, &text, error)) return false;
    if (!parse_config(text, &config, error)) {
      *error = request.config_path + ": " + *error;
      return false;
    }
  }
  std::vector<SymbolEntry> labels;
  if (!request.symbols_path.empty()) {
    std::string text;
    if (!read_file(request.symbols_path, &text, error)) return false;
    labels = parse_symbol_map(text);
  }

  const std::vector<Function> functions = discover_bios_functions(image, config, labels);
  const std::vector<std::string> guest_names = bios_function_names(functions, image, labels);
  // Host names carry a prefix of their own, so no BIOS function can clash
  // with a cartridge function linked into the same program.
  std::vector<std::string> names;
  FunctionNames name_map;
  for (size_t i = 0; i < functions.size(); ++i) {
    names.push_back(std::string("gb_").append(guest_names[i]));
    // Uses the same key of address and state as the seeds, so ARM and Thumb functions at one
    // address keep separate names.
    name_map.emplace(finder_seed_key(functions[i].entry, functions[i].mode), names.back());
  }
  const std::vector<DispatchRow> rows = dispatch_rows(functions);
  // A faulty set of rows stops here, before anything is written to the output directory.
  if (!check_bios_dispatch_rows(rows, error)) return false;

  FunctionSources sources;
  sources.out_dir = request.out_dir;
  sources.prefix = "bios";
  sources.decls_title = "// Generated by velantric_codegen: the translated functions of the BIOS.";
  sources.parts = request.parts;
  if (!write_function_sources(sources, functions, names, name_map, image, nullptr, error))
    return false;

  const std::string sha1 = gba::sha1(image.data(), image.size()).hex();
  std::string tables =
      "// Generated by velantric_codegen: the BIOS dispatch rows, its symbols and the check\n"
      "// that the BIOS on the bus is the image translated here.\n"
      "#include \"translated_prelude.h\"\n#include \"bios_decls.h\"\n\n"
      "#include \"gba/gba_bios.h\"\n\nextern \"C\" {\n";
  tables +=
      "extern const DispatchEntry kBiosDispatchTable[" + std::to_string(rows.size()) + "] = {\n";
  for (const DispatchRow& r : rows) {
    // The row's function field is an index into the function list, and names runs parallel to that
    // list.
    tables += "    {0x" + hex8(r.pc) + "u, " + std::to_string(r.thumb) + ", " +
              std::to_string(r.interior) + ", " + names[r.function] + "},\n";
  }
  tables += "};\nextern const uint32_t kBiosDispatchTableLen = " + std::to_string(rows.size()) +
            ";\n}  // extern \"C\"\n\nnamespace {\n\n";
  std::vector<size_t> sym_order;
  for (size_t i = 0; i < functions.size(); ++i) {
    // Functions at the same address share one symbol, and the first is kept. Only the last kept
    // entry is compared, so this relies on equal addresses being next to each other in the list.
    if (!sym_order.empty() && functions[sym_order.back()].entry == functions[i].entry) continue;
    sym_order.push_back(i);
  }
  // C++ has no arrays of length zero, so at least one element is declared; the count registered
  // below is still the true one.
  tables += "const GbaSymbol kBiosSymbols[" +
            std::to_string(std::max<size_t>(1, sym_order.size())) + "] = {\n";
  for (const size_t i : sym_order) {
    const Function& f = functions[i];
    tables += "    {0x" + hex8(f.entry) + "u, " + std::to_string(f.end - f.entry) + "u, " +
              c_literal(guest_names[i]) + "},\n";
  }
  // The generated check returns 1 only when a bus is active, its BIOS is loaded and the digests
  // match. The generated initializer registers the check, the digest and the symbols during static
  // initialization, so the program needs no explicit call.
  tables += "};\n\n// SHA-1 of the translated image.\nconst char kBiosSha1[] = " + c_literal(sha1) +
            ";\n\n"
            "int bios_on_bus_is_translated(void) {\n"
            "  const gba::GbaBus* bus = velantric::g_active_bus;\n"
            "  if (bus == nullptr || bus->bios == nullptr || !bus->bios->loaded) return 0;\n"
            "  return bus->bios->sha1_hex == kBiosSha1 ? 1 : 0;\n"
            "}\n\n"
            "const bool g_registered = [] {\n"
            "  g_runtime_bios_image_check = bios_on_bus_is_translated;\n"
            "  g_runtime_translated_bios_sha1 = kBiosSha1;\n"
            "  gba_symbol_register_bios(kBiosSymbols, " +
            std::to_string(sym_order.size()) +
            "u);\n"
            "  return true;\n}();\n\n}  // namespace\n";
  if (!write_file(request.out_dir + "/bios_tables.cpp", tables, error)) return false;

  *summary = TranslateSummary{};
  // The summary was reset just before, and only after every file was written, so a failed run
  // leaves the caller's summary as it was.
  count_functions(functions, summary);
  summary->dispatch_rows = static_cast<uint32_t>(rows.size());
  summary->symbols = static_cast<uint32_t>(sym_order.size());
  return true;
}

}  // namespace velantric::codegen
