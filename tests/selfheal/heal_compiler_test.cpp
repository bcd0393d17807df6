// The heal compiler and its cache: compiles with fake compilers (scripts
// named by VELANTRIC_HEAL_CXX and VELANTRIC_HEAL_TCC that count their runs
// and then fail, write nothing, or hand an edited copy of the source to the
// real compiler), the warm load of cache folders, and the include options.
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <set>

#include "gba/digest.h"
#include "heal_rig.h"
#include "selfheal/module_source.h"

namespace heal_test {
namespace {

using velantric::HealBackend;
using velantric::HealCodeImages;
using velantric::OverlayCompiled;
using velantric::OverlayWorkItem;

// Counts its runs in `runs`, then acts as `mode` says: "exit3", "noout",
// "kill", or hands the source edited by the sed script in `sed` (with every
// other argument) to the compiler named in `real` ("race": and then puts a
// copy of its output where the finished module goes, as another process
// compiling the same function would).
constexpr const char* kFakeCompiler = R"sh(#!/bin/sh
dir=$(dirname "$0")
echo run >> "$dir/runs"
case $(cat "$dir/mode") in
  exit3) echo "fake: cannot compile" >&2; exit 3 ;;
  noout) exit 0 ;;
  kill) kill -9 $$ ;;
esac
n=$#
i=0
for a; do
  i=$((i + 1))
  shift
  if [ $i -eq $n ]; then
    sed -e "$(cat "$dir/sed")" "$a" > "$dir/edited.c"
    set -- "$@" "$dir/edited.c"
  else
    set -- "$@" "$a"
  fi
done
if [ "$(cat "$dir/mode")" = race ]; then
  # Another process finishes the same module while this one compiles.
  "$(cat "$dir/real")" "$@" || exit $?
  while [ $# -gt 0 ]; do
    if [ "$1" = -o ]; then cp "$2" "${2%.tmp.*}" && printf other >> "${2%.tmp.*}"; fi
    shift
  done
  exit 0
fi
exec "$(cat "$dir/real")" "$@"
)sh";

// Drives the script through small files in its own folder, because the script runs in another
// process: mode and sed tell it what to do, real names the true compiler, and runs collects one
// line per start.
struct FakeCompiler {
  std::string dir;
  void install(const std::string& at, const char* env, const std::string& real) {
    dir = at;
    fs::create_directories(dir);
    // The owner's execute bit is needed, since the script is started as a program.
    write_file(dir + "/cc", kFakeCompiler, 0700);
    write_file(dir + "/real", real);
    // Writes both control files at once, so the script finds them even if a test never calls act
    // itself.
    act("real");
    // The setting holds for the whole process until it is unset, so whoever installs a fake
    // compiler has to clear the variable afterwards.
    setenv(env, (dir + "/cc").c_str(), 1);
  }
  // Leaving out the sed script also clears an earlier one, so act("real") alone brings back an
  // unedited compile.
  void act(const std::string& mode, const std::string& sed = "") const {
    write_file(dir + "/mode", mode);
    write_file(dir + "/sed", sed);
  }
  int runs() const {
    const std::string text = read_file(dir + "/runs");
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }
};

class HealCompiler : public ::testing::Test {
 public:
  std::vector<uint8_t> rom = rom_with(fixture("thumb_alu"));
  std::string base, gcc_dir, tcc_dir;
  // The PCs that warm() reports as loaded. They add up over several calls until a test clears
  // them.
  std::vector<uint32_t> loaded;

  void SetUp() override {
    base = scratch_dir() + "/cache";
    gcc_dir = velantric::cache_dir_for(base, HealBackend::Gcc);
    tcc_dir = velantric::cache_dir_for(base, HealBackend::Tcc);
  }
  // The variables are process-wide, and a failed ASSERT can leave a test before its own cleanup;
  // without this the next test would run the fake compiler.
  void TearDown() override {
    unsetenv("VELANTRIC_HEAL_CXX");
    unsetenv("VELANTRIC_HEAL_TCC");
  }
  OverlayWorkItem item(uint32_t pc = kFixtureAt) const {
    OverlayWorkItem w;
    w.pc = pc;
    w.thumb = true;
    // Only a pointer into the fixture's ROM is stored, so the vector must stay alive and must not
    // be resized while the item is in use.
    w.image = rom.data();
    w.size = rom.size();
    w.base = kRomBase;
    return w;
  }
  // The module name of the fixture's function as the cache names it.
  std::string module_name() const {
    uint32_t end = 0;
    EXPECT_FALSE(velantric::emit_overlay_c(kFixtureAt, true, rom.data(), rom.size(), kRomBase, &end)
                     .empty());
    // The checksum covers just the function, from its first byte to the end that the generator
    // found. A change elsewhere in the ROM keeps the name; a change inside the function gives
    // another one.
    const uint32_t crc = gba::crc32(rom.data() + (kFixtureAt - kRomBase), end - kFixtureAt);
    return velantric::overlay_module_name(kFixtureAt, crc, true);
  }
  HealCodeImages images(const std::vector<uint8_t>& r) const {
    // Only the cartridge is supplied; the second image is null with size 0.
    return HealCodeImages{r.data(), r.size(), nullptr, 0};
  }
  // Builds the fixture's module from `r` into `dir`.
  void build(const std::vector<uint8_t>& r, const std::string& dir, HealBackend backend) {
    OverlayWorkItem w = item();
    w.image = r.data();
    w.size = r.size();
    OverlayCompiled out;
    std::string error;
    // A failed ASSERT in here ends only this helper, not the test that called it, which then goes
    // on without the module.
    ASSERT_TRUE(velantric::overlay_compile_one(w, dir, callbacks(), true, backend, &out, &error))
        << error;
  }
  // The caller owns the seen set, so one set can be carried from folder to folder, or cleared to
  // start again.
  int warm(const std::string& dir, HealBackend backend, std::unordered_set<uint64_t>& seen) {
    return velantric::warm_load_cache_dir(
        dir, backend, images(rom), callbacks(), seen,
        [&](const OverlayCompiled& c) { loaded.push_back(c.pc); });
  }
  // The cartridge with one instruction of the function changed.
  std::vector<uint8_t> changed_rom() const {
    std::vector<uint8_t> r = rom;
    // The flipped bit is the lowest bit of the shift amount, so 3 becomes 2. The instruction keeps
    // its size, so the function's start and end stay the same and only its checksum, and with it
    // the module name, changes.
    r[kFixtureAt - kRomBase] ^= 0x40;  // lsls r0, r1, #3 -> #2
    return r;
  }
  static std::set<std::string> module_files(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
      // Sources and logs lie in the same folder and are left out of the comparison.
      if (e.path().extension() == ".so") names.insert(e.path().filename().string());
    }
    return names;
  }
};

// Kept outside the test because one callback of the umask case changes the mask and another one
// puts it back.
mode_t saved_umask = 022;

// Seen sets hold the PC doubled, with the low bit set for Thumb: 0x08000100 in Thumb state gives
// 0x10000201.
constexpr uint64_t kFixtureKey = uint64_t{kFixtureAt} * 2 + 1;

// Each case gets a folder, a fake compiler and one compile call. Its error callback gives the
// exact text expected, where an empty string means success, and after then looks at what is left
// on disk or compiles again.
TEST_F(HealCompiler, CompileOutcomesAndWhatStaysInTheCache) {
  const std::string name = module_name();
  struct Paths {
    std::string cache, src, log, module;
  };
  struct Case {
    const char* what;
    const char* mode;
    const char* sed;
    HealBackend backend = HealBackend::Gcc;
    // False asks for a cached module only, so a miss has to fail without starting the compiler.
    bool compile = true;
    uint32_t pc = kFixtureAt;  // 0: an item without a code image
    std::function<void(const Paths&)> before = nullptr;
    // The error text; empty for success.
    std::function<std::string(const Paths&)> error;
    std::function<void(const Paths&, const FakeCompiler&, const HealCompiler&)> after = nullptr;
    bool root_only = false;
    // Folder of the cache below the case's own, perhaps with characters a
    // shell would read as quoting or word breaks.
    const char* cache_leaf = "cache";
    const char* compiler = nullptr;  // the compiler setting instead of the fake one
  };
  const std::string mismatch_tail = " runtime=7) \u2014 rejecting + deleting stale cache entry";
  const Case cases[] = {
      {"a failing compiler", "exit3", "", HealBackend::Gcc, true, kFixtureAt, nullptr,
       [](const Paths& p) { return "gcc exit 3 compiling " + p.src + " \u2014 see " + p.log; },
       [](const Paths& p, const FakeCompiler&, const HealCompiler&) {
         EXPECT_TRUE(fs::exists(p.src)) << "the source stays";
         EXPECT_NE(read_file(p.log).find("fake: cannot compile"), std::string::npos);
         // Searches for .so anywhere in the path, so a leftover temporary output such as
         // name.so.tmp.123 is caught as well as a finished module.
         for (const auto& e : fs::directory_iterator(p.cache)) {
           EXPECT_EQ(e.path().string().find(".so"), std::string::npos) << e.path();
         }
       }},
      {"a compiler killed by a signal", "kill", "", HealBackend::Gcc, true, kFixtureAt, nullptr,
       [](const Paths& p) {
         // 137 is 128 plus signal number 9, the way a shell reports a killed program.
         return "gcc exit 137 compiling " + p.src + " \u2014 see " + p.log +
                "; compiler killed by signal 9";
       }},
      {"a compiler that writes nothing", "noout", "", HealBackend::Gcc, true, kFixtureAt, nullptr,
       [](const Paths& p) {
         // The compiler exits with 0 here, so the missing output shows only when the temporary
         // file is to be renamed. Its name carries the process id, which is this test's own
         // because the compile call runs in the same process.
         return "rename " + p.module + ".tmp." + std::to_string(getpid()) + " -> " + p.module +
                " failed: No such file or directory";
       }},
      {"a module without overlay_init", "real", "s/overlay_init/overlay_setup/", HealBackend::Gcc,
       true, kFixtureAt, nullptr, [](const Paths& p) { return "no overlay_init in " + p.module; },
       [](const Paths& p, const FakeCompiler&, const HealCompiler&) {
         EXPECT_TRUE(fs::exists(p.module)) << "kept; it fails again on the next load";
       }},
      {"a module without its function", "real", "s/func_/fn_/", HealBackend::Gcc, true, kFixtureAt,
       nullptr, [](const Paths& p) { return "no func_08000100 export in " + p.module; },
       [](const Paths& p, const FakeCompiler&, const HealCompiler&) {
         EXPECT_TRUE(fs::exists(p.module));
       }},
      {"a module of interface version 6", "real", "s/return 7u;/return 6u;/", HealBackend::Gcc,
       true, kFixtureAt, nullptr,
       [&](const Paths& p) { return "ABI mismatch in " + p.module + " (dll=6" + mismatch_tail; },
       [](const Paths& p, const FakeCompiler& cc, const HealCompiler& t) {
         // Unlike the two modules above, which lack a symbol and are kept, one with the wrong
         // interface version is removed, so that the next compile does not find it again.
         EXPECT_FALSE(fs::exists(p.module)) << "deleted";
         // Also empties the sed script, so the second run builds the module with version 7 as
         // generated.
         cc.act("real");
         std::string error;
         OverlayCompiled out;
         EXPECT_TRUE(velantric::overlay_compile_one(t.item(), p.cache, callbacks(), true,
                                                    HealBackend::Gcc, &out, &error))
             << error;
         // One run made the version 6 module and one its replacement.
         EXPECT_EQ(cc.runs(), 2) << "the next compile rebuilds it";
       }},
      {"a module already cached", "real", "", HealBackend::Gcc, true, kFixtureAt, nullptr,
       [](const Paths&) { return std::string(); },
       [](const Paths& p, const FakeCompiler& cc, const HealCompiler& t) {
         OverlayCompiled out;
         std::string error;
         EXPECT_TRUE(velantric::overlay_compile_one(t.item(), p.cache, callbacks(), true,
                                                    HealBackend::Gcc, &out, &error))
             << error;
         // Compiling is not allowed in this call, so its success can come only from the cached
         // module.
         EXPECT_TRUE(velantric::overlay_compile_one(t.item(), p.cache, callbacks(), false,
                                                    HealBackend::Gcc, &out, &error))
             << error;
         EXPECT_EQ(cc.runs(), 1) << "a cached module is loaded without a compiler run";
         EXPECT_NE(out.fn, nullptr);
       }},
      {"another writer finishing first", "race", "", HealBackend::Gcc, true, kFixtureAt, nullptr,
       [](const Paths&) { return std::string(); },
       [](const Paths& p, const FakeCompiler&, const HealCompiler&) {
         // The script puts a finished module at the final name before it exits, so this process
         // finds the place taken when its own output is ready.
         EXPECT_FALSE(fs::exists(p.module + ".tmp." + std::to_string(getpid())))
             << "this process's own output is removed";
         const std::string kept = read_file(p.module);
         // The script appended these five bytes to its copy. Had this process renamed its own
         // output over that file, they would be gone. The bytes after the end of the library do
         // not stop it from loading.
         EXPECT_EQ(kept.substr(kept.size() - 5), "other") << "the other writer's module stays";
       }},
      {"the TinyCC command", "real", "", HealBackend::Tcc, true, kFixtureAt, nullptr,
       [](const Paths&) { return std::string(); }},
      {"a cache path with quotes and spaces", "real", "", HealBackend::Gcc, true, kFixtureAt,
       nullptr, [](const Paths&) { return std::string(); }, nullptr, false,
       "my \"cache\" $(touch x); 'dir'"},
      {"a umask that lets the group write", "real", "", HealBackend::Gcc, true, kFixtureAt,
       [](const Paths&) { saved_umask = umask(002); }, [](const Paths&) { return std::string(); },
       [](const Paths& p, const FakeCompiler&, const HealCompiler&) {
         // Put back before the checks, as a failed ASSERT would leave this callback and keep the
         // mask for later cases.
         umask(saved_umask);
         struct stat st;
         ASSERT_EQ(stat(p.module.c_str(), &st), 0);
         // A mask of 002 leaves the group's write bit alone, so the compile has to clear it
         // itself. A module that others may write would be refused on a later load.
         EXPECT_EQ(st.st_mode & 022, 0u) << "the module is closed to group and others";
       }},
      {"a compiler that cannot start", "real", "", HealBackend::Gcc, true, kFixtureAt, nullptr,
       [](const Paths& p) {
         // The compiler never started, so there is no exit status of its own; -1 marks this, and
         // the reason is added at the end.
         return "gcc exit -1 compiling " + p.src + " \u2014 see " + p.log +
                "; posix_spawn(compiler) failed: No such file or directory";
       },
       nullptr, false, "cache", "/nonexistent/heal-cxx"},
      {"a load-only miss", "real", "", HealBackend::Gcc, false, kFixtureAt, nullptr,
       [](const Paths&) { return std::string("no cached DLL (load-only)"); },
       [](const Paths&, const FakeCompiler& cc, const HealCompiler&) { EXPECT_EQ(cc.runs(), 0); }},
      {"no code image", "real", "", HealBackend::Gcc, true, 0, nullptr,
       [](const Paths&) { return std::string("no code image for the overlay function"); }},
      {"a cached file that is no library", "real", "", HealBackend::Gcc, true, kFixtureAt,
       [](const Paths& p) {
         velantric::heal_create_folders(p.cache);
         // Folder and file pass the owner and permission checks, so the error must come from
         // loading the contents.
         write_file(p.module, "not a module", 0600);
       },
       [](const Paths& p) {
         return "dlopen(" + p.module + ") failed: " + p.module + ": file too short";
       },
       [](const Paths& p, const FakeCompiler& cc, const HealCompiler&) {
         // A file under the right name counts as cached even if it cannot be loaded, so no compile
         // replaces it.
         EXPECT_EQ(cc.runs(), 0);
         EXPECT_TRUE(fs::exists(p.module)) << "the file stays";
       }},
      {"a PC outside the image", "real", "", HealBackend::Gcc, true, 0x09000000u, nullptr,
       [](const Paths&) { return std::string("overlay PC is outside the supplied code image"); }},
      {"a cache folder others may write", "real", "", HealBackend::Gcc, true, kFixtureAt,
       [](const Paths& p) {
         fs::create_directories(p.cache);
         // Set separately because the umask would take write bits away from a newly created
         // folder.
         chmod(p.cache.c_str(), 0777);
       },
       [](const Paths& p) {
         return "unsafe cache folder " + p.cache +
                " (not owned by this user, or writable by group or others)";
       },
       [](const Paths&, const FakeCompiler& cc, const HealCompiler&) { EXPECT_EQ(cc.runs(), 0); }},
      {"a cached module of another user", "real", "", HealBackend::Gcc, true, kFixtureAt,
       [&](const Paths& p) {
         fs::create_directories(p.cache);
         // The folder itself has to pass its check, so that the refusal is about the module's
         // owner.
         chmod(p.cache.c_str(), 0700);
         write_file(p.module, "not a module", 0600);
         // Gives the file to another user id, which needs root; the case is marked root_only for
         // this reason.
         ASSERT_EQ(chown(p.module.c_str(), 65534, 65534), 0);
       },
       [](const Paths& p) {
         return "unsafe cached module " + p.module +
                " (not owned by this user, or writable by group or others)";
       },
       [](const Paths&, const FakeCompiler& cc, const HealCompiler&) { EXPECT_EQ(cc.runs(), 0); },
       true},
  };
  const std::string root = scratch_dir();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A missing tcc counts as a failure and not as a skip, but the remaining cases still run.
    if (c.backend == HealBackend::Tcc && !have_tcc()) {
      ADD_FAILURE() << "tcc is not installed (scripts/packages.txt)";
      continue;
    }
    if (c.root_only && geteuid() != 0) continue;  // only root can give a file away
    // Separate folders keep the run counts and cached modules of one case out of the next,
    // although every case with the fixture's code uses the same module name.
    const std::string at = root + "/" + std::to_string(n++);
    Paths p;
    p.cache = at + "/" + c.cache_leaf + "/gcc/linux-x64/abi7-ram3";
    p.src = p.cache + "/" + name + ".c";
    p.log = p.cache + "/" + name + ".log";
    p.module = p.cache + "/" + name + ".so";
    FakeCompiler cc;
    cc.install(at + "/fake",
               c.backend == HealBackend::Tcc ? "VELANTRIC_HEAL_TCC" : "VELANTRIC_HEAL_CXX",
               c.backend == HealBackend::Tcc ? "tcc" : velantric::heal_default_cxx());
    cc.act(c.mode, c.sed);
    // Comes after the install, so it replaces the fake compiler's path.
    if (c.compiler != nullptr) setenv("VELANTRIC_HEAL_CXX", c.compiler, 1);
    if (c.before) c.before(p);
    OverlayCompiled out;
    std::string error;
    OverlayWorkItem w = item(c.pc);
    // The item still has a size and a base; only the missing pointer makes it an item without
    // code.
    if (c.pc == 0) w.image = nullptr;
    const bool ok =
        velantric::overlay_compile_one(w, p.cache, callbacks(), c.compile, c.backend, &out, &error);
    const std::string expected = c.error(p);
    EXPECT_EQ(ok, expected.empty());
    // Compared on success too, so a compile that works must leave the error text empty.
    EXPECT_EQ(error, expected);
    if (ok) {
      EXPECT_EQ(out.pc, kFixtureAt);
      EXPECT_TRUE(out.thumb);
      EXPECT_NE(out.fn, nullptr);
      EXPECT_NE(out.module, nullptr);
      // Rebuilds the name from the reported PC and checksum, which ties the result to the file
      // that was loaded.
      EXPECT_EQ(velantric::overlay_module_name(out.pc, out.crc, true), name);
      // The source and the log stay beside the module after a success as well.
      EXPECT_TRUE(fs::exists(p.src) && fs::exists(p.log));
    }
    if (c.after) c.after(p, cc, *this);
    // A later case may use the other backend's variable, so neither may be left behind.
    unsetenv("VELANTRIC_HEAL_CXX");
    unsetenv("VELANTRIC_HEAL_TCC");
  }
}

// A RAM function is discovered in the private copy the loader made of its
// region, not in the image (which may be gone).
TEST_F(HealCompiler, ARamSnapshotStandsForTheImage) {
  const CgFixture& f = fixture("thumb_alu");
  OverlayWorkItem w;
  w.pc = 0x02000100u;
  w.thumb = true;
  w.base = 0x02000100u;
  // The copy begins at the function itself, so base and pc are equal and the code sits at offset
  // 0. No image pointer is set at all.
  w.snapshot.assign(f.bytes, f.bytes + f.size);
  OverlayCompiled out;
  std::string error;
  ASSERT_TRUE(
      velantric::overlay_compile_one(w, gcc_dir, callbacks(), true, HealBackend::Gcc, &out, &error))
      << error;
  EXPECT_EQ(out.pc, 0x02000100u);
  // The checksum is taken over the snapshot's bytes up to the end that was found, not over the
  // whole copy.
  EXPECT_EQ(out.crc, gba::crc32(f.bytes, out.end - out.pc));
  EXPECT_TRUE(
      fs::exists(gcc_dir + "/" + velantric::overlay_module_name(out.pc, out.crc, true) + ".so"));
}

TEST_F(HealCompiler, FoldersItCreatesArePrivate) {
  const std::string cache = scratch_dir() + "/base/gcc/linux-x64/abi7-ram3";
  velantric::heal_create_folders(cache);
  // Walks up from the innermost folder through linux-x64 to gcc and stops at base, so every level
  // of the cache layout is checked and not just the last.
  for (fs::path p = cache; p.filename() != "base"; p = p.parent_path()) {
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  EXPECT_EQ(velantric::cache_dir_for("tarsel_cache/abc", HealBackend::Tcc),
            "tarsel_cache/abc/tcc/linux-x64/abi7-ram3");
}

TEST_F(HealCompiler, IncludeFlagsFollowTheBackendSettingAndTheSourceTree) {
  const std::string tree = std::string(VASK_SOURCE_DIR) + "/external/velantric";
  const std::string none = scratch_dir();  // a tree without the header
  struct Case {
    const char* what;
    std::string program_dir, source_root;
    const char* backend;
    std::vector<std::string> flags;
  };
  // With auto-no-gcc and a program folder, the toolchain beside the program is used even if the
  // source tree is there. Otherwise the source tree wins when it has the header. Without a program
  // folder its paths are given even when the header is absent.
  const Case cases[] = {
      {"auto-no-gcc: the toolchain alone",
       "/opt/p",
       tree,
       "auto-no-gcc",
       {"-I/opt/p/overlay_toolchain/include"}},
      {"the source tree",
       "/opt/p",
       tree,
       nullptr,
       {"-I" + tree + "/src/runtime", "-I" + tree + "/src/armv4t"}},
      {"another backend setting",
       "/opt/p",
       tree,
       "gcc",
       {"-I" + tree + "/src/runtime", "-I" + tree + "/src/armv4t"}},
      {"no source tree", "/opt/p", none, nullptr, {"-I/opt/p/overlay_toolchain/include"}},
      {"neither",
       "",
       none,
       "auto-no-gcc",
       {"-I" + none + "/src/runtime", "-I" + none + "/src/armv4t"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(velantric::overlay_include_flags_for(c.program_dir, c.source_root, c.backend),
              c.flags);
  }
  EXPECT_EQ(velantric::exe_dir(), fs::canonical("/proc/self/exe").parent_path().string());
  // The build's own settings: this tree; the build also puts its header
  // beside this program, and that copy is the one compiled against.
  EXPECT_EQ(velantric::heal_source_root(), tree);
  // A backend set in the caller's environment would change which include folders are chosen.
  unsetenv("VELANTRIC_HEAL_BACKEND");
  EXPECT_EQ(velantric::overlay_include_flags(),
            (std::vector<std::string>{"-I" + velantric::exe_dir() + "/overlay_toolchain/include"}));
  EXPECT_TRUE(fs::path(velantric::heal_default_cxx()).is_absolute());
}

TEST_F(HealCompiler, WarmLoadLoadsModulesOfTheCurrentCodeAndKeepsStaleOnes) {
  build(rom, gcc_dir, HealBackend::Gcc);
  std::unordered_set<uint64_t> seen;
  EXPECT_EQ(warm(gcc_dir, HealBackend::Gcc, seen), 1);
  EXPECT_EQ(loaded, std::vector<uint32_t>{kFixtureAt});
  EXPECT_EQ(seen, std::unordered_set<uint64_t>{kFixtureKey});

  // The cartridge's code changed: the cached name's CRC no longer matches.
  const std::vector<uint8_t> now = changed_rom();
  // The folder listing is taken before the second load, so a deleted or renamed module would show
  // up as a difference.
  const std::set<std::string> before = module_files(gcc_dir);
  seen.clear();
  loaded.clear();
  // Called directly because warm() always passes the fixture's unchanged ROM. The load callback is
  // null here, as nobody needs the reports.
  const int count = velantric::warm_load_cache_dir(gcc_dir, HealBackend::Gcc, images(now),
                                                   callbacks(), seen, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(module_files(gcc_dir), before) << "the stale module is kept";
}

TEST_F(HealCompiler, WarmLoadTheGccFolderComesFirstAndOneSeenSetServesBoth) {
  if (!have_tcc()) GTEST_FAIL() << "tcc is not installed (scripts/packages.txt)";
  build(rom, tcc_dir, HealBackend::Tcc);
  // A stale gcc module for the same function hides the current tcc one.
  build(changed_rom(), gcc_dir, HealBackend::Gcc);
  std::unordered_set<uint64_t> seen;
  EXPECT_EQ(warm(gcc_dir, HealBackend::Gcc, seen) + warm(tcc_dir, HealBackend::Tcc, seen), 0);
  EXPECT_TRUE(loaded.empty());
  // Without it the tcc module loads.
  seen.clear();
  EXPECT_EQ(warm(tcc_dir, HealBackend::Tcc, seen), 1);
  // A current gcc module is the one taken.
  build(rom, gcc_dir, HealBackend::Gcc);
  seen.clear();
  loaded.clear();
  // The folder now holds two modules for one function, since the checksum is part of the name. The
  // count of 1 means the stale one does not keep its current neighbour from loading.
  EXPECT_EQ(warm(gcc_dir, HealBackend::Gcc, seen), 1);
  // The gcc load put the function's key into the shared set, so the tcc module is passed over
  // although it is current.
  EXPECT_EQ(warm(tcc_dir, HealBackend::Tcc, seen), 0);
  EXPECT_EQ(loaded.size(), 1u);
}

TEST_F(HealCompiler, WarmLoadOnlyRegularFilesWithAModuleNameAreConsidered) {
  velantric::heal_create_folders(gcc_dir);
  struct Entry {
    std::string name;
    enum { File, Folder, Link } kind;
    bool considered;  // its key joins the seen set
  };
  // A module name has 22 characters: eight hex digits of PC, an underscore, eight of checksum, an
  // underscore, t or a, and .so. Every row has its own PC, so its key shows what became of that
  // row alone. The files hold no library, so none can load.
  const Entry entries[] = {
      {"08000010_00000000_t.so", Entry::File, true},
      {"08000020_00000000_a.so", Entry::File, true},
      {"08000030x00000000_t.so", Entry::File, false},   // no '_' at 8
      {"08000040_00000000xt.so", Entry::File, false},   // no '_' at 17
      {"08000050_00000000_x.so", Entry::File, false},   // neither 't' nor 'a' at 18
      {"08000060_00000000_t.dll", Entry::File, false},  // another suffix, 23 long
      {"08000070_0000000_t.so", Entry::File, false},    // 21 long
      {"08000080_00000000_t.so.tmp", Entry::File, false},
      {"08000090_00000000_t.so", Entry::Folder, false},
      {"080000A0_00000000_t.so", Entry::Link, false},
      {"02000100_00000000_t.so", Entry::File, true},  // RAM: considered, never loaded
  };
  for (const Entry& e : entries) {
    const std::string path = gcc_dir + "/" + e.name;
    if (e.kind == Entry::Folder) fs::create_directory(path);
    if (e.kind == Entry::File) write_file(path, "not a module");
    // Points at a file that is itself considered, so the link is passed over for being a link and
    // not for a missing target.
    if (e.kind == Entry::Link) fs::create_symlink(gcc_dir + "/08000010_00000000_t.so", path);
  }
  std::unordered_set<uint64_t> seen;
  EXPECT_EQ(warm(gcc_dir, HealBackend::Gcc, seen), 0);
  for (const Entry& e : entries) {
    const uint32_t pc = static_cast<uint32_t>(std::stoul(e.name.substr(0, 8), nullptr, 16));
    // Builds the key from the name: the digit part is doubled and the letter at position 18 sets
    // the low bit for Thumb.
    const uint64_t key = uint64_t{pc} * 2 + (e.name[18] == 't' ? 1 : 0);
    EXPECT_EQ(seen.count(key) != 0, e.considered) << e.name;
  }
  for (const Entry& e : entries) {
    // Looks at the entry itself without following a link, so the link has to be there and not just
    // its target.
    EXPECT_TRUE(fs::exists(fs::symlink_status(gcc_dir + "/" + e.name))) << e.name << " stays";
  }
}

TEST_F(HealCompiler, WarmLoadAnUnsafeFolderLoadsNothingAndIsReportedOnce) {
  build(rom, gcc_dir, HealBackend::Gcc);
  // The module inside is current and would load; only the folder's permissions stand in the way.
  chmod(gcc_dir.c_str(), 0777);
  std::unordered_set<uint64_t> seen;
  ::testing::internal::CaptureStderr();
  const int count = warm(gcc_dir, HealBackend::Gcc, seen);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count, 0);
  // A refused folder must leave no keys behind, or its modules would hide those of a folder read
  // later with the same set.
  EXPECT_TRUE(seen.empty());
  // Compares the whole of stderr, so a second report or a line for each module would fail.
  EXPECT_EQ(err, "self_heal: unsafe cache folder " + gcc_dir +
                     " (not owned by this user, or writable by group or others)\n");
  // A missing folder is no error.
  EXPECT_EQ(warm(base + "/absent", HealBackend::Gcc, seen), 0);
}

}  // namespace
}  // namespace heal_test
