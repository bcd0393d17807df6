// The miss registry: every guest address that dispatch could not resolve to
// translated code, with how often it was bridged through the interpreter and
// in which instruction set. At the end of a run it becomes a coverage verdict
// on stdout, a proposal file in the translator's configuration syntax (for a
// person to review and merge, never merged automatically) and a JSON summary
// for the debug interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {

// Instructions executed by the interpreter bridge and by forced
// interpretation since the last reset.
extern uint64_t g_interp_insns;

}  // extern "C"

namespace velantric {

// One missed address (bit 0 clear).
struct MissRec {
  bool thumb = false;            // instruction set of the most recent miss
  uint64_t bridged = 0;          // misses through runtime_dispatch_miss
  bool top_level_noted = false;  // the bridge's top-level notice was given
};

// One row of the report.
struct SelfHealMiss {
  uint32_t pc;
  bool thumb;
  uint64_t bridged;
};

// A run of rows [first, end) of the report.
struct SelfHealCluster {
  uint64_t first;
  uint64_t end;
  bool jump_table_candidate;
};

// Empties the registry and zeroes the interpreted-instruction count.
void self_heal_reset();
// Stores copies of the program's title, game code and SHA-1 text (null: empty).
void self_heal_set_program_identity(const char* title, const char* game_code, const char* sha1);
bool self_heal_any_misses();
size_t self_heal_distinct_misses();
uint64_t self_heal_interpreted_insns();

// Prints the verdict and the missed addresses on stdout and, when a path is
// given and something was missed, writes the proposal file there.
void self_heal_write_report(const char* proposal_path);
// The registry as one JSON object.
std::string self_heal_misses_json();
// Writes the JSON object and a line feed to path; false when that failed.
bool self_heal_write_coverage_json(const char* path);

// Splits rows sorted by address into runs of same-mode misses no more than
// max_gap bytes apart; a run of at least min_run rows is a jump-table
// candidate.
std::vector<SelfHealCluster> self_heal_cluster_misses(const std::vector<SelfHealMiss>& rows,
                                                      uint32_t max_gap, size_t min_run);

// The record of pc (bit 0 cleared here), created with count 0 and ARM mode
// when absent. *created (may be null) tells whether it was new. The
// reference stays valid until the next reset.
MissRec& self_heal_record(uint32_t pc, bool* created = nullptr);
// The record of pc, or null.
const MissRec* self_heal_find(uint32_t pc);

}  // namespace velantric
