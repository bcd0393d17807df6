// The module interface: the header stands alone in C and C++, and a module
// from either compiler, bound to the runtime's real table, reaches the live
// registers, the clock and the bus, and exports nothing but its three names.
#include <dlfcn.h>

#include <memory>
#include <set>

#include "cpu/arm_cpu.h"
#include "gba/gba_bus.h"
#include "gba/gba_ppu.h"
#include "gba/machine.h"
#include "heal_rig.h"
#include "runtime/active_machine.h"
#include "runtime/memory_access.h"
#include "runtime/scheduler.h"

namespace heal_test {
namespace {

using velantric::run_process;

// One compiler run. A case with needs_tcc set is reported as a failure and skipped when tcc cannot
// be run, so the other cases still get tested.
struct Compiler {
  const char* name;
  std::vector<std::string> argv;  // the output and source follow
  bool needs_tcc;
};

class HealModule : public ::testing::Test {
 protected:
  // Declared before bus because members are initialised in this order and bus takes its address
  // from machine.
  gba::Machine machine;
  gba::GbaBus* const bus = &machine.bus();
  void SetUp() override {
    velantric::set_active_machine(&machine);
  }
  void TearDown() override {
    // The runtime holds a plain pointer to the fixture's machine, so it is cleared before that
    // member is destroyed. g_cpu is global and would otherwise carry its registers into the next
    // test.
    velantric::set_active_machine(nullptr);
    g_cpu = ArmCpuState{};
  }
};

TEST_F(HealModule, HeaderCompilesAloneAsCAndCxx) {
  const std::string dir = scratch_dir();
  const std::string src = dir + "/alone.c";
  // Only the header: every name it defines must stand without the runtime.
  write_file(src, "#include \"overlay_runtime_arm.h\"\n");
  const std::string inc = "-I" + header_dir();
  // The source is named .c for all three, so -x decides the language for gcc and g++. -Werror
  // turns a mere warning in the header into a non-zero exit.
  const Compiler compilers[] = {
      {"tcc", {"tcc", "-Wall", "-Werror", inc, "-c"}, true},
      {"gcc as C",
       {"gcc", "-x", "c", "-std=c99", "-Wall", "-Wextra", "-pedantic", "-Werror", inc, "-c"},
       false},
      {"g++",
       {"g++", "-x", "c++", "-std=gnu++17", "-Wall", "-Wextra", "-Werror", inc, "-c"},
       false},
  };
  for (const Compiler& c : compilers) {
    SCOPED_TRACE(c.name);
    if (c.needs_tcc && !have_tcc()) {
      ADD_FAILURE() << "tcc is not installed (scripts/packages.txt)";
      continue;
    }
    std::vector<std::string> argv = c.argv;
    argv.insert(argv.end(), {src, "-o", dir + "/alone.o"});
    const std::string log = dir + "/alone.log";
    // EXPECT instead of ASSERT lets the remaining compilers run after one fails.
    EXPECT_EQ(run_process(argv, log, nullptr), 0) << read_file(log);
  }
}

// A hand-written module using the runtime names the code generator writes.
constexpr const char* kProbe = R"(#include "overlay_runtime_arm.h"
#ifdef __cplusplus
#define OVL_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define OVL_EXPORT __attribute__((visibility("default")))
#endif
const GbaOverlayCallbacks* g_ovl = 0;
OVL_EXPORT uint32_t overlay_abi(void) { return 7u; }
OVL_EXPORT void overlay_init(const GbaOverlayCallbacks* cb) { g_ovl = cb; }
OVL_EXPORT void func_08000100(void) {
    uint32_t word = bus_read_u32(0x02000010u);
    g_cpu.R[3] = word + (uint32_t)bus_read_u8(0x02000014u) + cpsr_c();
    runtime_tick(runtime_mem_cycles(0x02000010u, 4u, 0) + 5u);
    bus_write_u16(0x02000020u, g_cpu.R[3] & 0xFFFFu);
    if (arm_cond_passes(0u)) g_cpu.R[4] = 1u;
    g_cpu.R[15] = 0x08000104u;
}
OVL_EXPORT void func_08000200(void) {
    g_cpu.R[15] = 0x08000200u;
    runtime_undefined_enter(0x08000200u);
}
)";

TEST_F(HealModule, ModulesOfBothCompilersReachTheRuntimeThroughTheTable) {
  const std::string dir = scratch_dir();
  const std::string src = dir + "/probe.c";
  write_file(src, kProbe);
  const std::string inc = "-I" + header_dir();
  // The gcc case must end in its two words "-x", "c++", because the output option is inserted two
  // places before the end.
  const Compiler compilers[] = {
      {"gcc",
       {velantric::gxx_path(), "-O2", "-std=gnu++17", "-fno-exceptions", "-fno-rtti", "-fPIC",
        "-shared", "-fvisibility=hidden", inc, "-x", "c++"},
       false},
      {"tcc", {"tcc", "-shared", inc}, true},
  };
  for (const Compiler& c : compilers) {
    SCOPED_TRACE(c.name);
    if (c.needs_tcc && !have_tcc()) {
      ADD_FAILURE() << "tcc is not installed (scripts/packages.txt)";
      continue;
    }
    const std::string so = dir + "/probe_" + c.name + ".so";
    std::vector<std::string> argv = c.argv;
    // gcc takes the output before the language option, tcc anywhere.
    argv.insert(argv.end() - (c.needs_tcc ? 0 : 2), {"-o", so});
    // The source comes last because -x applies only to the inputs after it: the gcc line ends in
    // -o, the module, -x, c++, probe.c.
    argv.push_back(src);
    const std::string log = so + ".log";
    ASSERT_EQ(run_process(argv, log, nullptr), 0) << read_file(log);

    // RTLD_NOW resolves the module's function references here, so a missing one fails the load and
    // not a later call. RTLD_LOCAL keeps its names, the same in both modules, out of later
    // lookups.
    void* handle = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    const auto abi = reinterpret_cast<uint32_t (*)(void)>(dlsym(handle, "overlay_abi"));
    const auto init =
        reinterpret_cast<void (*)(const GbaOverlayCallbacks*)>(dlsym(handle, "overlay_init"));
    const auto fn = reinterpret_cast<void (*)(void)>(dlsym(handle, "func_08000100"));
    ASSERT_TRUE(abi && init && fn);
    // The probe returns a literal 7, so a change of the runtime's version must be matched in
    // kProbe.
    EXPECT_EQ(abi(), velantric::kOverlayAbiVersion);
    // g_ovl is null until this call stores the table, so init has to come before fn.
    init(callbacks());

    // Clears what the previous compiler's module left, so R3 and R4 below can only come from this
    // one.
    g_cpu = ArmCpuState{};
    g_cpu.cpsr = 0x6000001Fu;  // Z and C set, System mode
    bus_write_u32(0x02000010u, 0x11220000u);
    bus_write_u8(0x02000014u, 0x33u);
    // The counter runs on across both compilers, so only the difference is compared.
    const uint64_t before = g_runtime_cycles;
    fn();
    // Word, byte and carry add up: 0x11220000 + 0x33 + 1 = 0x11220034. The module stores the low
    // half, hence 0x0034 at 0x02000020 below.
    EXPECT_EQ(g_cpu.R[3], 0x11220000u + 0x33u + 1u);
    EXPECT_EQ(g_cpu.R[4], 1u) << "EQ holds with Z set";
    EXPECT_EQ(g_cpu.R[15], 0x08000104u);
    EXPECT_EQ(g_runtime_cycles - before, runtime_mem_cycles(0x02000010u, 4u, 0) + 5u);
    EXPECT_EQ(bus_read_u16(0x02000020u), 0x0034u);

    // The undefined-instruction entry, reached through the unimplemented-
    // operation slot: Undefined mode at the vector, R14 and SPSR_und set.
    const auto undefined = reinterpret_cast<void (*)(void)>(dlsym(handle, "func_08000200"));
    ASSERT_NE(undefined, nullptr);
    g_cpu.cpsr = 0x8000003Fu;  // N set, Thumb, System mode
    undefined();
    EXPECT_EQ(g_cpu.R[15], 0x00000004u);
    // The mask keeps the five mode bits and the Thumb bit 0x20, so 0x1B also shows that Thumb was
    // cleared.
    EXPECT_EQ(g_cpu.cpsr & 0x3Fu, 0x1Bu) << "Undefined mode, ARM state";
    // The return address is the one after the undefined instruction: 0x08000200 + 2, as Thumb
    // instructions here are two bytes.
    EXPECT_EQ(g_cpu.R[14], 0x08000202u);
    // The bank is picked by the new mode, and it must hold the whole status word from before the
    // exception.
    EXPECT_EQ(g_cpu.spsr[velantric::cpu::bank_of(g_cpu.cpsr)], 0x8000003Fu);
    // Unloading comes after the last call, since the function pointers die with the handle.
    dlclose(handle);
  }
}

// Reads the dynamic symbol table with nm. g_ovl has external linkage in the probe but no
// OVL_EXPORT, so hidden visibility must keep it off the list.
TEST_F(HealModule, GccModuleExportsExactlyItsFunctionsAndEntryPoints) {
  const std::string dir = scratch_dir();
  const std::string src = dir + "/probe.c";
  write_file(src, kProbe);
  const std::string so = dir + "/probe.so";
  std::string log = dir + "/build.log";
  ASSERT_EQ(run_process({velantric::gxx_path(), "-O2", "-std=gnu++17", "-fno-exceptions",
                         "-fno-rtti", "-fPIC", "-shared", "-fvisibility=hidden",
                         "-I" + header_dir(), "-o", so, "-x", "c++", src},
                        log, nullptr),
            0)
      << read_file(log);
  log = dir + "/nm.log";
  ASSERT_EQ(run_process({"nm", "-D", "--defined-only", so}, log, nullptr), 0) << read_file(log);
  std::set<std::string> names;
  std::istringstream lines(read_file(log));
  for (std::string line; std::getline(lines, line);) {
    // The name follows the last space of an nm line. Without a space, npos + 1 wraps to 0 and the
    // whole line is taken.
    const size_t space = line.rfind(' ');
    if (!line.empty()) names.insert(line.substr(space + 1));
  }
  // Comparing whole sets fails on an extra name as well as on a missing one.
  EXPECT_EQ(names, (std::set<std::string>{"func_08000100", "func_08000200", "overlay_abi",
                                          "overlay_init"}));
}

// The build puts the header beside every program; with the backend setting
// "auto-no-gcc" the compiler is pointed at that copy alone.
TEST_F(HealModule, TheHeaderBesideTheProgramBuildsModules) {
  const std::string shipped =
      velantric::exe_dir() + "/overlay_toolchain/include/overlay_runtime_arm.h";
  ASSERT_EQ(read_file(shipped), read_file(header_dir() + "/overlay_runtime_arm.h"));
  // Returns before the environment is changed, so the setting cannot leak into later tests.
  if (!have_tcc()) GTEST_FAIL() << "tcc is not installed (scripts/packages.txt)";
  setenv("VELANTRIC_HEAL_BACKEND", "auto-no-gcc", 1);
  const std::vector<uint8_t> rom = rom_with(fixture("thumb_mem"));
  velantric::OverlayWorkItem w;
  w.pc = kFixtureAt;
  w.thumb = true;
  // Only a pointer into rom is kept here, so rom must outlive the compile call. The code lies at
  // pc - base = 0x100 in the image.
  w.image = rom.data();
  w.size = rom.size();
  w.base = kRomBase;
  velantric::OverlayCompiled out;
  std::string error;
  const bool ok = velantric::overlay_compile_one(
      w, velantric::cache_dir_for(scratch_dir(), velantric::HealBackend::Tcc), callbacks(), true,
      velantric::HealBackend::Tcc, &out, &error);
  // Unset before the checks, so a failed compile leaves no setting behind.
  unsetenv("VELANTRIC_HEAL_BACKEND");
  EXPECT_TRUE(ok) << error;
  EXPECT_NE(out.fn, nullptr);
}

}  // namespace
}  // namespace heal_test
