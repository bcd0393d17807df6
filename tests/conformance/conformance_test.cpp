// Runs every verdict-bearing public test ROM and every kit cartridge through
// the game program, headless, in each execution mode and with both BIOS
// variants, and prints one summary table (ROM, mode, BIOS, verdict, first
// failing case). Cases run as parallel child processes. Known failures come
// from one table with their reasons: they are reported as expected failures,
// never skipped, and a known failure that starts passing is called out.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gba/digest.h"
#include "guest_paths.h"
#include "kit_record.h"
#include "png_reader.h"
#include "vask_program_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace vask_harness;

#ifndef VASK_BASE_PROGRAM
#define VASK_BASE_PROGRAM ""
#endif
#ifndef VASK_INPUT_SCRIPT_RUNNER
#define VASK_INPUT_SCRIPT_RUNNER ""
#endif
#ifndef VASK_ARMWRESTLER_TRANSLATED_RUNNER
#define VASK_ARMWRESTLER_TRANSLATED_RUNNER ""
#endif

// Where the memories sit in the bus section of a dumped state.
constexpr size_t kEwramAt = 0;
constexpr size_t kIwramAt = 0x40000;
constexpr size_t kVramAt = kIwramAt + 0x8000 + 0x400;
constexpr size_t kVramBytes = 0x18000;

enum class Kind {
  kJsmolka,    // r12 = 0 and "All tests passed" on the screen
  kKit,        // the kit's result record in IWRAM
  kFuzz,       // "End of testing" drawn and no failure record at the start of EWRAM
  kNbaText,    // the BG0 text console says PASS and never FAIL
  kPicture,    // no verdict: the final frame is kept as PNG for a person to look at
  kReference,  // the final frame matches the ROM's expected.png (a scaled window capture)
  kMenuPages,  // pages reached with scripted keys; every row on them says "OK"
};

enum class Mode { kInterpreted, kBridge, kTranslated };

const char* mode_name(Mode m) {
  switch (m) {
    case Mode::kInterpreted: return "interpreted";
    case Mode::kBridge: return "bridge";
    case Mode::kTranslated: return "translated";
  }
  return "?";
}

struct Rom {
  std::string name;
  fs::path path;
  Kind kind;
  int frames;
};

// The console-measured tests reach their verdict within a few frames; the
// serial ones wait for transfers at the slowest clock.
constexpr int kMeasuredFrames = 300;

std::vector<Rom> all_roms() {
  const fs::path t(VASK_TESTROMS_DIR);
  std::vector<Rom> roms = {
      {"jsmolka/arm", t / "jsmolka/arm/arm.gba", Kind::kJsmolka, 120},
      {"jsmolka/thumb", t / "jsmolka/thumb/thumb.gba", Kind::kJsmolka, 120},
      {"jsmolka/memory", t / "jsmolka/memory/memory.gba", Kind::kJsmolka, 120},
      {"jsmolka/nes", t / "jsmolka/nes/nes.gba", Kind::kJsmolka, 120},
      {"jsmolka/bios", t / "jsmolka/bios/bios.gba", Kind::kJsmolka, 120},
      {"jsmolka/save/none", t / "jsmolka/save/none.gba", Kind::kJsmolka, 120},
      {"jsmolka/save/sram", t / "jsmolka/save/sram.gba", Kind::kJsmolka, 120},
      {"jsmolka/save/flash64", t / "jsmolka/save/flash64.gba", Kind::kJsmolka, 120},
      {"jsmolka/save/flash128", t / "jsmolka/save/flash128.gba", Kind::kJsmolka, 120},
      {"fuzzarm/ARM_Any", t / "fuzzarm/ARM_Any.gba", Kind::kFuzz, 3000},
      {"fuzzarm/ARM_DataProcessing", t / "fuzzarm/ARM_DataProcessing.gba", Kind::kFuzz, 3000},
      {"fuzzarm/THUMB_Any", t / "fuzzarm/THUMB_Any.gba", Kind::kFuzz, 3000},
      {"fuzzarm/THUMB_DataProcessing", t / "fuzzarm/THUMB_DataProcessing.gba", Kind::kFuzz, 3000},
      {"fuzzarm/FuzzARM", t / "fuzzarm/FuzzARM.gba", Kind::kFuzz, 3000},
      {"nba/timer/start-stop", t / "nba/timer/start-stop/start-stop.gba", Kind::kNbaText, 120},
      {"nba/dma/start-delay", t / "nba/dma/start-delay/start-delay.gba", Kind::kNbaText, 120},
      {"nba/dma/latch", t / "nba/dma/latch/latch.gba", Kind::kNbaText, 120},
      {"nba/irq/irq-delay", t / "nba/irq/irq-delay/irq-delay.gba", Kind::kNbaText, 120},
      {"nba/haltcnt", t / "nba/haltcnt/haltcnt.gba", Kind::kNbaText, 120},
      {"nba/ppu/bgx", t / "nba/ppu/bgx/bgx.gba", Kind::kReference, 60},
      {"nba/ppu/dispcnt-latch", t / "nba/ppu/dispcnt-latch/dispcnt-latch.gba", Kind::kReference,
       60},
      {"jsmolka/ppu/hello", t / "jsmolka/ppu/hello.gba", Kind::kPicture, 60},
      {"jsmolka/ppu/shades", t / "jsmolka/ppu/shades.gba", Kind::kPicture, 60},
      {"jsmolka/ppu/stripes", t / "jsmolka/ppu/stripes.gba", Kind::kPicture, 60},
      {"armwrestler", t / "armwrestler/armwrestler-gba-fixed.gba", Kind::kMenuPages, 0},
  };
  // The console-measured tests: every image below hwtests/, named by its
  // path there ("hwtests/irq/IE"), in name order.
  const fs::path hw = t / "hwtests";
  std::vector<Rom> measured;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(hw, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".gba") continue;
    const fs::path rel = fs::relative(it->path(), t).replace_extension();
    measured.push_back({rel.generic_string(), it->path(), Kind::kJsmolka, kMeasuredFrames});
  }
  std::sort(measured.begin(), measured.end(),
            [](const Rom& a, const Rom& b) { return a.name < b.name; });
  roms.insert(roms.end(), measured.begin(), measured.end());
  if (velantric::guestkit::guest_programs_built()) {
    for (const char* cart : {"cpu_arm", "cpu_thumb", "swi_irq", "dma_timing", "prefetch"}) {
      roms.push_back({std::string("kit/") + cart, velantric::guestkit::guest_cart_path(cart),
                      Kind::kKit, 300});
    }
  }
  return roms;
}

// Known failures: ROM, mode ("" for every mode), BIOS ("open", "hle" or ""
// for both) and why.
struct Expected {
  const char* rom;
  const char* mode;
  const char* bios;
  const char* reason;
};

// The halt_pc images call Halt (SWI 2) and let timer 0 interrupt it; their
// handler pops the frame the BIOS's interrupt dispatcher pushed and checks
// the return address in it against an address inside the retail BIOS's SWI
// code (low byte 0x74 when the interrupt ends the halt, 0xB8 when it comes
// before the halt starts), and the timer count against the retail SWI path's
// cycles. A replacement BIOS has other code at other addresses, and the
// high-level services run no BIOS code at all.
constexpr const char* kRetailHaltFrame =
    "checks the return address the BIOS dispatcher stacked during Halt (SWI 2) against an "
    "address in the retail BIOS's SWI code and times that code; no replacement BIOS or "
    "high-level Halt has that code";

constexpr Expected kExpectedFailures[] = {
    {"jsmolka/bios", "", "",
     "its first cases expect the contents of the retail BIOS, which no replacement BIOS has"},
    {"jsmolka/memory", "", "",
     "expects VRAM 0x06018000-0x0601FFFF to mirror 0x06010000-0x06017FFF; this machine leaves "
     "it empty"},
    {"jsmolka/nes", "", "", "runs code from VRAM above 96 KiB, which this machine leaves empty"},
    {"nba/haltcnt", "", "",
     "its cases time the retail BIOS's own CpuSet around a halt, which a replacement BIOS or "
     "the high-level services do not take cycle for cycle; it also expects a HALTCNT write from "
     "outside the BIOS to be ignored and POSTFLG to read 1 after a 16-bit write of 0"},
    // The console-measured tests whose verdict needs the retail BIOS itself.
    {"hwtests/irq/halt_pc", "", "", kRetailHaltFrame},
    {"hwtests/irq/halt_pc_2", "", "", kRetailHaltFrame},
    {"hwtests/irq/halt_pc_3", "", "", kRetailHaltFrame},
    {"hwtests/irq/halt_pc_4", "", "", kRetailHaltFrame},
    {"hwtests/timer/timer_reset", "", "",
     "its first case reads timer 0, which it never starts, and expects the count the retail "
     "BIOS's start-up leaves there (low byte 0x8B); the open BIOS and the high-level start "
     "leave another"},
};

// ---- Not matched yet: the prefetch buffer and DMA ------------------------------
//
// The console-measured prefetcher/ and DMA/ cases this machine does not match
// yet. The prefetch buffer and the DMA unit are being brought in line with
// them; a row that starts passing shows as XPASS and leaves this block.
constexpr const char* kPrefetchNotMatched =
    "not matched yet: the prefetch buffer's fill and use (page boundaries, branches, "
    "mode switches, DMA) differ from the console by cycles";

constexpr Expected kNotMatchedYet[] = {
    {"hwtests/prefetcher/prefetcher_boundary_1", "", "", kPrefetchNotMatched},
    {"hwtests/prefetcher/prefetcher_boundary_2", "", "", kPrefetchNotMatched},
    {"hwtests/prefetcher/prefetcher_boundary_3", "", "", kPrefetchNotMatched},
    {"hwtests/prefetcher/prefetcher_boundary_4", "", "", kPrefetchNotMatched},
    {"hwtests/prefetcher/prefetcher_branch_thumb_3", "", "", kPrefetchNotMatched},
    {"hwtests/prefetcher/prefetcher_branch_thumb_4", "", "", kPrefetchNotMatched},
    {"hwtests/prefetcher/prefetcher_branch_thumb_arm", "", "", kPrefetchNotMatched},
    {"hwtests/prefetcher/prefetcher_branch_thumb_arm_3", "", "", kPrefetchNotMatched},
    {"hwtests/prefetcher/prefetcher_branch_thumb_arm_4", "", "", kPrefetchNotMatched},
    {"hwtests/prefetcher/prefetcher_dma", "", "", kPrefetchNotMatched},
    {"hwtests/prefetcher/prefetcher_full_arm", "", "", kPrefetchNotMatched},
    {"hwtests/prefetcher/prefetcher_full_arm_2", "", "", kPrefetchNotMatched},
};

// ---- Not matched yet: interrupts, timers, serial, CPU edges --------------------
//
// The console-measured irq/, timer/, psr/, thumb/ and Serial/ cases this
// machine does not match yet. Most run from cartridge ROM with the prefetch
// buffer on, so their cycle counts also move with the prefetch buffer's.
constexpr Expected kTimingNotMatched[] = {
    {"hwtests/irq/BL_IRQ", "", "",
     "not matched yet: an IE write around the cycle timer 0 raises IF, between the two halves "
     "of a Thumb BL"},
    {"hwtests/irq/BL_IRQ_2", "", "",
     "not matched yet: the cycle an interrupt is taken between the two halves of a Thumb BL"},
    {"hwtests/irq/BL_IRQ_3", "", "",
     "not matched yet: the cycle an interrupt is taken between the two halves of a Thumb BL"},
    {"hwtests/irq/BL_IRQ_R14", "", "",
     "not matched yet: R14 and the timer count when an interrupt comes between the two halves "
     "of a Thumb BL"},
    {"hwtests/irq/IF", "", "",
     "not matched yet: an IF acknowledge in the cycles around a timer 0 overflow"},
    {"hwtests/irq/IRQ_sub", "interpreted", "",
     "not matched yet: the timer count seen by a nested handler when a subtraction's result "
     "triggers the interrupt"},
    {"hwtests/irq/IRQ_sub", "bridge", "",
     "not matched yet: the timer count seen by a nested handler when a subtraction's result "
     "triggers the interrupt"},
    {"hwtests/irq/IRQ_sub", "translated", "",
     "not matched yet: its nested handler never returns; translated, the runtime gives up on "
     "the handler and the run ends in another state than interpreted"},
    {"hwtests/irq/IRQ_sub_2", "", "",
     "not matched yet: the timer count seen by a nested handler; the handlers return after "
     "line 160, so the wait for that line never ends"},
    {"hwtests/irq/IRQ_sub_2_slow", "", "",
     "not matched yet: the timer count seen by a nested handler, slow waitstates; with the "
     "open BIOS the handlers return after line 160, so the wait for that line never ends"},
    {"hwtests/irq/IRQ_sub_slow", "", "",
     "not matched yet: the timer count seen by a nested handler, slow waitstates"},
    {"hwtests/psr/psr", "", "",
     "not matched yet: its last case times an interrupt against a TEQP that restores an "
     "SPSR with IRQs disabled; the interrupt now comes right after the TEQP, but the handler "
     "reads the timer 4 cycles earlier than the console (low byte 0xE0 for 0xE4)"},
    {"hwtests/timer/timer", "", "",
     "not matched yet: the prescalers share a divider that runs from power-on, but the "
     "spacing of the reads (cartridge code with the prefetch buffer on, work RAM loads) "
     "differs from the console by cycles, so no phase of the divider gives its counts"},
};

// ---- Menu-driven pages (armwrestler) -----------------------------------------
//
// The image draws its pages in mode 4 with an 8x8 font it keeps as one byte
// per pixel, in ASCII order from the space, at offset 0x2100. Most slots hold
// the character of their code; the few below hold another one (and the
// space itself and a few punctuation slots hold other data).
constexpr size_t kMenuFontOffset = 0x2100;
constexpr size_t kMenuFontSlots = 96;

struct FontSlot {
  char shown;
  uint8_t slot;
};
constexpr FontSlot kMenuFontRemap[] = {
    {' ', 5}, {'+', 6}, {'-', 7}, {'!', 9}, {'#', 60}, {',', 71},
};

// Reads text rows off a mode 4 frame drawn with the image's font. Rows may
// sit at any height (page titles are a pixel lower than the rows); columns
// are on the 8-pixel grid.
class PageReader {
 public:
  explicit PageReader(const std::vector<uint8_t>& rom) {
    if (rom.size() < kMenuFontOffset + kMenuFontSlots * 64) return;
    auto mask_of = [&](size_t slot) {
      uint64_t mask = 0;
      for (size_t i = 0; i < 64; ++i) {
        if (rom[kMenuFontOffset + slot * 64 + i] != 0) mask |= uint64_t{1} << i;
      }
      return mask;
    };
    for (const FontSlot& r : kMenuFontRemap) glyphs_.emplace(mask_of(r.slot), r.shown);
    for (size_t slot = 0; slot < kMenuFontSlots; ++slot) {
      const char c = static_cast<char>(32 + slot);
      const bool plain = std::isalnum(static_cast<unsigned char>(c)) || std::strchr("()/:=>?[]", c);
      if (plain && c != 'g') glyphs_.emplace(mask_of(slot), c);
    }
    // The blank slot must be blank and the letters distinct, or this is not
    // the font the reader expects.
    valid_ = mask_of(5) == 0 && glyphs_.size() > 60;
  }

  bool valid() const { return valid_; }

  std::vector<std::string> rows(const std::vector<uint8_t>& frame) const {
    std::vector<std::string> out;
    if (frame.size() < 240 * 160) return out;
    for (uint32_t y = 0; y + 8 <= 160;) {
      std::string line;
      size_t shown = 0, unknown = 0;
      for (uint32_t cx = 0; cx < 30; ++cx) {
        uint64_t mask = 0;
        for (uint32_t i = 0; i < 64; ++i) {
          if (frame[(y + i / 8) * 240 + cx * 8 + i % 8] != 0) mask |= uint64_t{1} << i;
        }
        if (mask == 0) {
          line.push_back(' ');
          continue;
        }
        ++shown;
        const auto it = glyphs_.find(mask);
        if (it == glyphs_.end()) ++unknown;
        line.push_back(it == glyphs_.end() ? '?' : it->second);
      }
      if (shown > 0 && unknown * 4 <= shown) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out.push_back(line);
        y += 8;
      } else {
        ++y;
      }
    }
    return out;
  }

 private:
  std::map<uint64_t, char> glyphs_;
  bool valid_ = false;
};

// The menu starts on ARM ALU. START enters it and then steps through every
// ARM page and back to the menu; three DOWNs select THUMB ALU, whose pages
// follow the same way. `page` names the page a press shows (a capture is
// taken), `first_row` the label its first result row starts with.
struct MenuStep {
  const char* key;
  const char* page;
  const char* first_row;
};
constexpr MenuStep kArmwrestlerSteps[] = {
    {"START", "ARM ALU 1", "ADC"},     {"START", "ARM ALU 2", "UMLAL"},
    {"START", "ARM LDR/STR 1", "LDR"}, {"START", "ARM LDR/STR 2", "LDRH"},
    {"START", "ARM LDM/STM", "LDMIB"}, {"START", nullptr, nullptr},  // the menu
    {"DOWN", nullptr, nullptr},        {"DOWN", nullptr, nullptr},
    {"DOWN", nullptr, nullptr},        {"START", "THUMB ALU", "ADD"},
    {"START", "THUMB LDR/STR", "LDR"}, {"START", "THUMB LDM/STM", "LDMIA"},
};
constexpr int kMenuFirstPress = 60;  // frames after power-on: the menu is up
constexpr int kMenuPressEvery = 40;  // a page is drawn well within this
constexpr int kMenuCaptureAfter = 30;
constexpr int kMenuFrames =
    kMenuFirstPress + kMenuPressEvery * static_cast<int>(std::size(kArmwrestlerSteps)) + 10;

std::string menu_capture_name(size_t step) {
  return "page_" + std::to_string(step) + ".fb";
}

void write_menu_script(const fs::path& file, const fs::path& dir) {
  std::ofstream out(file);
  for (size_t i = 0; i < std::size(kArmwrestlerSteps); ++i) {
    const int press = kMenuFirstPress + kMenuPressEvery * static_cast<int>(i);
    out << press << " press " << kArmwrestlerSteps[i].key << "\n";
    if (kArmwrestlerSteps[i].page) {
      out << press + kMenuCaptureAfter << " capture " << (dir / menu_capture_name(i)).string()
          << "\n";
    }
  }
}

struct PageResult {
  std::string name;
  bool passed = false;
  std::string detail;
};

// Every result row of a page says "OK"; the first that does not is the
// failing case. A page whose first row is not the expected one was not
// reached (the keys went astray).
PageResult judge_page(const MenuStep& step, const std::vector<std::string>& rows) {
  PageResult r;
  r.name = step.page;
  std::vector<std::string> results;
  for (const std::string& row : rows) {
    std::istringstream words(row);
    for (std::string word; words >> word;) {
      if (word == "OK" || word == "BAD") {
        results.push_back(row);
        break;
      }
    }
  }
  auto trimmed = [](std::string text) {
    text.erase(0, text.find_first_not_of(' '));
    return text;
  };
  if (results.empty()) {
    r.detail = "page not reached: no result rows";
    return r;
  }
  if (trimmed(results.front()).rfind(step.first_row, 0) != 0) {
    r.detail = "page not reached: first row \"" + trimmed(results.front()) + "\"";
    return r;
  }
  for (const std::string& row : results) {
    if (row.find(" OK") == std::string::npos || row.find("BAD") != std::string::npos) {
      r.detail = "first failing row \"" + trimmed(row) + "\"";
      return r;
    }
  }
  r.passed = true;
  return r;
}

struct Case {
  const Rom* rom;
  Mode mode;
  bool hle;
  fs::path program;  // empty: this mode is not built for the ROM
  std::string verdict = "not run";
  std::string detail;
  bool passed = false;
  const Expected* expected = nullptr;
  std::vector<PageResult> pages;  // menu-driven images: one verdict per page
};

std::string slug(const std::string& text) {
  std::string s = text;
  for (char& c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return s;
}

// The nba text console writes one tile per character; its font starts at
// some tile number, so every map entry is tried as text with each offset
// that turns the most common tile into a space.
std::string bg_text(const uint8_t* vram) {
  std::string best;
  for (size_t block = 0; block < 32; ++block) {
    const uint8_t* map = vram + block * 0x800;
    std::vector<uint16_t> tiles(1024);
    for (size_t i = 0; i < 1024; ++i) tiles[i] = (map[2 * i] | map[2 * i + 1] << 8) & 0x3FF;
    std::vector<int> count(1024, 0);
    for (uint16_t t : tiles) ++count[t];
    const int space_tile =
        static_cast<int>(std::max_element(count.begin(), count.end()) - count.begin());
    std::string text;
    for (size_t i = 0; i < 1024; ++i) {
      const int c = tiles[i] - space_tile + 32;
      text.push_back(c >= 32 && c < 127 ? static_cast<char>(c) : '?');
      if (i % 32 == 31) text.push_back('\n');
    }
    if (text.find("PASS") != std::string::npos || text.find("FAIL") != std::string::npos) {
      return text;
    }
    if (best.empty()) best = text;
  }
  return {};
}

// Pixels of the 240x160 frame that differ from a window capture of it. The
// capture is a whole or half multiple of the screen plus a thin border, so
// the scale comes from its size and the border offset is searched; each
// screen pixel is compared with the capture pixel at its centre. Captures
// are colour-corrected, so colours are compared through a mapping: each
// distinct frame colour stands for the capture colour seen most often under
// it, and a pixel differs when the capture shows another colour there.
size_t reference_mismatch(const Picture& frame, const vask_png::Image& ref) {
  const double scale = std::round((ref.width - 2.0) / 240.0 * 2.0) / 2.0;
  if (scale < 1.0 || frame.width != 240 || frame.height != 160) return 240 * 160;
  auto key = [](const uint8_t* p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; };
  size_t best = 240 * 160;
  for (uint32_t oy = 0; oy <= 4; ++oy) {
    for (uint32_t ox = 0; ox <= 4; ++ox) {
      std::map<uint32_t, std::map<uint32_t, size_t>> seen;
      std::vector<std::pair<uint32_t, uint32_t>> pairs;
      for (uint32_t y = 0; y < 160; ++y) {
        for (uint32_t x = 0; x < 240; ++x) {
          const auto rx = static_cast<uint32_t>(ox + (x + 0.5) * scale);
          const auto ry = static_cast<uint32_t>(oy + (y + 0.5) * scale);
          const uint32_t want = rx < ref.width && ry < ref.height ? key(ref.at(rx, ry)) : ~0u;
          pairs.emplace_back(key(frame.at(x, y)), want);
          ++seen[pairs.back().first][want];
        }
      }
      std::map<uint32_t, uint32_t> mapped;
      for (const auto& [colour, counts] : seen) {
        mapped[colour] = std::max_element(counts.begin(), counts.end(), [](auto& l, auto& r) {
                           return l.second < r.second;
                         })->first;
      }
      // A pixel differs when any capture pixel inside its footprint (one
      // capture pixel in from its edges, where scaling blends neighbours)
      // is far from the colour its frame colour stands for.
      size_t wrong = 0;
      for (uint32_t y = 0; y < 160; ++y) {
        for (uint32_t x = 0; x < 240; ++x) {
          const uint32_t want = mapped[pairs[y * 240 + x].first];
          bool differs = want == ~0u;
          const auto x0 = static_cast<uint32_t>(ox + x * scale + 1);
          const auto x1 = static_cast<uint32_t>(ox + (x + 1) * scale - 1);
          const auto y0 = static_cast<uint32_t>(oy + y * scale + 1);
          const auto y1 = static_cast<uint32_t>(oy + (y + 1) * scale - 1);
          for (uint32_t ry = y0; ry <= y1 && ry < ref.height && !differs; ++ry) {
            for (uint32_t rx = x0; rx <= x1 && rx < ref.width && !differs; ++rx) {
              const uint32_t got = key(ref.at(rx, ry));
              for (int k = 0; k < 3; ++k) {
                const int shift = 16 - 8 * k;
                const int a = static_cast<int>((got >> shift) & 0xFF);
                const int b = static_cast<int>((want >> shift) & 0xFF);
                differs = differs || std::abs(a - b) > 40;
              }
            }
          }
          wrong += differs ? 1 : 0;
        }
      }
      best = std::min(best, wrong);
    }
  }
  return best;
}

// At most this many of the 38,400 pixels may differ (scaling seams): a
// missing scanline, a wrongly latched scroll row or a lost text row is more.
constexpr size_t kReferenceMismatch = 48;

// "exit N: " and the last line the program printed, which says why it
// stopped (the runtime's trace dumps aside).
std::string exit_reason(const ProgramRun& run, size_t width) {
  std::string why;
  std::istringstream lines(run.err);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.rfind("runtime_trace:", 0) != 0) why = line;
  }
  return "exit " + std::to_string(run.exit_code) + ": " + why.substr(0, width);
}

// Judges every captured page; the pages shown before a run ends badly keep
// their verdicts, and the bad end is one more failing row.
void judge_menu_pages(Case& c, const fs::path& dir, const std::vector<uint8_t>& image,
                      const ProgramRun& run) {
  const PageReader reader(image);
  if (!reader.valid()) {
    c.verdict = "FAIL";
    c.detail = "the image's font is not where the page reader looks for it";
    return;
  }
  std::ofstream text(dir / "pages.txt");
  c.passed = true;
  for (size_t i = 0; i < std::size(kArmwrestlerSteps); ++i) {
    const MenuStep& step = kArmwrestlerSteps[i];
    if (!step.page) continue;
    const std::vector<std::string> rows = reader.rows(read_bytes(dir / menu_capture_name(i)));
    text << "== " << step.page << "\n";
    for (const std::string& row : rows) text << row << "\n";
    c.pages.push_back(judge_page(step, rows));
    c.passed = c.passed && c.pages.back().passed;
  }
  if (run.exit_code != 0) {
    c.pages.push_back({"program exit", false, exit_reason(run, 160)});
    c.passed = false;
  }
  c.verdict = c.passed ? "pass" : "FAIL";
}

// Images that judge another register than r12 restore r12 after drawing
// the verdict, so r12 = 0 does not mean they passed. Their failure path
// leaves the three digits it draws (hundreds, tens, ones) in the first three
// words of IWRAM.
std::string failed_case_shown(const uint8_t* iwram) {
  const uint32_t hundreds = le32(iwram), tens = le32(iwram + 4), ones = le32(iwram + 8);
  if (hundreds > 9 || tens > 9 || ones > 9) {
    return "r12 = 0 but no \"All tests passed\" on the screen";
  }
  return "case " + std::to_string(hundreds * 100 + tens * 10 + ones) + " (shown; r12 = 0)";
}

void run_case(Case& c, const fs::path& out_root) {
  const Rom& rom = *c.rom;
  const fs::path dir =
      out_root / (slug(rom.name) + "_" + mode_name(c.mode) + (c.hle ? "_hle" : "_open"));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::vector<uint8_t> bytes = read_bytes(rom.path);
  const std::string sha1 = gba::sha1(bytes.data(), bytes.size()).hex();
  const int frames = rom.kind == Kind::kMenuPages ? kMenuFrames : rom.frames;
  std::vector<std::string> args = {c.program.string(),
                                   "--no-window",
                                   "--frames",
                                   std::to_string(frames),
                                   "--rom",
                                   rom.path.string(),
                                   "--rom-sha1",
                                   sha1,
                                   "--bios",
                                   velantric::guestkit::guest_bios_path(),
                                   "--save",
                                   (dir / "game.sav").string(),
                                   "--dump-state",
                                   (dir / "final.gbas").string(),
                                   "--dump-bmp",
                                   (dir / "final.bmp").string(),
                                   "--dump-png",
                                   (dir / "final.png").string()};
  if (c.hle) args.push_back("--bios-hle");
  if (rom.kind == Kind::kMenuPages) {
    write_menu_script(dir / "input.txt", dir);
    args.insert(args.end(), {"--input-script", (dir / "input.txt").string()});
  }
  std::vector<std::string> env;
  if (c.mode == Mode::kInterpreted) env.push_back("VELANTRIC_FORCE_INTERP=1");
  const ProgramRun run = run_program(args, env, dir);
  if (rom.kind == Kind::kMenuPages) {
    judge_menu_pages(c, dir, bytes, run);
    return;
  }
  if (run.exit_code != 0) {
    c.verdict = "FAIL";
    c.detail = exit_reason(run, 120);
    return;
  }
  const std::vector<uint8_t> state = read_bytes(dir / "final.gbas");
  const uint8_t* bus = nullptr;
  size_t bus_size = 0;
  uint32_t r12 = 0xFFFFFFFF;
  if (!state_r12(state, &r12) || !state_section(state, "BUS0", &bus, &bus_size) ||
      bus_size < kVramAt + kVramBytes) {
    c.verdict = "FAIL";
    c.detail = "no machine state in the dump";
    return;
  }
  switch (rom.kind) {
    case Kind::kJsmolka: {
      Picture pic;
      static const std::vector<uint32_t> font = load_font();
      const bool shown =
          read_bmp(dir / "final.bmp", &pic) && shows_text(pic, font, "All tests passed", 56, 76);
      c.passed = r12 == 0 && shown;
      if (!c.passed) {
        c.detail = r12 != 0 ? "case " + std::to_string(r12) : failed_case_shown(bus + kIwramAt);
      }
      break;
    }
    case Kind::kKit: {
      const velantric::guestkit::KitRecord record =
          velantric::guestkit::read_kit_record(bus + kIwramAt, 0x8000);
      c.passed = record.passed() && r12 == 0;
      if (!c.passed) c.detail = record.describe();
      break;
    }
    case Kind::kFuzz: {
      const uint8_t* e = bus + kEwramAt;
      const bool stopped = std::memcmp(e, "AAAA", 4) == 0 || std::memcmp(e, "TTTT", 4) == 0;
      // While it runs, the first text row holds an eight-digit case counter;
      // "End of testing" reaches past it.
      Picture pic;
      bool ended = false;
      if (read_bmp(dir / "final.bmp", &pic)) {
        for (uint32_t y = 0; y < 8 && !ended; ++y) {
          for (uint32_t x = 72; x < 112 && !ended; ++x) ended = pic.at(x, y)[0] > 0xC0;
        }
      }
      c.passed = !stopped && ended;
      if (!stopped && !ended) c.detail = "still testing at the last frame";
      if (stopped) {
        std::string opcode(reinterpret_cast<const char*>(e + 4), 16);
        opcode.erase(std::find(opcode.begin(), opcode.end(), '\0'), opcode.end());
        char buf[160];
        std::snprintf(buf, sizeof buf, "%s r0=%08x r1=%08x r2=%08x got=%08x want=%08x",
                      opcode.c_str(), le32(e + 20), le32(e + 24), le32(e + 28), le32(e + 36),
                      le32(e + 40));
        c.detail = buf;
      }
      break;
    }
    case Kind::kPicture: c.passed = fs::exists(dir / "final.png"); break;
    case Kind::kReference: {
      Picture frame;
      vask_png::Image ref;
      const fs::path expected = rom.path.parent_path() / "expected.png";
      if (!read_bmp(dir / "final.bmp", &frame) || !vask_png::read_png(expected, &ref)) {
        c.detail = "cannot read the frame or " + expected.string();
        break;
      }
      const size_t wrong = reference_mismatch(frame, ref);
      c.passed = wrong <= kReferenceMismatch;
      char buf[96];
      std::snprintf(buf, sizeof buf, "%zu of 38400 pixels differ from expected.png", wrong);
      c.detail = buf;
      break;
    }
    case Kind::kMenuPages: break;  // judged above
    case Kind::kNbaText: {
      const std::string text = bg_text(bus + kVramAt);
      std::ofstream(dir / "bg0.txt") << text;
      const size_t fail = text.find("FAIL");
      c.passed = !text.empty() && fail == std::string::npos;
      if (!c.passed) {
        if (text.empty()) {
          c.detail = "no PASS/FAIL text in the BG maps";
        } else {
          const size_t line = text.rfind('\n', fail);
          const size_t begin = line == std::string::npos ? 0 : line + 1;
          c.detail = text.substr(begin, text.find('\n', fail) - begin);
          while (!c.detail.empty() && (c.detail.back() == '?' || c.detail.back() == ' ')) {
            c.detail.pop_back();
          }
        }
      }
      break;
    }
  }
  c.verdict = c.passed ? "pass" : "FAIL";
  if (rom.kind == Kind::kPicture) {
    c.verdict = "picture";
    c.detail = (dir / "final.png").string();
  }
}

// `name` is a ROM's name, or "ROM/page" for one page of a menu-driven image.
const Expected* find_expected(const std::string& name, Mode mode, bool hle) {
  for (const std::span<const Expected> table :
       {std::span<const Expected>(kExpectedFailures), std::span<const Expected>(kNotMatchedYet),
        std::span<const Expected>(kTimingNotMatched)}) {
    for (const Expected& e : table) {
      if (name != e.rom) continue;
      if (*e.mode && std::string(e.mode) != mode_name(mode)) continue;
      if (*e.bios && std::string(e.bios) != (hle ? "hle" : "open")) continue;
      return &e;
    }
  }
  return nullptr;
}

// The program a case runs: the game program, the scripted-keypad runner for
// menu-driven images, or a translated runner; empty when not built.
fs::path program_for(const Rom& rom, Mode mode) {
  if (rom.kind == Kind::kMenuPages) {
    const fs::path runner =
        mode == Mode::kTranslated ? VASK_ARMWRESTLER_TRANSLATED_RUNNER : VASK_INPUT_SCRIPT_RUNNER;
    return !runner.empty() && fs::exists(runner) ? runner : fs::path();
  }
  if (mode != Mode::kTranslated) return VASK_BASE_PROGRAM;
  const fs::path runner = fs::path(VASK_TRANSLATED_RUNNERS_DIR) / slug(rom.name);
  return fs::exists(runner) ? runner : fs::path();
}

// One line of the summary: a case, or one page of a menu-driven case.
struct Row {
  std::string name;
  const Case* c;
  bool passed;
  std::string verdict;
  std::string detail;
  const Expected* expected;
};

// Prints one line of the summary table and keeps it for summary.txt.
__attribute__((format(printf, 2, 3))) void emit(std::string* table, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fputs(line, stdout);
  *table += line;
}

TEST(Conformance, EveryRomInEveryMode) {
  if (std::string(VASK_BASE_PROGRAM).empty() || !fs::exists(VASK_BASE_PROGRAM)) {
    GTEST_SKIP() << "vask-base is not part of this build";
  }
  // Without the public test ROMs the kit's own cartridges still run.
  const bool public_roms = fs::exists(fs::path(VASK_TESTROMS_DIR) / "README.md");
  if (!public_roms) {
    std::printf("public test ROMs not found at %s: only the kit cartridges run\n",
                VASK_TESTROMS_DIR);
  }
  const std::vector<Rom> roms = all_roms();
  std::vector<Case> cases;
  for (const Rom& rom : roms) {
    if (!fs::exists(rom.path)) continue;
    for (Mode mode : {Mode::kInterpreted, Mode::kBridge, Mode::kTranslated}) {
      for (bool hle : {false, true}) {
        Case c{&rom, mode, hle, program_for(rom, mode), "not run", {}, false, nullptr, {}};
        if (c.program.empty()) c.verdict = "not built";
        c.expected = find_expected(rom.name, mode, hle);
        cases.push_back(std::move(c));
      }
    }
  }
  if (cases.empty()) {
    GTEST_SKIP() << "neither public test ROMs (" << VASK_TESTROMS_DIR
                 << ") nor kit cartridges are there to run";
  }
  const fs::path out_root(VASK_CONFORMANCE_OUT_DIR);
  std::atomic<size_t> next{0};
  const unsigned workers = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      for (size_t i = next++; i < cases.size(); i = next++) {
        if (!cases[i].program.empty()) run_case(cases[i], out_root);
      }
    });
  }
  for (std::thread& t : pool) t.join();

  std::string table;
  int pass = 0, fail = 0, xfail = 0, xpass = 0, absent = 0;
  emit(&table, "\n%-50s %-12s %-5s %-14s %s\n", "ROM", "mode", "BIOS", "verdict",
       "first failing case");
  std::vector<Row> rows;
  for (const Case& c : cases) {
    if (c.pages.empty()) {
      rows.push_back({c.rom->name, &c, c.passed, c.verdict, c.detail, c.expected});
      continue;
    }
    for (const PageResult& page : c.pages) {
      const std::string name = c.rom->name + "/" + page.name;
      rows.push_back({name, &c, page.passed, page.passed ? "pass" : "FAIL", page.detail,
                      find_expected(name, c.mode, c.hle)});
    }
  }
  for (const Row& r : rows) {
    const Case& c = *r.c;
    std::string verdict = r.verdict;
    std::string detail = r.detail;
    if (c.program.empty()) {
      ++absent;
    } else if (r.passed) {
      if (r.expected) {
        verdict = "XPASS";
        detail = "listed as an expected failure but passes";
        ++xpass;
      } else {
        ++pass;
      }
    } else if (r.expected) {
      verdict = "expected FAIL";
      detail += (detail.empty() ? "" : "; ") + std::string("known: ") + r.expected->reason;
      ++xfail;
    } else {
      ++fail;
    }
    emit(&table, "%-50s %-12s %-5s %-14s %s\n", r.name.c_str(), mode_name(c.mode),
         c.hle ? "hle" : "open", verdict.c_str(), detail.c_str());
    if (!c.program.empty() && !r.passed && !r.expected) {
      ADD_FAILURE() << r.name << " " << mode_name(c.mode) << (c.hle ? " hle" : " open") << ": "
                    << r.detail;
    }
  }
  emit(&table,
       "\nconformance: %d passed, %d failed, %d expected failures, %d unexpected passes, "
       "%d not built or not run\n",
       pass, fail, xfail, xpass, absent);
  emit(&table, "pictures and states: %s\n", out_root.string().c_str());
  std::ofstream(out_root / "summary.txt") << table;
}

}  // namespace
