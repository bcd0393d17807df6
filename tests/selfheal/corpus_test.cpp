// Every code-generator fixture becomes a module that both compilers build
// and that loads: the module header covers every name the generator writes
// for them, in C and in C++.
#include "heal_rig.h"

namespace heal_test {
namespace {

using velantric::HealBackend;

TEST(HealCorpus, EveryFixtureBuildsAndLoadsWithBothCompilers) {
  const std::string base = scratch_dir() + "/cache";
  ASSERT_TRUE(have_tcc()) << "tcc is not installed (scripts/packages.txt)";
  for (const CgFixture& f : kCgFixtures) {
    const std::vector<uint8_t> rom = rom_with(f);
    for (const HealBackend backend : {HealBackend::Gcc, HealBackend::Tcc}) {
      SCOPED_TRACE(std::string(f.name) + " with " + velantric::heal_backend_name(backend));
      velantric::OverlayWorkItem w;
      w.pc = kFixtureAt;
      w.thumb = f.thumb != 0;
      w.image = rom.data();
      w.size = rom.size();
      w.base = kRomBase;
      // One folder per fixture: the warm load below sees only its module.
      const std::string dir = velantric::cache_dir_for(base + "/" + f.name, backend);
      velantric::OverlayCompiled out;
      std::string error;
      ASSERT_TRUE(velantric::overlay_compile_one(w, dir, callbacks(), true, backend, &out, &error))
          << error;
      EXPECT_NE(out.fn, nullptr);
      std::unordered_set<uint64_t> seen;
      EXPECT_EQ(velantric::warm_load_cache_dir(dir, backend, {rom.data(), rom.size(), nullptr, 0},
                                               callbacks(), seen, nullptr),
                1);
    }
  }
}

}  // namespace
}  // namespace heal_test
