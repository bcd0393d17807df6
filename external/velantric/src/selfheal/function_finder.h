// Discovery of guest functions in one code image (the cartridge, the BIOS or
// a snapshot of guest RAM). Starting from seeds, the finder walks guest code
// linearly, keeps a small abstract state of register contents to resolve
// indirect jumps and to size jump tables, and collects one `Function` per
// discovered function with its extent, extra code blocks and resume labels.
// A finder lives for one compile request; it neither owns nor copies the
// image bytes, which must stay unchanged while it runs.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "armv4t/ir.h"

namespace velantric {

// Instruction set of a seed or function: ARM (4-byte) or Thumb (2-byte).
enum class CpuMode : uint8_t { ARM = 0, Thumb = 1 };

// Key of a seed or function: address * 2 + 1 for Thumb, + 0 for ARM, so the
// same address in the two instruction sets gives two keys.
inline uint64_t finder_seed_key(uint32_t address, CpuMode mode) {
  return static_cast<uint64_t>(address) * 2 + (mode == CpuMode::Thumb ? 1 : 0);
}

struct FunctionSeed {
  uint32_t address = 0;
  CpuMode mode = CpuMode::ARM;
  // Speculative: the walk's function is dropped when it touches a data range.
  bool quiet = false;
};

// Code range [start, end) of a function besides its entry run.
struct FunctionBlock {
  uint32_t start = 0;
  uint32_t end = 0;
};

struct Function {
  uint32_t entry = 0;
  CpuMode mode = CpuMode::ARM;
  uint32_t end = 0;               // exclusive end of the entry run
  std::vector<uint32_t> targets;  // direct branch and call targets, in order met
  std::vector<uint32_t> labels;   // resume labels (sorted and unique after run)
  std::vector<FunctionBlock> blocks;
};

// Guest addresses [start, end) that hold data (a sized jump table).
struct DataRange {
  uint32_t start = 0;
  uint32_t end = 0;
};

// Whether the instruction may change register `reg`; decides which facts of
// the walk an instruction destroys.
bool may_clobber_register(const armv4t::Instr& instr, uint8_t reg);

class FunctionFinder {
 public:
  // A register bound that holds when code is entered at an address.
  struct SeedBound {
    uint8_t reg = 0;
    uint32_t bound = 0;
  };

  FunctionFinder(const uint8_t* image, uint64_t image_size, uint32_t base_address);
  ~FunctionFinder();
  FunctionFinder(const FunctionFinder&) = delete;
  FunctionFinder& operator=(const FunctionFinder&) = delete;

  void add_seed(const FunctionSeed& seed);
  void add_data_range(uint32_t start, uint32_t end);

  bool can_read_at(uint32_t address, uint32_t length) const;
  uint16_t read_u16(uint32_t address) const;
  uint32_t read_u32(uint32_t address) const;
  bool addr_in_data_range(uint32_t address) const;
  void record_collision(uint32_t address);

  // Code recognition.
  bool looks_like_code(uint32_t address, CpuMode mode, bool strict) const;
  bool is_thumb_func_prologue(uint32_t address) const;
  bool is_arm_func_prologue(uint32_t address) const;
  void harvest_aot_reference(uint32_t value);
  void harvest_literal_pointer(uint32_t value);

  // Walks one seed; appends at most one function.
  void discover_one(uint32_t address, CpuMode mode, bool quiet);
  // Discovers everything reachable from the seeds and finishes the list.
  void run(uint64_t max_functions);

  const uint8_t* image;
  uint64_t image_size;
  uint32_t base_address;
  std::vector<FunctionSeed> seeds;
  std::vector<Function> functions;
  std::unordered_map<uint64_t, size_t> function_index;
  std::set<uint32_t> auto_jump_table_bases;
  std::map<uint32_t, SeedBound> seed_bounds;
  std::vector<DataRange> data_ranges;
  std::vector<FunctionSeed> branch_seeds;
  std::vector<FunctionSeed> literal_seeds;
  std::vector<FunctionSeed> callback_seeds;
  std::set<uint64_t> callback_seed_keys;
  bool quiet_collisions = false;
  bool collision_suppressed = false;

  struct Walk;  // state of one discover_one walk (finder_walk.h)

 private:
  bool readable(uint32_t address, uint64_t length) const;
  uint8_t read_u8(uint32_t address) const;
  bool in_image(uint32_t address) const;
  void add_callback_seed(uint32_t address, CpuMode mode, bool quiet);

  // Steps of one walk.
  void note_target(Walk& walk, uint32_t value, CpuMode target_mode);
  bool open_next_block(Walk& walk);
  void resolve_indirect(Walk& walk, const armv4t::Instr& in);
  void update_facts(Walk& walk, const armv4t::Instr& in);
  void store_slots(Walk& walk, const armv4t::Instr& in);
  void check_irq_vector_store(Walk& walk, const armv4t::Instr& in, uint32_t value);
  void register_call_step(Walk& walk, const armv4t::Instr& in);
  void use_register_call_table(Walk& walk, bool via_bx, uint32_t site);
  void thumb_relative_step(Walk& walk, const armv4t::Instr& in);
  void size_thumb_relative_table(Walk& walk, uint32_t base, uint32_t entry_size, uint32_t count,
                                 uint32_t anchor);
  void finish_functions();
};

}  // namespace velantric
