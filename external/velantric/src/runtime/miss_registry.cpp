/*
 * Keeps a per-address record of guest code that had to be bridged through the interpreter, and
 * turns those records into a console report, a TOML proposal and a JSON summary. Callers create or
 * update records through self_heal_record; the output functions then copy the ordered map into a
 * row vector, group neighbouring rows into clusters and add the overlay loader's counters. The
 * map, the program identity and the interpreted-instruction counter are process-wide state.
 * Clusters hold indices into the row vector, so the two must always be passed on together.
 */
#include "runtime/miss_registry.h"

#include <cstdio>
#include <map>

#include "runtime/guest_symbols.h"
#include "runtime/neighbour_services.h"

extern "C" {
// Only reset and read here. A nonzero value is enough to make the coverage NOT_STATIC, even with
// no recorded miss.
uint64_t g_interp_insns = 0;
}

namespace velantric {

namespace {

// The ordered map yields rows in ascending address order, which the clustering relies on. Keys
// have bit 0 clear, because record and find both mask it off.
std::map<uint32_t, MissRec>& registry() {
  static std::map<uint32_t, MissRec> misses;
  return misses;
}

// All three strings stay empty until self_heal_set_program_identity runs; the proposal then prints
// "(unknown)" and the JSON an empty string.
struct ProgramIdentity {
  std::string title;
  std::string code;
  std::string sha1;
};

ProgramIdentity& identity() {
  static ProgramIdentity id;
  return id;
}

// Largest distance in bytes between two neighbouring misses of one cluster, inclusive: 0x100 and
// 0x180 join, 0x100 and 0x182 do not.
constexpr uint32_t kClusterGap = 128;
// Fewest rows that make a cluster a jump-table candidate; shorter clusters are still listed,
// without the flag.
constexpr size_t kClusterRun = 3;

struct LoaderCounters {
  uint64_t healed = 0;
  uint64_t native_calls = 0;
  uint64_t inflight = 0;
  uint64_t failed = 0;
};

// Takes one snapshot, so a report decides its coverage and prints its numbers from the same
// values.
LoaderCounters loader_counters() {
  LoaderCounters c;
  overlay_counters(&c.healed, &c.native_calls, &c.inflight, &c.failed);
  return c;
}

// Copies the records, so the rows keep their counts and indices whatever happens to the registry
// afterwards.
std::vector<SelfHealMiss> rows_in_address_order() {
  std::vector<SelfHealMiss> rows;
  rows.reserve(registry().size());
  for (const auto& [pc, rec] : registry()) rows.push_back({pc, rec.thumb, rec.bridged});
  return rows;
}

const char* mode_name(bool thumb) {
  return thumb ? "thumb" : "arm";
}

// uint64_t is unsigned long on some platforms, while %llu needs exactly unsigned long long in a
// variadic call.
unsigned long long ull(uint64_t v) {
  return static_cast<unsigned long long>(v);
}

// Cartridge header text is raw bytes: inside a JSON string every control
// character, quote and backslash is escaped, and bytes above 0x7E are written
// as the code point of the same value so the output stays valid UTF-8.
void append_json_string(std::string& out, const std::string& text) {
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and print
  // as a long sign-extended number.
  for (const unsigned char ch : text) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (ch < 0x20 || ch > 0x7E) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", ch);
      out += esc;
    } else {
      out += static_cast<char>(ch);
    }
  }
}

// Header text in a comment line: anything but printable ASCII becomes '?', so
// a byte in the title can neither end the comment nor break the encoding.
std::string comment_text(const std::string& text) {
  if (text.empty()) return "(unknown)";
  std::string out = text;
  for (char& ch : out) {
    const unsigned char u = static_cast<unsigned char>(ch);
    if (u < 0x20 || u > 0x7E) ch = '?';
  }
  return out;
}

const char* const kProposalHeader =
    "# tarsel_master_misses.toml.frag — AUTO-GENERATED proposal.\n"
    "# These guest PCs were reached by runtime_dispatch with no generated\n"
    "# function and were bridged through the interpreter this session.\n"
    "# A HUMAN reviews these and merges the genuine ones into the binary's\n"
    "# config; this file is NEVER auto-merged (PRINCIPLES.md \"Never\n"
    "# auto-write game.toml\").\n"
    "#\n"
    "# Proposal shapes:\n"
    "#   [[extra_func]]  — a standalone missed function entry.\n"
    "#   [[jump_table]]  — flagged in a comment when a tight run of\n"
    "#       consecutive same-mode misses looks like a computed-jump\n"
    "#       switch's case targets. Sizing the table covers the whole\n"
    "#       switch in ONE entry; prefer it over the per-case [[extra_func]].\n"
    "# BIOS PCs (< 0x4000) belong in bios/gba_bios.toml; cart PCs in the\n"
    "# game's game.toml.\n";

// Needs a non-empty cluster whose indices belong to these rows; end is exclusive, so the last
// address is at end - 1.
void write_candidate_block(std::FILE* f, const std::vector<SelfHealMiss>& rows,
                           const SelfHealCluster& c) {
  const size_t n = static_cast<size_t>(c.end - c.first);
  std::fprintf(f, "# ── JUMP-TABLE CANDIDATE: %zu consecutive %s misses in [0x%08X, 0x%08X] ──\n",
               n, mode_name(rows[c.first].thumb), rows[c.first].pc, rows[c.end - 1].pc);
  std::fprintf(f, "# Likely the case targets of a computed-jump switch the finder\n");
  std::fprintf(f, "# could not size. PREFER one sized [[jump_table]] over the %zu\n", n);
  std::fprintf(f, "# [[extra_func]] below: find the abs32 table base (the\n");
  std::fprintf(f, "# `ldr rT,[pc,#..]; add rT,index<<2; ldr/mov pc` dispatcher) and\n");
  std::fprintf(f,
               "# add `[[jump_table]] addr=<base> stride=4 count=<CMP bound> format=\"abs32\" "
               "entries_mode=\"auto\"`.\n");
}

// Replaces whatever the file held before. A failed open is only reported on stderr, and the caller
// is not told.
void write_proposal(const char* path, const std::vector<SelfHealMiss>& rows,
                    const std::vector<SelfHealCluster>& clusters) {
  std::FILE* f = std::fopen(path, "w");
  if (f == nullptr) {
    std::fprintf(stderr, "self_heal: could not open %s for the miss proposal\n", path);
    return;
  }
  std::fputs(kProposalHeader, f);
  const ProgramIdentity& id = identity();
  std::fprintf(f, "#\n# game:  %s\n# code:  %s\n# sha1:  %s\n\n", comment_text(id.title).c_str(),
               comment_text(id.code).c_str(), comment_text(id.sha1).c_str());
  // The clusters cover every row exactly once, so each miss gets its own entry, including those in
  // a candidate region.
  for (const SelfHealCluster& c : clusters) {
    if (c.jump_table_candidate) write_candidate_block(f, rows, c);
    for (uint64_t i = c.first; i < c.end; ++i) {
      std::fprintf(f,
                   "[[extra_func]]\naddr = 0x%08X\nmode = \"%s\"\nnote = \"proposed from "
                   "self-heal miss-log; bridged x%llu%s\"\n\n",
                   rows[i].pc, mode_name(rows[i].thumb), ull(rows[i].bridged),
                   c.jump_table_candidate
                       ? "; part of a JUMP-TABLE CANDIDATE (prefer a sized [[jump_table]])"
                       : "");
    }
  }
  std::fclose(f);
}

}  // namespace

// Invalidates every reference and pointer handed out by self_heal_record and self_heal_find. The
// program identity and the loader's counters are left alone.
void self_heal_reset() {
  registry().clear();
  g_interp_insns = 0;
}

// Copies the text, so the caller's buffers need not outlive the call; null is stored as empty.
void self_heal_set_program_identity(const char* title, const char* game_code, const char* sha1) {
  ProgramIdentity& id = identity();
  id.title = title != nullptr ? title : "";
  id.code = game_code != nullptr ? game_code : "";
  id.sha1 = sha1 != nullptr ? sha1 : "";
}

bool self_heal_any_misses() {
  return !registry().empty();
}

size_t self_heal_distinct_misses() {
  return registry().size();
}

uint64_t self_heal_interpreted_insns() {
  return g_interp_insns;
}

// Finds or creates the record. Bit 0 is dropped, so 0x08000101 and 0x08000100 share one record. An
// existing record is returned unchanged, and `created` tells the caller when a fresh one still
// needs filling in. The reference survives later insertions, since map nodes do not move.
MissRec& self_heal_record(uint32_t pc, bool* created) {
  const auto [it, inserted] = registry().try_emplace(pc & ~1u);
  if (created != nullptr) *created = inserted;
  return it->second;
}

// Never creates a record; null means the address has not been recorded.
const MissRec* self_heal_find(uint32_t pc) {
  const auto it = registry().find(pc & ~1u);
  return it == registry().end() ? nullptr : &it->second;
}

// Splits the rows greedily into runs of one mode. Each row is compared with its predecessor, not
// with the start of the run, so a run may span far more than max_gap. With a gap of 128 and a run
// of 3, same-mode rows at 0x100, 0x140, 0x1C0 and 0x300 give the candidate [0, 3) and the
// single-row cluster [3, 4).
std::vector<SelfHealCluster> self_heal_cluster_misses(const std::vector<SelfHealMiss>& rows,
                                                      uint32_t max_gap, size_t min_run) {
  std::vector<SelfHealCluster> clusters;
  size_t i = 0;
  while (i < rows.size()) {
    size_t j = i + 1;
    // The order test comes before the subtraction, which would wrap for rows that are not sorted.
    while (j < rows.size() && rows[j].thumb == rows[j - 1].thumb && rows[j].pc >= rows[j - 1].pc &&
           rows[j].pc - rows[j - 1].pc <= max_gap) {
      ++j;
    }
    clusters.push_back({i, j, j - i >= min_run});
    i = j;
  }
  return clusters;
}

void self_heal_write_report(const char* proposal_path) {
  const LoaderCounters lc = loader_counters();
  const auto& misses = registry();
  // Returns before any file is touched, so a proposal from an earlier run stays as it was.
  if (misses.empty() && lc.healed == 0 && g_interp_insns == 0) {
    std::printf(
        "self_heal_coverage=FULLY_STATIC dispatch_misses=0 interpreted_insns=0 healed_native=0\n");
    return;
  }
  std::printf(
      "self_heal_coverage=NOT_STATIC dispatch_misses=%zu interpreted_insns=%llu "
      "healed_native=%llu native_calls=%llu inflight=%llu failed=%llu\n",
      misses.size(), ull(g_interp_insns), ull(lc.healed), ull(lc.native_calls), ull(lc.inflight),
      ull(lc.failed));
  const std::vector<SelfHealMiss> rows = rows_in_address_order();
  const std::vector<SelfHealCluster> clusters =
      self_heal_cluster_misses(rows, kClusterGap, kClusterRun);
  size_t candidates = 0;
  for (const SelfHealCluster& c : clusters) candidates += c.jump_table_candidate ? 1 : 0;
  if (!misses.empty()) {
    std::printf(
        "  (the interpreter bridged %zu distinct PC(s) this session; see %s for [[extra_func]] / "
        "[[jump_table]] proposals — human-review + merge, never auto-merged)\n",
        misses.size(), proposal_path != nullptr ? proposal_path : "(none)");
    if (candidates != 0) {
      std::printf(
          "  %zu jump-table candidate region(s) flagged — prefer a sized [[jump_table]] over the "
          "per-PC [[extra_func]] runs.\n",
          candidates);
    }
  }
  for (const SelfHealMiss& r : rows) {
    // Asks the loader at report time, so an address bridged earlier can already show as healed.
    const bool healed = overlay_query(r.pc, r.thumb, nullptr);
    const char* near = gba_symbol_lookup(r.pc, nullptr);
    std::printf("    bridged 0x%08X (%s) x%llu%s%s%s\n", r.pc, mode_name(r.thumb), ull(r.bridged),
                healed ? " [HEALED->native]" : "", near != nullptr ? " near " : "",
                near != nullptr ? near : "");
  }
  if (proposal_path != nullptr && !misses.empty()) write_proposal(proposal_path, rows, clusters);
}

// Uses the same coverage test and cluster limits as the console report, so both describe a session
// alike.
std::string self_heal_misses_json() {
  const LoaderCounters lc = loader_counters();
  const std::vector<SelfHealMiss> rows = rows_in_address_order();
  const std::vector<SelfHealCluster> clusters =
      self_heal_cluster_misses(rows, kClusterGap, kClusterRun);
  // Turns the clusters' index ranges into one flag per row, because the misses are written in a
  // flat list.
  std::vector<bool> candidate(rows.size(), false);
  size_t candidates = 0;
  for (const SelfHealCluster& c : clusters) {
    if (!c.jump_table_candidate) continue;
    ++candidates;
    for (uint64_t i = c.first; i < c.end; ++i) candidate[i] = true;
  }
  const bool not_static = !rows.empty() || lc.healed != 0 || g_interp_insns != 0;
  const ProgramIdentity& id = identity();

  // Identity strings are appended directly because their length is unbounded; the fixed buffer
  // below only takes fixed text and numbers.
  std::string out = "{\"ok\":true,\"program\":\"";
  append_json_string(out, id.title);
  out += "\",\"code\":\"";
  append_json_string(out, id.code);
  out += "\",\"sha1\":\"";
  append_json_string(out, id.sha1);
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "\",\"coverage\":\"%s\",\"enabled\":%s,\"distinct_misses\":%zu,"
                "\"interpreted_insns\":%llu,\"healed_native\":%llu,\"native_calls\":%llu,"
                "\"inflight\":%llu,\"failed\":%llu,\"jump_table_candidate_regions\":%zu,"
                "\"misses\":[",
                not_static ? "NOT_STATIC" : "FULLY_STATIC",
                overlay_was_enabled() ? "true" : "false", rows.size(), ull(g_interp_insns),
                ull(lc.healed), ull(lc.native_calls), ull(lc.inflight), ull(lc.failed), candidates);
  out += buf;
  for (size_t i = 0; i < rows.size(); ++i) {
    uint64_t calls = 0;
    const bool healed = overlay_query(rows[i].pc, rows[i].thumb, &calls);
    std::snprintf(buf, sizeof buf,
                  "%s{\"pc\":\"0x%08X\",\"mode\":\"%s\",\"bridged\":%llu,\"healed\":%s,"
                  "\"native_calls\":%llu,\"jump_table_candidate\":%s}",
                  i == 0 ? "" : ",", rows[i].pc, mode_name(rows[i].thumb), ull(rows[i].bridged),
                  healed ? "true" : "false", ull(healed ? calls : 0),
                  candidate[i] ? "true" : "false");
    out += buf;
  }
  out += "]}";
  return out;
}

// True only if the whole text and the final newline were written and the file closed without
// error.
bool self_heal_write_coverage_json(const char* path) {
  if (path == nullptr) return false;
  std::FILE* f = std::fopen(path, "w");
  if (f == nullptr) {
    std::fprintf(stderr, "self_heal: could not open %s for the coverage summary\n", path);
    return false;
  }
  const std::string json = self_heal_misses_json();
  const bool ok =
      std::fwrite(json.data(), 1, json.size(), f) == json.size() && std::fputc('\n', f) != EOF;
  // Closing comes first in the condition so that the file is closed even after a failed write;
  // buffered data may also fail only at this point.
  return std::fclose(f) == 0 && ok;
}

}  // namespace velantric
