// The translated BIOS linked into a program serves the BIOS addresses only
// while the BIOS image on the active bus is the one it was made from; with
// any other BIOS, or none, those addresses go to the interpreter.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gba/gba_bios.h"
#include "gba/gba_bus.h"
#include "guest_paths.h"
#include "runtime/dispatch.h"
#include "runtime/memory_access.h"

namespace {

namespace fs = std::filesystem;

struct ActiveBus {
  std::unique_ptr<gba::GbaBus> bus = std::make_unique<gba::GbaBus>();
  ActiveBus() { velantric::set_active_bus(bus.get()); }
  ~ActiveBus() { velantric::set_active_bus(nullptr); }
};

fs::path changed_copy(const fs::path& bios, size_t offset) {
  std::ifstream in(bios, std::ios::binary);
  std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
  bytes.at(offset) = static_cast<char>(bytes.at(offset) ^ 0x01);
  const fs::path out = fs::path(VASK_BINARY_DIR) / "tests" / "translated_bios" / "changed_bios.bin";
  fs::create_directories(out.parent_path());
  std::ofstream(out, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out;
}

TEST(TranslatedBiosGate, ServesOnlyTheImageItWasMadeFrom) {
  VASK_REQUIRE_GUEST_PROGRAMS();
  ASSERT_GT(kBiosDispatchTableLen, 0u);
  ASSERT_NE(g_runtime_bios_image_check, nullptr);
  const fs::path open = velantric::guestkit::guest_bios_path();
  struct Case {
    const char* what;
    fs::path image;  // empty: no BIOS loaded
    bool attach;
    bool translated;
  };
  const std::vector<Case> cases = {
      {"the translated image", open, true, true},
      {"one bit changed in the code", changed_copy(open, 0x140), true, false},
      {"one bit changed in the last word", changed_copy(open, 0x3FFC), true, false},
      {"an image that failed to load", fs::path(VASK_BINARY_DIR) / "no-such-bios.bin", true, false},
      {"no BIOS on the bus", {}, false, false},
  };
  for (const Case& c : cases) {
    ActiveBus active;
    gba::GbaBios bios;
    if (!c.image.empty()) bios.load_from_file(c.image.string(), "", nullptr);
    if (c.attach) active.bus->bios = &bios;
    EXPECT_EQ(g_runtime_bios_image_check() != 0, c.translated) << c.what;
    for (const uint32_t vector : {0x00u, 0x08u, 0x18u}) {
      EXPECT_EQ(runtime_has_static_entry(vector, 0) != 0, c.translated) << c.what << " " << vector;
    }
    // The vectors that are never entered have no rows at all.
    for (const uint32_t vector : {0x04u, 0x0Cu, 0x10u, 0x14u}) {
      EXPECT_EQ(runtime_has_static_entry(vector, 0), 0) << c.what << " " << vector;
    }
  }
  // Without an active bus nothing can be checked, so nothing is served.
  EXPECT_EQ(g_runtime_bios_image_check(), 0);
  EXPECT_EQ(runtime_has_static_entry(0x08, 0), 0);
}

}  // namespace
