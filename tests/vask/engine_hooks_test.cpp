// The heap, actor-pool and render-sort hooks on a real bus with a hand-made
// CPU record: which argument patterns they take over, what they build in
// guest memory, and how they return to the caller.
#include "engine_hooks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "host_ram_layout.h"
#include "vask_test_support.h"

namespace {

using velantric::cpu::kFlagT;

// Each test calls a hook directly with an address, a Thumb flag and a CPU record, and expects 1
// when the hook did the guest routine's work or 0 when it left the call alone. Whether a hook acts
// depends on vask::g_layout together with the registers or guest memory, so a test sets the layout
// first, usually through enlarge. Results are read back from guest memory, and expectReturned
// compares the record with a copy taken before the call.
constexpr uint32_t kThumbCaller = 0x08001235;
constexpr uint32_t kArmCaller = 0x08004000;

ArmCpuState callFrom(uint32_t lr, uint32_t r0, uint32_t r1, uint32_t r2, bool thumbNow) {
  ArmCpuState cpu{};
  // Every register starts with a value of its own, so that expectReturned notices a hook that
  // overwrites or swaps one.
  for (uint32_t i = 0; i < 16; ++i) cpu.R[i] = 0x1000 + i;
  cpu.R[0] = r0;
  cpu.R[1] = r1;
  cpu.R[2] = r2;
  cpu.R[14] = lr;
  cpu.cpsr = 0x6000001F | (thumbNow ? kFlagT : 0);
  return cpu;
}

// A handled call changed only R0 (when `r0Result`), R15 and the T bit.
void expectReturned(const ArmCpuState& before, const ArmCpuState& after, bool r0Result) {
  // Bit 0 of the return address selects the state and is not part of the address: 0x08001235
  // returns to 0x08001234 with T set, 0x08004000 returns with T clear.
  EXPECT_EQ(after.R[15], before.R[14] & ~1u);
  EXPECT_EQ((after.cpsr & kFlagT) != 0, (before.R[14] & 1u) != 0);
  EXPECT_EQ(after.cpsr & ~kFlagT, before.cpsr & ~kFlagT);
  for (int i = r0Result ? 1 : 0; i < 15; ++i) EXPECT_EQ(after.R[i], before.R[i]) << "R" << i;
}

class VaskEngineHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    ::testing::internal::CaptureStderr();
    // Variables set in the developer's shell would otherwise change the layout that makeLayout
    // builds.
    vask_test::clearEngineVariables(env_);
    vask_test::clearOptions();
    // The layout is global, so the one found here is put back in TearDown.
    saved_ = vask::g_layout;
  }
  void TearDown() override {
    vask::g_layout = saved_;
    ::testing::internal::GetCapturedStderr();
  }
  // The layout of 300 main and 60 overlay actors and an 8 MiB heap.
  void enlarge() {
    env_.set("VASK_PC_ACTORS", "300");
    env_.set("VASK_PC_OVERLAY_ACTORS", "60");
    env_.set("VASK_PC_HEAP_MB", "8");
    // makeLayout has to come after the variables are set, because they carry the sizes it uses.
    vask::g_layout = vask::makeLayout(false);
    ASSERT_TRUE(vask::g_layout.poolsEnlarged);
  }
  test_support::EnvOverride env_;
  vask_test::ActiveBus machine_;
  vask::HostRamLayout saved_;
};

TEST_F(VaskEngineHooks, HeapPatterns) {
  const struct {
    const char* name;
    bool moved;
    uint32_t r0, r1;
    bool handled;
  } cases[] = {
      {"moved heap, stock arguments", true, 0, vask::kStockHeapArgument, true},
      {"heap not moved", false, 0, vask::kStockHeapArgument, false},
      {"R0 not 0", true, 1, vask::kStockHeapArgument, false},
      {"other heap", true, 0, 0x02003000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.moved) {
      enlarge();
    } else {
      // A default layout stands for the stock one, in which the heap has not moved.
      vask::g_layout = vask::HostRamLayout{};
    }
    // Both words get recognisable values: a declined call must leave them alone, while a handled
    // one raises the count from 41 to 42.
    bus_write_u32(vask::kHeapInitCount, 41);
    bus_write_u32(vask::kHeapFirstFree, 0xAAAA);
    const ArmCpuState before = callFrom(kThumbCaller, c.r0, c.r1, 0, true);
    ArmCpuState cpu = before;
    ASSERT_EQ(vask::pcHeapInit(0x08032E74, 1, &cpu), c.handled ? 1 : 0);
    if (!c.handled) {
      EXPECT_EQ(bus_read_u32(vask::kHeapFirstFree), 0xAAAAu);
      EXPECT_EQ(bus_read_u32(vask::kHeapInitCount), 41u);
      continue;
    }
    const vask::HostRamLayout& l = vask::g_layout;
    EXPECT_EQ(bus_read_u32(vask::kHeapFirstFree), l.heapStart + 16);
    EXPECT_EQ(bus_read_u32(vask::kHeapFirstFreeCopy), l.heapStart + 16);
    // The first free block begins 16 bytes into the heap, and those bytes do not count as free: a
    // heap spanning 0x800000 bytes would report 0x7FFFF0.
    EXPECT_EQ(bus_read_u32(vask::kHeapFreeBytes), l.heapEnd - l.heapStart - 16);
    EXPECT_EQ(bus_read_u32(vask::kHeapEnd), l.heapEnd);
    EXPECT_EQ(bus_read_u32(vask::kHeapInitCount), 42u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(bus_read_u32(l.heapStart + 16 + 4 * i), 0u);
    EXPECT_EQ(bus_read_u32(vask::kHostRamBase), 0x31435056u);  // the info block came first
    // This routine has no result, so R0 must come back unchanged as well.
    expectReturned(before, cpu, false);
  }
}

TEST_F(VaskEngineHooks, PoolPatterns) {
  enlarge();
  const vask::HostRamLayout l = vask::g_layout;
  // The stock count in R1 tells the two pools apart, and the entry size in R2 must match too. The
  // hook then builds the enlarged count, 300 for 256 and 60 for 40.
  const struct {
    const char* name;
    uint32_t r1, r2;
    bool handled;
    uint32_t count, base, cell;
  } cases[] = {
      {"main pool", 256, 328, true, 300, l.mainPool, vask::kMainPoolCell},
      {"overlay pool", 40, 328, true, 60, l.overlayPool, vask::kOverlayPoolCell},
      {"other count", 100, 328, false, 0, 0, 0},
      {"other entry size", 256, 320, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Left-overs of an earlier game that the set-up must clear.
    if (c.handled) bus_write_u32(c.base + 8, 0xDEAD);
    const ArmCpuState before = callFrom(kThumbCaller, 0x77, c.r1, c.r2, true);
    ArmCpuState cpu = before;
    ASSERT_EQ(vask::pcActorPools(0x080304E0, 1, &cpu), c.handled ? 1 : 0);
    if (!c.handled) {
      EXPECT_EQ(cpu.R[0], 0x77u);
      continue;
    }
    EXPECT_EQ(bus_read_u32(c.cell), c.base);
    // R0 returns the last entry, not the first: for the main pool that is 299 * 328 = 98072 bytes
    // past the base.
    EXPECT_EQ(cpu.R[0], c.base + (c.count - 1) * 328);
    // Offset 8 lies behind the two link words, so only real clearing can remove the left-over
    // value; writing the links would not.
    EXPECT_EQ(bus_read_u32(c.base + 8), 0u);
    // Walk the chain forwards and check each back link.
    uint32_t entry = c.base, previous = 0, seen = 0;
    // Word 0 links back and word 4 links forward, with 0 at both ends. The bound on seen stops a
    // looping chain after one step too many, and the count check below then fails.
    while (entry != 0 && seen <= c.count) {
      EXPECT_EQ(bus_read_u32(entry), previous);
      previous = entry;
      entry = bus_read_u32(entry + 4);
      ++seen;
    }
    EXPECT_EQ(seen, c.count);
    EXPECT_EQ(previous, cpu.R[0]);
    expectReturned(before, cpu, true);
  }
  vask::g_layout = vask::HostRamLayout{};
  ArmCpuState cpu = callFrom(kThumbCaller, 0, 256, 328, true);
  EXPECT_EQ(vask::pcActorPools(0x080304E0, 1, &cpu), 0) << "stock layout";
}

TEST_F(VaskEngineHooks, SortKey) {
  constexpr uint32_t kActor = 0x12300000;
  // The expected keys equal (layer & 0x0C) << 22, plus a base, minus the signed depth. The base is
  // 0x30000 with bit 19 set, even if bit 20 is set too, 0x10000 with bit 20 alone and 0x20000 with
  // neither. The second case gives 0x3000000 + 0x30000 - 5 = 0x302FFFB.
  const struct {
    uint8_t layer;
    uint32_t flags;
    int16_t depth;
    uint32_t key;
  } cases[] = {
      {0x00, 0, 0, 0x20000},
      {0x0C, 1u << 19, 5, 0x302FFFB},
      {0x04, 1u << 20, -3, 0x1010003},
      {0x03, (1u << 19) | (1u << 20), 0x7FFF, 0x28001},  // layer bits outside 0x0C ignored
      {0x08, 1u << 20, 0x7FFF, 0x2008001},
  };
  for (const auto& c : cases) {
    bus_write_u8(kActor + 0xE1, c.layer);
    bus_write_u32(kActor + 0xE8, c.flags);
    bus_write_u16(kActor + 0xD2, static_cast<uint16_t>(c.depth));
    EXPECT_EQ(vask::renderSortKey(kActor), c.key)
        << int{c.layer} << " " << c.flags << " " << c.depth;
  }
}

// Actor records in host RAM with the given keys (through the depth only).
std::vector<uint32_t> placeActors(const std::vector<int16_t>& depths) {
  std::vector<uint32_t> actors;
  for (size_t i = 0; i < depths.size(); ++i) {
    // The last field written ends at 0xEC, so a spacing of 0x100 keeps the records apart.
    const uint32_t a = 0x12400000 + static_cast<uint32_t>(i) * 0x100;
    bus_write_u8(a + 0xE1, 0);
    bus_write_u32(a + 0xE8, 0);
    bus_write_u16(a + 0xD2, static_cast<uint16_t>(depths[i]));
    actors.push_back(a);
  }
  return actors;
}

std::vector<uint32_t> readQueue(uint32_t count) {
  std::vector<uint32_t> queue;
  for (uint32_t i = 0; i < count; ++i)
    queue.push_back(bus_read_u32(vask::g_layout.renderQueue + 4 * i));
  return queue;
}

TEST_F(VaskEngineHooks, RenderSortOrders) {
  enlarge();
  // The fixed seed gives the same depths on each run.
  std::mt19937 random(300);
  std::vector<int16_t> many(300);
  // The remainder is made signed before the subtraction; the depths run from -1000 to 999, so 300
  // of them may include equal ones.
  for (int16_t& d : many) d = static_cast<int16_t>(static_cast<int>(random() % 2000) - 1000);
  const struct {
    const char* name;
    std::vector<int16_t> depths;
  } cases[] = {
      {"empty", {}},
      {"one", {5}},
      {"five", {3, -7, 100, 3, 0}},
      {"equal keys", {4, 4, 4, 4, 4, 4, 4, 4}},
      {"300", many},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint32_t> actors = placeActors(c.depths);
    const auto n = static_cast<uint32_t>(actors.size());
    for (uint32_t i = 0; i < n; ++i) bus_write_u32(vask::g_layout.renderQueue + 4 * i, actors[i]);
    // A word past the queue stays as it is.
    bus_write_u32(vask::g_layout.renderQueue + 4 * n, 0xFEEDu);
    // The hook takes its input from this count and the queue, not from R0 to R2, which hold
    // arbitrary values below.
    bus_write_u32(vask::kRenderQueueCount, n);
    const ArmCpuState before = callFrom(kArmCaller, 0x55, 0x66, 0x77, false);
    ArmCpuState cpu = before;
    ASSERT_EQ(vask::pcRenderSort(0x03002C30, 0, &cpu), 1);
    expectReturned(before, cpu, false);

    std::vector<uint32_t> expected = actors;
    // A greater depth gives a smaller key and so comes first: in the case "five", depth 100 leads
    // with 0x1FF9C, the two 3s follow in their old order, then 0 and -7.
    std::stable_sort(expected.begin(), expected.end(), [](uint32_t a, uint32_t b) {
      return vask::renderSortKey(a) < vask::renderSortKey(b);
    });
    const std::vector<uint32_t> sorted = readQueue(n);
    std::vector<uint32_t> keys, expectedKeys;
    for (uint32_t a : sorted) keys.push_back(vask::renderSortKey(a));
    for (uint32_t a : expected) expectedKeys.push_back(vask::renderSortKey(a));
    EXPECT_EQ(keys, expectedKeys);
    // Matching keys alone would not reveal an actor that was lost while another with the same key
    // appeared twice.
    EXPECT_TRUE(std::is_permutation(sorted.begin(), sorted.end(), actors.begin()));
    // For the 300 actors only the key order is required; which of two equal actors comes first is
    // left open.
    if (std::string(c.name) != "300") {
      EXPECT_EQ(sorted, expected) << "equal keys keep their order";
    }
    EXPECT_EQ(bus_read_u32(vask::g_layout.renderQueue + 4 * n), 0xFEEDu);
  }
}

TEST_F(VaskEngineHooks, RenderSortNeedsEnlargedPools) {
  vask::g_layout = vask::HostRamLayout{};
  ArmCpuState cpu = callFrom(kArmCaller, 0, 0, 0, false);
  EXPECT_EQ(vask::pcRenderSort(0x03002C30, 0, &cpu), 0);
  // A Thumb caller gets the T bit back.
  enlarge();
  // An empty queue leaves nothing to sort, so this call checks the return alone: it is entered
  // with T clear and must leave with T set.
  bus_write_u32(vask::kRenderQueueCount, 0);
  const ArmCpuState before = callFrom(kThumbCaller, 0, 0, 0, false);
  cpu = before;
  ASSERT_EQ(vask::pcRenderSort(0x03002C30, 0, &cpu), 1);
  expectReturned(before, cpu, false);
}

}  // namespace
