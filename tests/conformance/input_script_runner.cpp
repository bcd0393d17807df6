// Test program: the game program's session with a scripted keypad and
// screen captures, for test images that are driven from a menu. It takes
// the game program's command line plus one option of its own,
//
//   --input-script PATH
//
// whose lines are "FRAME press KEY[+KEY...]" (the keys are held for a few
// frames from that frame on, then released) and "FRAME capture FILE" (the
// mode 3/4/5 picture shown at that frame is written to FILE: 240x160 bytes
// of mode 4 palette indices, or 240x160 halfwords in modes 3 and 5; a FILE
// ending in ".png" gets the frame just shown as the screen showed it, in any
// mode). Frames count vertical blanks from power-on. "#" starts a comment.
//
//   --sound-levels PATH
//
// writes one line per frame, "FRAME ch1 ch2 ch3 ch4 fifo_a fifo_b": the
// peak-to-peak range of each sound source's raw output over the samples the
// sound unit made since the previous frame (0 for a silent source).
//
// Built with the empty translated set (dispatch misses run through the
// interpreter) and, when the image has a translation, with it linked in.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "gba/gba_bus.h"
#include "gba/gba_ppu.h"
#include "runtime/memory_access.h"
#include "runtime/yield.h"
#include "session/frame_dump.h"
#include "vask_entry.h"

namespace {

// Frames a pressed key stays down.
constexpr uint64_t kHoldFrames = 4;

struct Step {
  uint64_t frame = 0;
  uint16_t keys = 0;    // pressed keys (KEYINPUT bits) for a press
  std::string capture;  // file for a capture
};

bool key_bit(const std::string& name, uint16_t* bit) {
  static const char* const kNames[10] = {"A",    "B",  "SELECT", "START", "RIGHT",
                                         "LEFT", "UP", "DOWN",   "R",     "L"};
  for (uint16_t i = 0; i < 10; ++i) {
    if (name == kNames[i]) {
      *bit = static_cast<uint16_t>(1u << i);
      return true;
    }
  }
  return false;
}

bool parse_script(const std::string& path, std::vector<Step>* steps) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "input script: cannot read %s\n", path.c_str());
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    Step step;
    std::string verb, argument;
    if (!(words >> step.frame)) continue;
    if (!(words >> verb >> argument)) {
      std::fprintf(stderr, "input script %s:%d: expected FRAME press|capture ARG\n", path.c_str(),
                   number);
      return false;
    }
    if (verb == "capture") {
      step.capture = argument;
    } else if (verb == "press") {
      std::istringstream keys(argument);
      for (std::string name; std::getline(keys, name, '+');) {
        uint16_t bit = 0;
        if (!key_bit(name, &bit)) {
          std::fprintf(stderr, "input script %s:%d: unknown key %s\n", path.c_str(), number,
                       name.c_str());
          return false;
        }
        step.keys = static_cast<uint16_t>(step.keys | bit);
      }
    } else {
      std::fprintf(stderr, "input script %s:%d: unknown verb %s\n", path.c_str(), number,
                   verb.c_str());
      return false;
    }
    steps->push_back(step);
  }
  return true;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The frame the screen showed last, as the screen showed it.
void capture_png(const std::string& file) {
  const gba::GbaPpu* ppu = velantric::active_ppu();
  if (!ppu ||
      !velantric::write_png(file, ppu->latched_picture().data(), ppu->width(), ppu->height())) {
    std::fprintf(stderr, "input script: cannot write %s\n", file.c_str());
  }
}

void capture(const gba::GbaBus& bus, const std::string& file) {
  if (ends_with(file, ".png")) {
    capture_png(file);
    return;
  }
  const uint16_t dispcnt = static_cast<uint16_t>(bus.io.regs[0] | bus.io.regs[1] << 8);
  const uint32_t mode = dispcnt & 7;
  const size_t page = (dispcnt & 0x10) && mode != 3 ? 0xA000 : 0;
  const size_t bytes = mode == 4 ? 240 * 160 : 240 * 160 * 2;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (mode < 3 || mode > 5 || page + bytes > gba::GbaBus::kVramSize) {
    std::fprintf(stderr, "input script: frame is not a bitmap mode (DISPCNT %04x)\n", dispcnt);
    return;
  }
  out.write(reinterpret_cast<const char*>(bus.vram + page), static_cast<std::streamsize>(bytes));
}

// Per-frame ranges of the sound sources (see --sound-levels).
class SoundLevels {
 public:
  bool open(const std::string& path) {
    out_.open(path, std::ios::trunc);
    return static_cast<bool>(out_);
  }
  void frame(uint64_t frame, const gba::GbaAudio& audio) {
    if (!out_.is_open()) return;
    int16_t low[6], high[6];
    std::fill(std::begin(low), std::end(low), INT16_MAX);
    std::fill(std::begin(high), std::end(high), INT16_MIN);
    gba::GbaAudio::CapSample block[1024];
    for (;;) {
      uint64_t first = 0;
      const size_t n = audio.query_capture(next_, std::size(block), block, first);
      if (n == 0) break;
      for (size_t i = 0; i < n; ++i) {
        const int16_t v[6] = {block[i].ch1, block[i].ch2,      block[i].ch3,
                              block[i].ch4, block[i].direct_a, block[i].direct_b};
        for (int c = 0; c < 6; ++c) {
          low[c] = std::min(low[c], v[c]);
          high[c] = std::max(high[c], v[c]);
        }
      }
      next_ = first + n;
    }
    out_ << frame;
    for (int c = 0; c < 6; ++c) out_ << ' ' << (high[c] >= low[c] ? high[c] - low[c] : 0);
    out_ << '\n';
  }

 private:
  std::ofstream out_;
  uint64_t next_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  std::vector<Step> steps;
  SoundLevels levels;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--input-script") == 0 && i + 1 < argc) {
      if (!parse_script(argv[++i], &steps)) return 1;
      continue;
    }
    if (std::strcmp(argv[i], "--sound-levels") == 0 && i + 1 < argc) {
      if (!levels.open(argv[++i])) {
        std::fprintf(stderr, "sound levels: cannot write %s\n", argv[i]);
        return 1;
      }
      continue;
    }
    args.push_back(argv[i]);
  }
  args.push_back(nullptr);

  uint64_t frame = 0;
  runtime_set_vblank_input_hook([&steps, &frame, &levels] {
    gba::GbaBus* bus = velantric::active_bus();
    ++frame;
    if (!bus) return;
    levels.frame(frame, bus->audio);
    uint16_t pressed = 0;
    for (const Step& step : steps) {
      if (step.capture.empty()) {
        if (frame >= step.frame && frame < step.frame + kHoldFrames) pressed |= step.keys;
      } else if (frame == step.frame) {
        capture(*bus, step.capture);
      }
    }
    bus->io.set_keyinput(static_cast<uint16_t>(0x03FF & ~pressed));
  });
  return vask::program_main(vask::Edition::kBase, static_cast<int>(args.size()) - 1, args.data());
}
