/*
 * Compares the actors' health with the previous frame's to decide what to draw over the field.
 * combatInfoDecorate picks the console's record and advances its frame counter, followActor
 * updates the tracks, queues popups and draws bars, tracks of actors gone from the list are
 * dropped, and the popups come last so that they lie over the bars. A full bar stands for the
 * highest health seen since the track began, not for a maximum read from the game.
 */
#include "combat_info.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "canvas.h"
#include "field_memory.h"
#include "mods/gba_mod.h"
#include "pc_settings.h"

namespace vask {

namespace {

struct Track {
  int32_t maxHp = 0;   // highest health seen
  int32_t lastHp = 0;  // health at the previous frame
  uint16_t kind = 0;   // the actor's kind when the track was made
  uint64_t seen = 0;   // the record's frame when the actor was last in the list
};

struct Popup {
  int32_t x = 0, y = 0;  // world pixels where it started
  int32_t amount = 0;
  int32_t age = 0;  // frames shown
};

struct ConsoleRecord {
  std::unordered_map<uint32_t, Track> tracks;  // by the actor's guest address
  std::vector<Popup> popups;
  uint64_t frame = 0;
};

ConsoleRecord g_states[3];
bool g_enabled = false;
bool g_bars = true;
bool g_numbers = true;
bool g_alwaysBars = false;

constexpr const char* kFeature = "combat-info";
constexpr int kPopupFrames = 48;
constexpr int kPopupSolidFrames = 32;
constexpr int kPopupRise = 14;

constexpr Color kBarBack{16, 16, 16};
constexpr Color kBarEmpty{72, 40, 40};
constexpr Color kBarGreen{72, 208, 72};
constexpr Color kBarYellow{232, 200, 48};
constexpr Color kBarRed{224, 56, 40};
constexpr Color kNumberOutline{16, 16, 16};
constexpr Color kNumber{255, 240, 160};

void clearRecord(ConsoleRecord& record) {
  record.tracks.clear();
  record.popups.clear();
}

// Needs 0 < hp <= maxHp, which followActor ensures; otherwise the division could fail or the fill
// could overrun the 16 pixels.
void drawBar(const Canvas& canvas, int sx, int sy, int32_t hp, int32_t maxHp) {
  canvas.rect(sx - 9, sy - 31, 18, 4, kBarBack, 256);
  canvas.rect(sx - 8, sy - 30, 16, 2, kBarEmpty, 256);
  // Rounds up so that a living actor shows at least one pixel: 1 of 100 gives (16 + 99) / 100 = 1.
  const int64_t fill = (int64_t{hp} * 16 + maxHp - 1) / maxHp;
  // With maxHp 100, 51 is green, 50 yellow and 25 red.
  const Color color = 2 * hp > maxHp ? kBarGreen : 4 * hp > maxHp ? kBarYellow : kBarRed;
  canvas.rect(sx - 8, sy - 30, static_cast<int>(fill), 2, color, 256);
}

// Follows one actor: its track, a damage number when it lost health, its bar.
void followActor(ConsoleRecord& record, const Canvas& canvas, const field::FieldActor& actor,
                 field::Point offset) {
  const int32_t h = actor.health;
  auto found = record.tracks.find(actor.address);
  Track* track = nullptr;
  if (found != record.tracks.end() && found->second.kind == actor.kind) {
    track = &found->second;
  } else {
    if (h <= 0) return;
    // Also replaces the track of a different kind of actor at the same address. lastHp starts at
    // the current health, so a new track yields no damage number.
    track = &(record.tracks[actor.address] = Track{h, h, actor.kind, 0});
  }
  // An actor already at or below 0 that drops further lost nothing to show.
  const int32_t amount = track->lastHp - std::max(h, 0);
  // From 5 to -3 the amount is 5, not 8; from -3 to -5 it is -3 and is rejected.
  if (track->lastHp > h && amount > 0 && g_numbers) {
    record.popups.push_back({actor.position.x, actor.position.y - 38, amount, 0});
  }
  track->lastHp = h;
  track->maxHp = std::max(track->maxHp, h);
  track->seen = record.frame;
  if (h > 0 && g_bars && (track->maxHp > h || g_alwaysBars)) {
    drawBar(canvas, actor.position.x + offset.x, actor.position.y + offset.y, h, track->maxHp);
  }
}

void drawPopup(const Canvas& canvas, const Popup& popup, int age, field::Point offset) {
  const std::string digits = std::to_string(popup.amount);
  const int n = static_cast<int>(digits.size());
  const int x = popup.x + offset.x - (4 * n - 1) / 2;
  // The negative divisor turns the rise upwards: 0 at age 0, 14 * 48 / -48 = -14 at age 47.
  const int y = popup.y + offset.y + (kPopupRise * (age + 1)) / -kPopupFrames;
  // Falls by 16 a frame, from 240 at age 32 to 0 at age 47.
  const int weight = age < kPopupSolidFrames ? 256 : (12032 - 256 * age) / 16;
  // The outlines of the whole number go down first, so that one digit's outline cannot cover its
  // neighbour's colour.
  for (int i = 0; i < n; ++i) {
    const uint8_t* rows = kDigits[digits[i] - '0'];
    for (int j = 0; j < 5; ++j) {
      for (int k = 0; k < 3; ++k) {
        if ((rows[j] >> (2 - k) & 1) != 0) {
          canvas.rect(x + 4 * i + k - 1, y + j - 1, 3, 3, kNumberOutline, weight);
        }
      }
    }
  }
  for (int i = 0; i < n; ++i) canvas.glyph(kDigits[digits[i] - '0'], x + 4 * i, y, 1, kNumber, weight);
}

// Ages the popups, drops those past their life and draws the others.
void drawPopups(ConsoleRecord& record, const Canvas& canvas, field::Point offset) {
  std::vector<Popup>& popups = record.popups;
  size_t kept = 0;
  for (Popup& popup : popups) {
    const int age = popup.age++;
    if (age >= kPopupFrames) continue;
    drawPopup(canvas, popup, age, offset);
    // Kept popups move towards the front, never beyond the one being read, so no unread popup is
    // overwritten.
    popups[kept++] = popup;
  }
  popups.resize(kept);
}

}  // namespace

void combatInfoActivated() {
  g_enabled = true;
  g_bars = pcSubSwitchOr("VASK_PC_HEALTH_BARS", kFeature, "health-bars", true);
  g_numbers = pcSubSwitchOr("VASK_PC_DAMAGE_NUMBERS", kFeature, "damage-numbers", true);
  g_alwaysBars = pcSubSwitchOr("VASK_PC_HEALTH_BARS_ALWAYS", kFeature, "always", false);
}

void combatInfoReset() {
  g_enabled = false;
  for (ConsoleRecord& record : g_states) clearRecord(record);
  if (pcSwitchOn("VASK_PC_COMBAT_INFO")) combatInfoActivated();
}

void combatInfoRegister() {
  gba_mod_register_activation_plugin("vask.pc.combat-info", &combatInfoActivated);
  gba_mod_register_reset_callback(&combatInfoReset);
}

bool combatInfoActive() {
  return g_enabled;
}

void combatInfoDecorate(const velantric::PresentFrame* frame) {
  if (!g_enabled || frame == nullptr || frame->bus == nullptr) return;
  const int slot = field::consoleSlot(frame->console);
  if (slot < 0) return;
  ConsoleRecord& record = g_states[slot];
  ++record.frame;
  gba::GbaBus& bus = *frame->bus;
  if (!field::overlaysShown(bus)) {
    // Health that changes while the overlays are hidden must not show up as a hit when they
    // return.
    clearRecord(record);
    return;
  }
  const field::Point camera = field::camera(bus);
  // Added to a world position, this gives the canvas position.
  const field::Point offset{frame->margin_left - camera.x, frame->margin_top - camera.y};
  const Canvas canvas(frame);
  field::forEachActor(bus, [&](const field::FieldActor& actor) {
    followActor(record, canvas, actor, offset);
  });
  // A later actor at the same address would otherwise inherit the old health.
  std::erase_if(record.tracks, [&](const auto& entry) { return entry.second.seen != record.frame; });
  drawPopups(record, canvas, offset);
}

}  // namespace vask
