// Writes the small cartridge image the translator-feature tests translate at
// build time: hand-encoded ARM and Thumb functions at fixed addresses (see
// fixture_layout.h), a configured table of case addresses and a switch whose
// table the function finder sizes by itself.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fixture_layout.h"

namespace {

using namespace feat_fixture;

std::vector<uint8_t> g_image(kImageBytes, 0);

void put32(uint32_t address, uint32_t word) {
  const uint32_t at = address - kBase;
  for (int i = 0; i < 4; ++i) g_image[at + i] = static_cast<uint8_t>(word >> (8 * i));
}
void put16(uint32_t address, uint16_t half) {
  const uint32_t at = address - kBase;
  g_image[at] = static_cast<uint8_t>(half);
  g_image[at + 1] = static_cast<uint8_t>(half >> 8);
}
void arm(uint32_t address, std::initializer_list<uint32_t> words) {
  for (const uint32_t w : words) {
    put32(address, w);
    address += 4;
  }
}
void thumb(uint32_t address, std::initializer_list<uint16_t> halves) {
  for (const uint16_t h : halves) {
    put16(address, h);
    address += 2;
  }
}
uint32_t arm_branch(uint32_t cond, uint32_t at, uint32_t target, bool link = false) {
  return (cond << 28) | (link ? 0x0B000000u : 0x0A000000u) |
         (((target - at - 8) >> 2) & 0x00FFFFFFu);
}

constexpr uint32_t kAL = 0xE, kNE = 0x1, kHI = 0x8;
constexpr uint32_t kBxLr = 0xE12FFF1Eu;
constexpr uint16_t kThumbBxLr = 0x4770;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fixture OUT.gba\n");
    return 2;
  }
  // Calls the hookable ARM function and adds 1 to what it leaves in r0.
  arm(kCaller, {0xE52DE004u,  // str lr, [sp, #-4]!
                arm_branch(kAL, kCaller + 4, kHookedArm, true),
                0xE2800001u,  // add r0, r0, #1
                0xE49DE004u,  // ldr lr, [sp], #4
                kBxLr});
  arm(kHookedArm, {0xE3A00010u, kBxLr});      // mov r0, #0x10
  arm(kPlainArm, {0xE3A00020u, kBxLr});       // mov r0, #0x20
  thumb(kHookedThumb, {0x2030, kThumbBxLr});  // movs r0, #0x30

  // The configured table: an ARM and a Thumb case.
  put32(kConfiguredTable, kConfiguredCase0);
  put32(kConfiguredTable + 4, kConfiguredCase1 | 1u);
  arm(kConfiguredCase0, {0xE3A00050u, kBxLr});    // mov r0, #0x50
  thumb(kConfiguredCase1, {0x2060, kThumbBxLr});  // movs r0, #0x60

  // switch (r0) over two Thumb cases through a table the finder sizes.
  arm(kSwitch, {0xE28F2018u,  // add r2, pc, #0x18  (the table)
                0xE3500001u,  // cmp r0, #1
                arm_branch(kHI, kSwitch + 8, kSwitch + 0x18),
                0xE7921100u,  // ldr r1, [r2, r0, lsl #2]
                0xE12FFF11u,  // bx r1
                kBxLr,
                0xE3A00000u,  // default: mov r0, #0
                kBxLr});
  put32(kRecoveredTable, kRecoveredCase0 | 1u);
  put32(kRecoveredTable + 4, kRecoveredCase1 | 1u);
  thumb(kRecoveredCase0, {0x2081, kThumbBxLr});  // movs r0, #0x81
  thumb(kRecoveredCase1, {0x2082, kThumbBxLr});  // movs r0, #0x82

  // A countdown loop (no memory written: an idle-loop candidate) and the same
  // loop with a store in it (not a candidate).
  arm(kCountdown, {0xE2500001u,  // subs r0, r0, #1
                   arm_branch(kNE, kCountdown + 4, kCountdown), kBxLr});
  arm(kStoreLoop, {0xE5810000u,  // str r0, [r1]
                   0xE2500001u,  // subs r0, r0, #1
                   arm_branch(kNE, kStoreLoop + 8, kStoreLoop), kBxLr});

  // Runs on into the entry of a hookable function.
  arm(kFallInto, {0xE3A00070u});   // mov r0, #0x70
  arm(kHookedInner, {0xE2800001u,  // add r0, r0, #1
                     kBxLr});

  // r0 times: a loop over three functions (its head, the target of its
  // conditional branch and the exit), with multiplies whose internal cycles
  // grow as r2 doubles and a stack load; r0 = the sum in r1 at the end.
  thumb(kMulLoop, {0x2100,    // movs r1, #0
                   0x2203,    // movs r2, #3
                   0x0013,    // head: movs r3, r2
                   0x4353,    // muls r3, r2
                   0x105B,    // asrs r3, r3, #1
                   0x18C9,    // adds r1, r1, r3
                   0x0052,    // lsls r2, r2, #1
                   0x3801,    // subs r0, #1
                   0xD100,    // bne next
                   0xE003,    // b exit
                   0x9B00,    // next: ldr r3, [sp]
                   0x18C9,    // adds r1, r1, r3
                   0xE7F4,    // b head
                   0x46C0,    // nop
                   0x0008,    // exit: movs r0, r1
                   kThumbBxLr});

  std::FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr || std::fwrite(g_image.data(), 1, g_image.size(), f) != g_image.size()) {
    std::fprintf(stderr, "make_fixture: cannot write %s\n", argv[1]);
    if (f != nullptr) std::fclose(f);
    return 1;
  }
  return std::fclose(f) == 0 ? 0 : 1;
}
