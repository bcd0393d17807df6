/*
 * Draws the duel score panel over a co-op console's frame from state read afresh out of guest
 * memory through the frame's bus. The co-op flag gates it; after that the console number, the
 * information block's version, the duel phase and the field overlay test must each pass, or the
 * frame stays as it was. A frame counter shared by both consoles times the winner's blink.
 */
#include "duel_display.h"

#include <cstdint>
#include <string>

#include "canvas.h"
#include "field_memory.h"

namespace vask {

namespace {

bool g_coop = false;
int g_frame = 0;  // console 0's frames while active: the winner's blink

constexpr uint32_t kInfoVersion = 0x12000004;  // host information block
constexpr uint32_t kDuelWord = 0x12000024;
constexpr uint32_t kLeastVersion = 3;
constexpr uint32_t kRunning = 1;
constexpr uint32_t kFinished = 2;

constexpr Color kPanel{16, 16, 24};
constexpr Color kGold{255, 216, 96};
constexpr Color kPlayerColors[2] = {{104, 168, 255}, {255, 104, 88}};
constexpr Color kDim{176, 176, 176};

// The text's left edge when centred on a view w native pixels wide.
int centred(int w, const std::string& text) {
  // Four pixels a character less the gap after the last: seven characters are 27 wide and start at
  // 107 on a 240 view.
  return w / 2 - (4 * static_cast<int>(text.size()) - 1) / 2;
}

}  // namespace

void duelHudSetCoop(bool coop) {
  g_coop = coop;
}

bool duelHudActive() {
  return g_coop;
}

void duelHudDecorate(const velantric::PresentFrame* frame) {
  if (!g_coop || frame == nullptr || frame->bus == nullptr) return;
  if (frame->console != 0 && frame->console != 1) return;
  // Counting one console's frames keeps the blink from running twice as fast.
  if (frame->console == 0) ++g_frame;
  gba::GbaBus& bus = *frame->bus;
  const uint32_t duel = bus.read32(kDuelWord);
  const uint32_t phase = duel & 3;
  if (bus.read32(kInfoVersion) < kLeastVersion || (phase != kRunning && phase != kFinished)) return;
  if (!field::overlaysShown(bus)) return;

  const int w = frame->scale > 0 ? static_cast<int>(frame->width) / frame->scale : 0;
  // 0x05020101 is a running duel at 1 to 2, first to 5.
  const uint32_t score1 = duel >> 8 & 0xFF, score2 = duel >> 16 & 0xFF, needed = duel >> 24;
  const std::string s1 = std::to_string(score1), s2 = std::to_string(score2);
  const int len1 = static_cast<int>(s1.size()), len2 = static_cast<int>(s2.size());
  // One-digit scores give (1 + 1 + 3) * 8 + 20 = 60, which leaves four pixels outside each label.
  const int pw = (len1 + len2 + 3) * 8 + 20;
  const int u = w / 2 - pw / 2;

  const Canvas canvas(frame);
  canvas.rect(u, 2, pw, 19, kPanel, 200);
  canvas.rect(u, 21, pw, 1, kGold, 160);
  canvas.text("P1", u + 4, 6, 1, kPlayerColors[0]);
  const int x1 = u + 17;
  canvas.text(s1.c_str(), x1, 4, 2, kPlayerColors[0]);
  const int x2 = x1 + 8 * len1 + 2;
  canvas.text("-", x2, 4, 2, kDim);
  const int x3 = x2 + 10;
  canvas.text(s2.c_str(), x3, 4, 2, kPlayerColors[1]);
  const int x4 = x3 + 8 * len2 + 4;
  canvas.text("P2", x4, 6, 1, kPlayerColors[1]);
  const int own = frame->console;
  canvas.rect(own == 0 ? u + 4 : x4, 12, 7, 1, kPlayerColors[own], 256);

  if (phase == kFinished) {
    // Shown for 16 frames, then hidden for 16.
    if ((g_frame & 16) != 0) return;
    const std::string line = std::string("P") + (score1 < score2 ? "2" : "1") + " WINS";
    canvas.text(line.c_str(), centred(w, line), 15, 1, kGold);
  } else {
    const std::string line = "FIRST TO " + std::to_string(needed);
    canvas.text(line.c_str(), centred(w, line), 15, 1, kDim);
  }
}

}  // namespace vask
