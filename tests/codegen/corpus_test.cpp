// Compile corpus: the generated text of every Thumb halfword and of a large
// set of ARM words covering every instruction class, batched into functions
// the way the body emitter lays them out, must compile as C++ with g++ and as
// C with TinyCC (the self-heal compiler) without warnings, against the
// self-heal module header. Batches rotate through the generator's modes:
// static, RAM-template with live immediates, a name table with idle
// back-edges, and calls lowered as jumps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "armv4t/arm_codegen.h"
#include "armv4t/decoder.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Batch {
  bool thumb;
  uint32_t base;
  std::vector<uint32_t> ops;
};

// Text of one function: a label and a block per instruction.
std::string emit_function(const Batch& b, unsigned mode, const std::string& name,
                          std::set<unsigned>* ops_seen) {
  const uint32_t step = b.thumb ? 2 : 4;
  std::vector<armv4t::Instr> instrs;
  for (size_t i = 0; i < b.ops.size(); ++i) {
    const uint32_t pc = b.base + static_cast<uint32_t>(i) * step;
    instrs.push_back(b.thumb ? armv4t::ThumbDecoder::decode(static_cast<uint16_t>(b.ops[i]), pc)
                             : armv4t::ArmDecoder::decode(b.ops[i], pc));
  }
  std::unordered_map<uint64_t, std::string> names;
  std::unordered_set<uint32_t> every;
  std::unordered_set<uint32_t> few;  // a RAM template tests each member at run time
  std::unordered_map<uint32_t, uint32_t> jumps;
  armv4t::CodegenCtx ctx;
  ctx.range_start = b.base;
  ctx.range_end = b.base + static_cast<uint32_t>(b.ops.size()) * step;
  ctx.fn_thumb = b.thumb;
  for (const armv4t::Instr& in : instrs) {
    every.insert(in.pc);
    if ((in.pc & 0x3FFu) == 0) few.insert(in.pc);
    if (in.op == armv4t::IrOp::B || in.op == armv4t::IrOp::BL) {
      names[(uint64_t{in.target} << 1) | (b.thumb ? 1u : 0u)] = "gf_corpus_target";
    }
    if (in.op == armv4t::IrOp::BL || in.op == armv4t::IrOp::BL_LO) jumps[in.pc] = b.base;
  }
  switch (mode) {
    case 1:
      ctx.base_expr = "(_ram_base + 0u)";
      ctx.live_imm_addrs = &few;
      break;
    case 2:
      ctx.names = &names;
      ctx.idle_backedges = &every;
      ctx.forward_label_jumps = true;
      break;
    case 3:
      ctx.live_imm_addrs = &every;
      ctx.bl_as_jump = &jumps;
      break;
    default: break;
  }
  std::string text = "void " + name + "(void) {\n";
  for (const armv4t::Instr& in : instrs) {
    ops_seen->insert(static_cast<unsigned>(in.op));
    armv4t::CodegenCtx one = ctx;
    one.bx_returns = (in.pc & 4) != 0;
    // A live ARM immediate only where the generator allows one.
    one.live_immediate = mode == 1 && !in.thumb && !in.undefined && in.cond == armv4t::Cond::AL &&
                         !in.set_flags && in.rd < 15 && !in.op2.is_reg &&
                         (in.op == armv4t::IrOp::MOV || (in.op == armv4t::IrOp::ADD && in.rn < 15));
    char label[32];
    std::snprintf(label, sizeof label, "L_%08X: {\n", in.pc);
    text += label;
    text += armv4t::ArmCodegen::emit_instr(in, one, nullptr);
    text += "}\n";
  }
  text += "}\n";
  return text;
}

// Runs a program with an argument vector, output into `log`; exit status.
int run(const std::vector<std::string>& args, const std::string& log) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Job {
  std::vector<std::string> args;
  std::string log;
  pid_t pid = 0;
};

// Runs the jobs, at most `width` at a time; returns the failed ones' logs.
std::vector<std::string> run_all(std::vector<Job>& jobs, size_t width) {
  std::vector<std::string> failures;
  std::vector<std::thread> pool;
  std::mutex lock;
  size_t next = 0;
  for (size_t t = 0; t < width; ++t) {
    pool.emplace_back([&] {
      for (;;) {
        size_t mine;
        {
          std::lock_guard<std::mutex> g(lock);
          if (next == jobs.size()) return;
          mine = next++;
        }
        const int status = run(jobs[mine].args, jobs[mine].log);
        if (status != 0) {
          std::ifstream in(jobs[mine].log);
          std::stringstream text;
          text << in.rdbuf();
          std::string what = jobs[mine].args[0] + " failed (" + std::to_string(status) + "):\n" +
                             text.str().substr(0, 4000);
          std::lock_guard<std::mutex> g(lock);
          failures.push_back(what);
        }
      }
    });
  }
  for (std::thread& t : pool) t.join();
  return failures;
}

bool on_path(const char* program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

TEST(CodegenCorpus, EveryThumbHalfwordAndArmClassCompiles) {
  const fs::path dir = fs::path(VASK_BINARY_DIR) / "codegen_corpus";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string prelude = std::string(VASK_SOURCE_DIR) + "/tests/codegen";
  const std::string header = std::string(VASK_SOURCE_DIR) + "/external/velantric/src/runtime";

  std::vector<Batch> batches;
  constexpr uint32_t kPerFunction = 2048;
  for (uint32_t first = 0; first < 0x10000; first += kPerFunction) {
    Batch b{true, 0x08000000u + 2 * first, {}};
    for (uint32_t h = first; h < first + kPerFunction; ++h) b.ops.push_back(h);
    batches.push_back(std::move(b));
  }
  // ARM words: random encodings with mostly the AL condition (which reach
  // every class in proportion to its encoding space), then the rarer classes
  // of the 000 space - multiplies, swaps, halfword transfers, PSR transfers,
  // BX - drawn by their fixed bits.
  std::mt19937 rng(20261219u);
  std::vector<uint32_t> words;
  for (int i = 0; i < 12288; ++i) {
    uint32_t w = rng();
    if (i % 4 != 0) w = (w & 0x0FFFFFFFu) | 0xE0000000u;
    words.push_back(w);
  }
  const struct {
    uint32_t mask, value;
  } rare[] = {
      {0x0FC000F0u, 0x00000090u},  // mul, mla
      {0x0F8000F0u, 0x00800090u},  // long multiplies
      {0x0FB00FF0u, 0x01000090u},  // swp, swpb
      {0x0E000090u, 0x00000090u},  // halfword and signed transfers
      {0x0FBF0FFFu, 0x010F0000u},  // mrs
      {0x0DB0F000u, 0x0120F000u},  // msr
      {0x0FFFFFF0u, 0x012FFF10u},  // bx
      {0x0E000000u, 0x08000000u},  // ldm, stm
  };
  for (const auto& r : rare) {
    for (int i = 0; i < 512; ++i) words.push_back((rng() & ~r.mask) | r.value);
  }
  for (size_t first = 0; first < words.size(); first += kPerFunction) {
    Batch b{false, 0x08100000u + 4 * static_cast<uint32_t>(first), {}};
    for (size_t i = first; i < words.size() && i < first + kPerFunction; ++i)
      b.ops.push_back(words[i]);
    batches.push_back(std::move(b));
  }

  std::set<unsigned> ops_seen;
  std::vector<std::string> files;
  constexpr size_t kFunctionsPerFile = 2;
  for (size_t f = 0; f < batches.size(); f += kFunctionsPerFile) {
    std::string text = "#include \"corpus_prelude.h\"\n\n";
    for (size_t i = f; i < batches.size() && i < f + kFunctionsPerFile; ++i) {
      text += emit_function(batches[i], static_cast<unsigned>(i % 4),
                            "cg_corpus_" + std::to_string(i), &ops_seen);
    }
    const std::string file = (dir / ("corpus_" + std::to_string(f) + ".c")).string();
    std::ofstream(file) << text;
    files.push_back(file);
  }
  // Every operation a decoder produces appears (UND and BLX only as forms).
  for (unsigned op = 1; op < armv4t::kIrOpCount; ++op) {
    if (op == static_cast<unsigned>(armv4t::IrOp::BLX)) continue;
    EXPECT_TRUE(ops_seen.count(op)) << "corpus misses " << armv4t::ir_op_name(armv4t::IrOp(op));
  }

  // Unused temporaries and labels are part of the generated form.
  const std::vector<std::string> quiet = {"-Wno-unused-variable", "-Wno-unused-but-set-variable",
                                          "-Wno-unused-label"};
  std::vector<Job> jobs;
  for (const std::string& file : files) {
    Job gxx;
    gxx.args = {"g++", "-x", "c++", "-std=c++20", "-fsyntax-only", "-Wall", "-Wextra", "-Werror"};
    gxx.args.insert(gxx.args.end(), quiet.begin(), quiet.end());
    gxx.args.insert(gxx.args.end(), {"-I", prelude, "-I", header, file});
    gxx.log = file + ".gxx.log";
    jobs.push_back(gxx);
  }
  const bool have_tcc = on_path("tcc");
  if (have_tcc) {
    for (const std::string& file : files) {
      Job tcc;
      tcc.args = {"tcc",  "-Wall", "-Werror", "-I", prelude,    "-I",
                  header, "-c",    file,      "-o", file + ".o"};
      tcc.log = file + ".tcc.log";
      jobs.push_back(tcc);
    }
  }
  const std::vector<std::string> failures = run_all(jobs, 8);
  for (const std::string& f : failures) ADD_FAILURE() << f;
  if (failures.empty()) fs::remove_all(dir);
  if (!have_tcc) GTEST_SKIP() << "tcc is not installed; only the g++ half of the corpus ran";
}

}  // namespace
