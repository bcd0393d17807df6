// The theme table: the thirteen per-console colour slots as RGB bytes, the
// four shared status colours, and the lookup by console identifier.
#include "core/launcher_theme.h"

#include <cctype>
#include <cmath>

namespace {

// One row of the theme table, holding only what differs between consoles; build adds the shared
// colours, and the metrics come from LauncherTheme's defaults.
struct ThemeColours {
  const char* name;
  uint32_t slots[13];  // 0xRRGGBB for slots background .. text_dim
  uint32_t scanlines;
};

constexpr ThemeColours kThemes[] = {
    {"default", {0x0A0D16, 0x121725, 0x141A28, 0x202A3E, 0x1B2335, 0x253047, 0x2B3550, 0x9A5CFF, 0x6E3FCF, 0xFFFFFF, 0x9A5CFF, 0xECEEF6, 0x8790A8}, 1},
    {"psx", {0x0A0C14, 0x10141F, 0x121826, 0x1C2740, 0x161D2E, 0x212D45, 0x283248, 0x2E7DFF, 0x1A5AD6, 0xFFFFFF, 0x2E7DFF, 0xE8ECF5, 0x7E8AA3}, 0},
    {"gba", {0x0C0B17, 0x151325, 0x18162A, 0x25223F, 0x1E1C33, 0x292645, 0x343053, 0x766DF1, 0x534ABD, 0xFFFFFF, 0x766DF1, 0xEBEAF4, 0x8682A5}, 0},
    {"nds", {0x090B0E, 0x0F1216, 0x13161A, 0x1D2228, 0x181C21, 0x222A31, 0x343C44, 0x14C9E2, 0x0C8DAA, 0x050B0E, 0x5492ED, 0xECF0F4, 0x8E98A3}, 0},
    {"n64", {0x131416, 0x1B1C1F, 0x191A1D, 0x25272B, 0x202125, 0x2D2F34, 0x34363C, 0xE03A2F, 0xAF251D, 0xFFFFFF, 0x3473E0, 0xEDEEF1, 0x8A8E98}, 0},
    {"nes", {0x0D0E10, 0x16181B, 0x191B1E, 0x26292E, 0x202327, 0x2C3036, 0x33373D, 0xE53227, 0xA81E17, 0xFFFFFF, 0xE53227, 0xECECEE, 0x8A8E96}, 1},
    {"gbc", {0x0E0A10, 0x17101A, 0x1A121D, 0x281B2D, 0x211725, 0x2E2034, 0x3C2943, 0xDB3D9D, 0xA42873, 0xFFFFFF, 0x9A5CFF, 0xEFEAF1, 0x988A9E}, 0},
    {"gb", {0x0B0E08, 0x12170D, 0x151A0F, 0x1F2716, 0x192012, 0x242D19, 0x2E3820, 0x8BAC0F, 0x608219, 0x0B0E08, 0x9A5CFF, 0xE9EDE0, 0x8B9279}, 0},
    {"genesis", {0x090C13, 0x0F1521, 0x111826, 0x1B273C, 0x151D2D, 0x1F2C43, 0x26344C, 0x17A2E6, 0x0E73B3, 0xFFFFFF, 0x17A2E6, 0xE9EDF5, 0x7F8BA4}, 1},
};

// These values index kThemes directly, so they must stay in the same order as its rows.
enum ThemeIndex { kDefault, kPsx, kGba, kNds, kN64, kNes, kGbc, kGb, kGenesis };

// A byte as a slot channel: byte / 255 rounded to three decimals.
float channel(uint32_t byte) { return std::round(static_cast<float>(byte) / 255.0f * 1000.0f) / 1000.0f; }

// Splits the number into channels from the top byte down: 0x9A5CFF gives 154, 92 and 255, which
// become 0.604, 0.361 and 1.0.
LauncherColor from_rgb(uint32_t rgb, float alpha = 1.0f) {
  return {channel((rgb >> 16) & 0xFF), channel((rgb >> 8) & 0xFF), channel(rgb & 0xFF), alpha};
}

LauncherTheme build(ThemeIndex index) {
  const ThemeColours& colours = kThemes[index];
  LauncherTheme theme;
  // Pairs the table's columns with the theme's fields by position, so this order must match the
  // order of the colours in each kThemes row. A swap would still compile and only show as wrong
  // colours.
  LauncherColor* slots[13] = {&theme.background, &theme.background_mid, &theme.surface_raised,
                              &theme.card,       &theme.control,        &theme.control_hover,
                              &theme.border,     &theme.accent,         &theme.accent_dim,
                              &theme.accent_text, &theme.eyebrow,       &theme.text,
                              &theme.text_dim};
  for (int i = 0; i < 13; ++i) *slots[i] = from_rgb(colours.slots[i]);
  theme.ok = {0.275f, 0.89f, 0.608f, 1.0f};
  theme.warn = {0.961f, 0.698f, 0.235f, 1.0f};
  theme.info = {0.22f, 0.882f, 0.902f, 1.0f};
  // The low alpha makes the shadow a faint black, 18 percent opaque.
  theme.shadow = {0.0f, 0.0f, 0.0f, 0.18f};
  theme.scanlines = colours.scanlines;
  return theme;
}

// Whether `id` begins with `prefix`, letters compared without case.
bool starts_with(const char* id, const char* prefix) {
  // Only the id is lowered, so prefixes must be given in lower case. An id shorter than the prefix
  // fails at its terminator, before anything beyond it is read.
  for (; *prefix; ++id, ++prefix)
    if (!*id || std::tolower(static_cast<unsigned char>(*id)) != *prefix) return false;
  return true;
}

}  // namespace

// Matching by prefix lets "PSX" and "ps1" both reach the "ps" entry. A null, empty or unknown id
// gets the default theme; "snes" does too, because "nes" is not at its start.
LauncherTheme launcher_theme_by_name(const char* id) {
  if (!id) return build(kDefault);
  // Longer prefixes first: "gba" and "gbc" before "gb".
  const struct {
    const char* prefix;
    ThemeIndex theme;
  } prefixes[] = {{"ps", kPsx},  {"gba", kGba}, {"nds", kNds}, {"n64", kN64},
                  {"nes", kNes}, {"gbc", kGbc}, {"gb", kGb},   {"ge", kGenesis}};
  // The first match wins, so with "gb" placed earlier, "gba" would get the wrong theme.
  for (const auto& p : prefixes)
    if (starts_with(id, p.prefix)) return build(p.theme);
  return build(kDefault);
}

LauncherTheme launcher_theme_n64() { return build(kN64); }
LauncherTheme launcher_theme_nes() { return build(kNes); }
LauncherTheme launcher_theme_gbc() { return build(kGbc); }
LauncherTheme launcher_theme_gb() { return build(kGb); }
LauncherTheme launcher_theme_genesis() { return build(kGenesis); }

// Drops alpha and undoes from_rgb exactly: rounding to three decimals shifts a channel by at most
// 0.13 of a byte step, so 0.604 * 255 = 154.02 returns to 154.
uint32_t launcher_color_rgb(const LauncherColor& color) {
  auto byte = [](float v) {
    // Without the clamp a channel above 1 would exceed 255 and spill into the neighbouring
    // channel's bits.
    const float clamped = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    return static_cast<uint32_t>(std::lround(clamped * 255.0f));
  };
  return (byte(color.r) << 16) | (byte(color.g) << 8) | byte(color.b);
}
