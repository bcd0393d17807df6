/*
 * Holds one constant description per console and picks the one that suits a host. Each profile
 * ties together shared tables of buttons, panels, screen kinds and file patterns, so editing a
 * table changes every profile that points to it. The choice goes by the host's console title,
 * compared without case, and falls back to the host's capability flags when the title is missing
 * or unknown. Profiles are filled by position, so a field added to the struct must be added at the
 * same place in each of them. Nothing here changes at run time, and the pointers handed out stay
 * valid for the whole program.
 */
#include "core/launcher_profiles.h"

namespace {

// In all the button tables the number equals the entry's position, so inserting in the middle
// renumbers what follows. Numbers mean something only within their table: "A" is 4 here and 0 on
// the N64.
constexpr LauncherButton kGbaButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2},  {"Right", 3},
                                          {"A", 4},  {"B", 5},    {"L", 6},     {"R", 7},
                                          {"Start", 8}, {"Select", 9}};
// The eight stick directions follow the sixteen real buttons, so each direction can be treated as
// a button of its own.
constexpr LauncherButton kPsxButtons[] = {
    {"Up", 0},           {"Down", 1},           {"Left", 2},           {"Right", 3},
    {"Triangle", 4},     {"Circle", 5},         {"Cross", 6},          {"Square", 7},
    {"L1", 8},           {"L2", 9},             {"R1", 10},            {"R2", 11},
    {"L3", 12},          {"R3", 13},            {"Start", 14},         {"Select", 15},
    {"L-Stick Up", 16},  {"L-Stick Down", 17},  {"L-Stick Left", 18},  {"L-Stick Right", 19},
    {"R-Stick Up", 20},  {"R-Stick Down", 21},  {"R-Stick Left", 22},  {"R-Stick Right", 23}};
// Also used by the DS, Master System and Virtual Boy profiles, so a change here reaches all four.
constexpr LauncherButton kSnesButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2},   {"Right", 3},
                                           {"A", 4},  {"B", 5},    {"X", 6},      {"Y", 7},
                                           {"L", 8},  {"R", 9},    {"Start", 10}, {"Select", 11}};
constexpr LauncherButton kN64Buttons[] = {
    {"A", 0},          {"B", 1},           {"Z", 2},            {"Start", 3},
    {"D-Pad Up", 4},   {"D-Pad Down", 5},  {"D-Pad Left", 6},   {"D-Pad Right", 7},
    {"L", 8},          {"R", 9},           {"C-Up", 10},        {"C-Down", 11},
    {"C-Left", 12},    {"C-Right", 13},    {"Stick Up", 14},    {"Stick Down", 15},
    {"Stick Left", 16}, {"Stick Right", 17}};
// X, Y, Z and Mode come last on purpose of the pad modes: the first eight entries are exactly the
// three-button pad, so a mode can be described by a count alone.
constexpr LauncherButton kGenesisButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3},
                                              {"A", 4},  {"B", 5},    {"C", 6},    {"Start", 7},
                                              {"X", 8},  {"Y", 9},    {"Z", 10},   {"Mode", 11}};
// Shared by the NES, Game Boy and Game Boy Color profiles.
constexpr LauncherButton kNesButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2},  {"Right", 3},
                                          {"A", 4},  {"B", 5},    {"Start", 6}, {"Select", 7}};

// The last number is how many entries of kGenesisButtons the mode covers: 8 stops after Start, 12
// takes in the whole table. Reordering that table would break this.
constexpr LauncherPadMode kGenesisPadModes[] = {{0, "3-Button", 8}, {1, "6-Button", 12}};
constexpr int32_t kSnesBindOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// Lists each of the 18 buttons once: the D-pad (4 to 7), then A, B, Z and Start, the stick (14 to
// 17), L and R, and the C buttons. The profile's 3 columns by 6 rows hold exactly these 18; the
// SNES order fills 3 by 4 in the same way. A new button needs an entry here and room in the grid.
constexpr int32_t kN64BindOrder[] = {4, 5, 6, 7, 0, 1, 2, 3, 14, 15, 16, 17, 8, 9, 10, 11, 12, 13};

// The panel lists end in null because the profile carries no count for them; without the null a
// reader would run past the end.
constexpr const char* kDashGameController[] = {"game", "controller", nullptr};
constexpr const char* kDashPsx[] = {"game", "controller", "save", nullptr};
constexpr const char* kDashN64[] = {"game", "controller", "tpak", nullptr};
constexpr const char* kDashNds[] = {"game", "controller", "identity", nullptr};
// The "hotkeys" panel and the profile's hotkey mask go together: profiles that list the panel have
// a non-zero mask, and the others have 0. Change both at once.
constexpr const char* kSetGba[] = {"video", "audio", "system", "solar", "hotkeys", nullptr};
constexpr const char* kSetPsx[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
constexpr const char* kSetVideoAudioHotkeys[] = {"video", "audio", "hotkeys", nullptr};
constexpr const char* kSetVideoAudio[] = {"video", "audio", nullptr};
constexpr const char* kSetNes[] = {"video", "audio", "system", nullptr};
constexpr const char* kSetNds[] = {"video", "audio", "input", nullptr};
constexpr const char* kControllerPanels[] = {"controller_config", nullptr};

// The profile passes these names with a count, so the list needs no closing null.
constexpr const char* kGbaScreens[] = {"Raw", "Unlit", "Frontlit", "Backlit", "Classic"};
constexpr const char* kGbScreens[] = {"DMG",
                                      "Game Boy Pocket",
                                      "Game Boy Light",
                                      "Black & White",
                                      "Amber (Phosphor)",
                                      "Super Game Boy",
                                      "Super Game Boy (No Border)"};

// Only what the filter's label names: a ".bin" pattern would list the BIOS
// dumps beside the game among its images.
constexpr const char* kGbaPatterns[] = {"*.gba", "*.agb"};
// "*.bin" is also a Genesis pattern, so the extension alone does not tell the two systems apart.
constexpr const char* kPsxPatterns[] = {"*.cue", "*.bin", "*.car", "*.sbi", "*.chd"};
constexpr const char* kSnesPatterns[] = {"*.sfc", "*.smc", "*.fig", "*.swc"};
constexpr const char* kN64Patterns[] = {"*.z64", "*.n64", "*.v64"};
constexpr const char* kGenesisPatterns[] = {"*.bin", "*.md", "*.gen", "*.smd"};
constexpr const char* kNesPatterns[] = {"*.nes"};
constexpr const char* kGbPatterns[] = {"*.gb", "*.gbc", "*.sgb"};
constexpr const char* kNdsPatterns[] = {"*.nds", "*.srl"};
constexpr const char* kNesRenderers[] = {"Accelerated", "Software"};

// Takes the array by reference so that its length is deduced at compile time. A pointer, such as a
// null list, does not compile here, which is why profiles without a list write 0 by hand.
template <typename T, int N>
constexpr int32_t count(const T (&)[N]) {
  return N;
}

// Folds only A to Z, independent of the locale, and leaves other bytes alone, so accented letters
// must match exactly.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Fields in declaration order: id, title, theme, media, buttons, count, pad
// pictures (3), players, key slots, pad modes, count, pad bindings, bind
// order, columns, rows, pak ports follow players, save panel, memory-card
// slots, block callback, widescreen cells, disc media, disc identity, hotkey
// mask, the three panel lists, screen kinds and count, file patterns and
// count, filter label, renderer labels, fixed rate, brand and wordmark.
const LauncherSystemProfile kSystemProfileGba = {
    "gba", "GAME BOY ADVANCE", "gba", "ROM", kGbaButtons, count(kGbaButtons), "pad_gba.tga",
    nullptr, nullptr, 2, 1, nullptr, 0, 1, nullptr, 0, 0, 0, 1, 1, nullptr, 0, 0, nullptr,
    0x3F5, kDashGameController, kSetGba, kControllerPanels, kGbaScreens, count(kGbaScreens),
    kGbaPatterns, count(kGbaPatterns), "Game Boy Advance ROM (.gba .agb)", nullptr, 1, nullptr,
    nullptr};

// The one profile with three pad pictures and with the disc-media flag set. It is also the
// fallback for an unknown host that offers disc-style options, so its values may be shown for a
// system that never named itself PlayStation.
const LauncherSystemProfile kSystemProfilePsx = {
    "psx", "PLAYSTATION", "psx", "Disc", kPsxButtons, count(kPsxButtons), "pad.tga",
    "pad_analog.tga", "pad_digital.tga", 8, 2, nullptr, 0, 0, nullptr, 0, 0, 0, 2, 2, nullptr,
    0, 1, nullptr, 0x2C391, kDashPsx, kSetPsx, kControllerPanels, nullptr, 0, kPsxPatterns,
    count(kPsxPatterns), "PlayStation disc / SBI (.cue/.bin/.car/.sbi/.chd)", nullptr, 0,
    "brand_psx.tga", nullptr};

// Doubles as the general fallback, for a null host and for an unknown title without disc-style
// flags. It has no theme of its own.
const LauncherSystemProfile kSystemProfileSnes = {
    "snes", "SUPER NINTENDO", nullptr, "ROM", kSnesButtons, count(kSnesButtons), "pad.tga",
    nullptr, nullptr, 2, 1, nullptr, 0, 1, kSnesBindOrder, 3, 4, 0, 1, 1, nullptr, 0, 0,
    nullptr, 0xC7FF, kDashGameController, kSetVideoAudioHotkeys, kControllerPanels, nullptr, 0,
    kSnesPatterns, count(kSnesPatterns), "SNES ROM (.sfc .smc .fig .swc)", nullptr, 0, nullptr,
    nullptr};

// The only profile whose pak ports follow the players and the only one with a wordmark picture.
const LauncherSystemProfile kSystemProfileN64 = {
    "n64", "NINTENDO 64", "n64", "ROM", kN64Buttons, count(kN64Buttons), "pad_n64.tga",
    nullptr, nullptr, 4, 1, nullptr, 0, 1, kN64BindOrder, 3, 6, 1, 1, 1, nullptr, 0, 0,
    nullptr, 0, kDashN64, kSetVideoAudio, kControllerPanels, nullptr, 0, kN64Patterns,
    count(kN64Patterns), "N64 ROM (.z64 .n64 .v64)", nullptr, 0, nullptr, "wordmark_n64.tga"};

// The only profile with pad modes; its button count is still the full 12, and the modes narrow it.
const LauncherSystemProfile kSystemProfileGenesis = {
    "genesis", "SEGA GENESIS", "genesis", "ROM", kGenesisButtons, count(kGenesisButtons),
    "pad_genesis.tga", nullptr, nullptr, 4, 1, kGenesisPadModes, count(kGenesisPadModes), 1,
    nullptr, 0, 0, 0, 1, 1, nullptr, 1, 0, nullptr, 0, kDashGameController, kSetVideoAudio,
    kControllerPanels, nullptr, 0, kGenesisPatterns, count(kGenesisPatterns),
    "Sega Genesis ROM (.bin/.md/.gen/.smd)", nullptr, 0, "brand_genesis.tga", nullptr};

// The only profile with renderer labels. It has no extra key slots.
const LauncherSystemProfile kSystemProfileNes = {
    "nes", "NINTENDO ENTERTAINMENT SYSTEM", "nes", "ROM", kNesButtons, count(kNesButtons),
    "pad_nes.tga", nullptr, nullptr, 4, 0, nullptr, 0, 0, nullptr, 0, 0, 0, 1, 1, nullptr, 0, 0,
    nullptr, 0, kDashGameController, kSetNes, kControllerPanels, nullptr, 0, kNesPatterns,
    count(kNesPatterns), "NES ROM (.nes)", kNesRenderers, 1, "brand_nes.tga", nullptr};

// Shares buttons, screen kinds and file patterns with the Game Boy profile below. The two differ
// only in id, title, theme, pad picture, filter label and brand picture, so a change in behaviour
// usually belongs in both.
const LauncherSystemProfile kSystemProfileGbc = {
    "gbc", "GAME BOY COLOR", "gbc", "ROM", kNesButtons, count(kNesButtons), "pad_gbc.tga",
    nullptr, nullptr, 1, 2, nullptr, 0, 0, nullptr, 0, 0, 0, 1, 1, nullptr, 0, 0, nullptr, 0,
    kDashGameController, kSetVideoAudio, kControllerPanels, kGbScreens, count(kGbScreens),
    kGbPatterns, count(kGbPatterns), "Game Boy Color ROM (.gbc/.gb)", nullptr, 0,
    "brand_gbc.tga", nullptr};

const LauncherSystemProfile kSystemProfileGb = {
    "gb", "GAME BOY", "gb", "ROM", kNesButtons, count(kNesButtons), "pad_gb.tga", nullptr,
    nullptr, 1, 2, nullptr, 0, 0, nullptr, 0, 0, 0, 1, 1, nullptr, 0, 0, nullptr, 0,
    kDashGameController, kSetVideoAudio, kControllerPanels, kGbScreens, count(kGbScreens),
    kGbPatterns, count(kGbPatterns), "Game Boy ROM (.gb/.gbc)", nullptr, 0, "brand_gb.tga",
    nullptr};

// Borrows the SNES buttons, whose twelve names include X, Y, L and R, but leaves the bind order
// null and the save panel at 0.
const LauncherSystemProfile kSystemProfileNds = {
    "nds", "NINTENDO DS", "nds", "ROM", kSnesButtons, count(kSnesButtons), "pad_nds.tga",
    nullptr, nullptr, 1, 0, nullptr, 0, 0, nullptr, 0, 0, 0, 0, 1, nullptr, 0, 0, nullptr, 0,
    kDashNds, kSetNds, kControllerPanels, nullptr, 0, kNdsPatterns, count(kNdsPatterns),
    "Nintendo DS ROM (.nds .srl)", nullptr, 1, "brand_nds.tga", nullptr};

// Has no file patterns: null with a count of 0, which launcher_try_pick_file treats as no filter.
// The theme and filter label are null too, so readers of a profile must allow for missing texts.
const LauncherSystemProfile kSystemProfile_smsgg = {
    "smsgg", "MASTER SYSTEM", nullptr, "ROM", kSnesButtons, count(kSnesButtons), "pad.tga",
    nullptr, nullptr, 2, 0, nullptr, 0, 0, nullptr, 0, 0, 0, 0, 1, nullptr, 0, 0, nullptr,
    0x7FF, kDashGameController, kSetVideoAudioHotkeys, kControllerPanels, nullptr, 0, nullptr,
    0, nullptr, nullptr, 0, nullptr, nullptr};

// Equal to the Master System profile above except for id and title.
const LauncherSystemProfile kSystemProfile_vb = {
    "vb", "VIRTUAL BOY", nullptr, "ROM", kSnesButtons, count(kSnesButtons), "pad.tga", nullptr,
    nullptr, 2, 0, nullptr, 0, 0, nullptr, 0, 0, 0, 0, 1, nullptr, 0, 0, nullptr, 0x7FF,
    kDashGameController, kSetVideoAudioHotkeys, kControllerPanels, nullptr, 0, nullptr, 0,
    nullptr, nullptr, 0, nullptr, nullptr};

// A null never equals anything, not even another null. The loop stops at the end of the shorter
// text, and the last comparison then holds only if both ended: "GB" against "GBA" compares the
// terminator with "A" and gives 0.
extern "C" int qzv_streq_ci(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (fold(*a) != fold(*b)) return 0;
  }
  return *a == *b ? 1 : 0;
}

// Never returns null, and the result points to a constant that the caller must not free. An
// unknown title is not reported; it quietly leads to the guess by flags.
const LauncherSystemProfile* launcher_choose_profile(const TarselLauncherCHostConfig* host) {
  if (host == nullptr) return &kSystemProfileSnes;
  struct TitleRow {
    const char* title;
    const LauncherSystemProfile* profile;
  };
  // Titles are compared whole, so "NINTENDO" does not catch "NINTENDO 64" and the order of rows
  // does not matter. Several titles may lead to one profile, as the Famicom rows do for the NES.
  static constexpr TitleRow kTitles[] = {
      {"GENESIS", &kSystemProfileGenesis},
      {"SEGA GENESIS", &kSystemProfileGenesis},
      {"GAME BOY ADVANCE", &kSystemProfileGba},
      {"NINTENDO 64", &kSystemProfileN64},
      {"PLAYSTATION", &kSystemProfilePsx},
      {"SUPER NINTENDO", &kSystemProfileSnes},
      {"NINTENDO ENTERTAINMENT SYSTEM", &kSystemProfileNes},
      {"NINTENDO", &kSystemProfileNes},
      {"FAMICOM", &kSystemProfileNes},
      {"FAMICOM DISK SYSTEM", &kSystemProfileNes},
      {"GAME BOY COLOR", &kSystemProfileGbc},
      {"GAME BOY", &kSystemProfileGb},
      {"NINTENDO DS", &kSystemProfileNds},
      {"MASTER SYSTEM", &kSystemProfile_smsgg},
      {"VIRTUAL BOY", &kSystemProfile_vb},
  };
  if (host->console_title != nullptr && host->console_title[0] != '\0') {
    for (const TitleRow& row : kTitles) {
      if (qzv_streq_ci(host->console_title, row.title)) return row.profile;
    }
  }
  // A single flag is enough: a host with an unlisted title and bios_required set gets the
  // PlayStation profile, and one with none of the five gets the SNES profile.
  const bool disc_like = host->pad_modes_offered || host->window_size_offered ||
                         host->renderer_offered || host->supersampling_offered ||
                         host->bios_required;
  return disc_like ? &kSystemProfilePsx : &kSystemProfileSnes;
}
