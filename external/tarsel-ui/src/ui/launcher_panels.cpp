// Panel registry and the card helpers (see launcher_panels.h).
#include "ui/launcher_panels.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/model/launcher_automation.h"
#include "core/model/launcher_bios.h"
#include "core/model/launcher_extras.h"
#include "ui/imgui_compat.h"
#include "ui/launcher_backdrop.h"
#include "ui/launcher_cards.h"

namespace {

using tarsel_ui::to_u32;
using tarsel_ui::to_vec4;

// The "…" character in UTF-8. It takes three bytes, which the buffer arithmetic of the elide
// functions counts in.
constexpr const char* kEllipsis = "\xE2\x80\xA6";

bool avail_identity(const LauncherModel* m) {
  return m->identity_offered != 0;
}
// A save_panel of 2 shows the card outright, 1 only once the model has a save path, and other
// values hide it.
bool avail_save(const LauncherModel* m) {
  if (m->profile == nullptr) return false;
  return m->profile->save_panel == 2 || (m->profile->save_panel == 1 && m->has_save_path != 0);
}
// One enabled port is enough. With none, panel_tpak_draw would have no card to draw.
bool avail_tpak(const LauncherModel* m) {
  if (m->transfer_pak_offered == 0) return false;
  const int ports = launcher_model_pak_ports(m);
  for (int port = 0; port < ports; ++port)
    if (launcher_model_tpak_enabled(m, port)) return true;
  return false;
}
bool avail_input(const LauncherModel* m) {
  return launcher_model_multitap_available(m) || launcher_model_multitap_analog_available(m) ||
         launcher_model_virtual_stylus_available(m);
}
bool avail_system(const LauncherModel* m) {
  return launcher_model_bios_applies(m) != 0;
}
bool avail_solar(const LauncherModel* m) {
  return m->solar_offered != 0;
}

// Tells whether a byte lies inside a UTF-8 character: those have the top bits 10. In "…" the byte
// E2 starts the character and 80 and A6 continue it. The cast avoids sign extension where char is
// signed.
bool continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

float imgui_measure(const char* text) {
  return ImGui::CalcTextSize(text).x;
}

}  // namespace

// Lookups stop at the row with a null id, so that row must stay last and a new card goes before
// it, with the array size here and in the header raised to match.
const LauncherPanel kPanelRegistry[13] = {
    {"game", 0, 0, nullptr, panel_game_draw},
    {"controller", 0, 1, nullptr, panel_controller_draw},
    {"identity", 0, 1, avail_identity, panel_identity_draw},
    {"save", 0, 2, avail_save, panel_save_draw},
    {"tpak", 0, 1, avail_tpak, panel_tpak_draw},
    {"video", 1, 0, nullptr, panel_video_draw},
    {"audio", 1, 1, nullptr, panel_audio_draw},
    {"input", 1, 1, avail_input, panel_input_draw},
    {"system", 1, 1, avail_system, panel_system_draw},
    {"solar", 1, 1, avail_solar, panel_solar_draw},
    {"hotkeys", 1, 2, nullptr, panel_hotkeys_draw},
    {"controller_config", 2, 2, nullptr, panel_controller_config_draw},
    {nullptr, 0, 0, nullptr, nullptr},
};

const SettingsChoice kScaleChoices[6] = {{1, "1x"}, {2, "2x"}, {3, "3x"},
                                         {4, "4x"}, {5, "5x"}, {6, "6x"}};
const SettingsChoice kFullscreenChoices[3] = {{0, "Off"}, {1, "Borderless"}, {2, "Exclusive"}};
const SettingsChoice kRunAheadChoices[5] = {
    {0, "Off"}, {1, "1 frame"}, {2, "2 frames"}, {3, "3 frames"}, {4, "4 frames"}};

extern "C" const LauncherPanel* launcher_panels_all(void) {
  return kPanelRegistry;
}

extern "C" const LauncherPanel* launcher_panel_find(const char* id) {
  if (id == nullptr) return nullptr;
  for (const LauncherPanel* row = kPanelRegistry; row->id != nullptr; ++row)
    if (std::strcmp(row->id, id) == 0) return row;
  return nullptr;
}

// A row without a test is available even with a null model; a row with one is not, so the tests
// can use the model unchecked.
extern "C" bool launcher_panel_available(const LauncherPanel* row, const LauncherModel* model) {
  if (row == nullptr) return false;
  if (row->available == nullptr) return true;
  return model != nullptr && row->available(model);
}

// Drops characters from the left until the rest fits, so the first fit is the longest. With 10
// pixels a character and a width of 40, "abcdef" fails as "…bcdef" (60) and "…cdef" (50) and ends
// as "…def" (40).
char* elide_left_measured(const char* text, float width, char* out, size_t out_size,
                          TextMeasure measure) {
  if (out == nullptr || out_size == 0) return out;
  const std::string whole = text != nullptr ? text : "";
  // Stays the answer when no part fits, even if the mark alone is wider than the width.
  std::string chosen = kEllipsis;
  if (measure(whole.c_str()) <= width) {
    chosen = whole;
  } else {
    // Starts at 1 because the uncut text has just failed. Each try measures a whole string, so
    // very long texts cost many measurements.
    for (size_t k = 1; k < whole.size(); ++k) {
      if (continuation_byte(whole[k])) continue;
      const std::string candidate = kEllipsis + whole.substr(k);
      if (measure(candidate.c_str()) <= width) {
        chosen = candidate;
        break;
      }
    }
  }
  // A result longer than the buffer keeps its end, cut at a character start.
  size_t from = 0;
  // With 10 bytes and an out_size of 8, from starts at 3, leaving 7 bytes and the terminator. The
  // "…" stands at the front, so it is the first thing lost here.
  if (chosen.size() > out_size - 1) {
    from = chosen.size() - (out_size - 1);
    while (from < chosen.size() && continuation_byte(chosen[from])) ++from;
  }
  const size_t n = chosen.size() - from;
  std::memcpy(out, chosen.data() + from, n);
  out[n] = '\0';
  return out;
}

char* elide_left(const char* text, float width, char* out, size_t out_size) {
  return elide_left_measured(text, width, out, out_size, imgui_measure);
}

// Unlike the left version, this one fits width and buffer together, so the mark survives a short
// buffer as long as it can hold the mark at all.
char* elide_right_measured(const char* text, float width, char* out, size_t out_size,
                           TextMeasure measure) {
  if (out == nullptr || out_size == 0) return out;
  const std::string whole = text != nullptr ? text : "";
  const std::string ellipsis = kEllipsis;
  std::string chosen;
  // Strictly smaller than out_size, which leaves the byte for the terminator.
  if (measure(whole.c_str()) <= width && whole.size() < out_size) {
    chosen = whole;
  } else {
    // The longest start that leaves room for "…" in the buffer, cut only
    // where a character begins.
    const size_t room = out_size - 1 > ellipsis.size() ? out_size - 1 - ellipsis.size() : 0;
    // A buffer under 4 bytes cannot hold the mark and gets an empty string, not a broken
    // character.
    chosen = out_size - 1 >= ellipsis.size() ? ellipsis : std::string();
    // Counts down, so the first fit is the longest. With an out_size of 8 the room is 4: four
    // bytes of text, three of "…" and the terminator fill it exactly.
    for (size_t n = std::min(whole.size(), room); n > 0; --n) {
      if (n < whole.size() && continuation_byte(whole[n])) continue;
      const std::string candidate = whole.substr(0, n) + ellipsis;
      if (measure(candidate.c_str()) <= width) {
        chosen = candidate;
        break;
      }
    }
  }
  std::memcpy(out, chosen.data(), chosen.size());
  out[chosen.size()] = '\0';
  return out;
}

char* elide_right(const char* text, float width, char* out, size_t out_size) {
  return elide_right_measured(text, width, out, out_size, imgui_measure);
}

// Returns a pointer into path, valid as long as path is. Both separators count on each platform,
// so "C:\games/a.gb" gives "a.gb"; a path ending in a separator gives an empty name. The path must
// not be null.
const char* path_file_name(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

void text_coloured(const char* text, const LauncherColor& c) {
  ImGui::PushStyleColor(ImGuiCol_Text, tarsel_ui::to_vec4(c));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

// Draws the caption one character at a time to space the letters out, which a plain ImGui text
// call does not do. The theme comes from g_th, with a default theme while that is null.
void eyebrow_tracked(const char* text) {
  const LauncherTheme fallback = launcher_theme_by_name(nullptr);
  const LauncherTheme& t = g_th != nullptr ? *g_th : fallback;
  const char* caption = launcher_i18n_text(text);
  const float h = ImGui::GetTextLineHeight();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImU32 colour = to_u32(t.eyebrow);
  dl->AddRectFilled(ImVec2(p.x, p.y + 0.12f * h), ImVec2(p.x + 3.0f, p.y + 0.9f * h), colour, 1.5f);
  float x = p.x + 10.0f;
  // Steps over whole UTF-8 characters; handing AddText part of one would draw a wrong glyph.
  for (const char* c = caption; *c != '\0';) {
    const char* next = c + 1;
    while (*next != '\0' && continuation_byte(*next)) ++next;
    dl->AddText(ImVec2(x, p.y), colour, c, next);
    x += ImGui::CalcTextSize(c, next).x + 2.2f;
    c = next;
  }
  // Draw-list calls do not move the layout cursor, so an empty item claims the space the caption
  // covers.
  ImGui::Dummy(ImVec2(x - p.x, h));
}

// The mark is made of two lines scaled by the text height h, so it follows the font size. It takes
// an h by h square in the layout.
void state_mark(bool ok, const LauncherTheme& theme) {
  const float h = ImGui::GetTextLineHeight();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float cy = p.y + 0.5f * h;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (ok) {
    const ImU32 c = to_u32(theme.ok);
    dl->AddLine(ImVec2(p.x + 0.16f * h, cy), ImVec2(p.x + 0.4f * h, cy + 0.26f * h), c, 2.0f);
    dl->AddLine(ImVec2(p.x + 0.4f * h, cy + 0.26f * h), ImVec2(p.x + 0.84f * h, cy - 0.26f * h), c,
                2.0f);
  } else {
    const ImU32 c = to_u32(theme.warn);
    dl->AddLine(ImVec2(p.x + 0.22f * h, cy - 0.24f * h), ImVec2(p.x + 0.78f * h, cy + 0.24f * h), c,
                2.0f);
    dl->AddLine(ImVec2(p.x + 0.78f * h, cy - 0.24f * h), ImVec2(p.x + 0.22f * h, cy + 0.24f * h), c,
                2.0f);
  }
  ImGui::Dummy(ImVec2(h, h));
}

// Must be called inside an open table with at least three columns: key, value, mark. The key is
// translated, the value is shown as given.
void kv_row(const char* key, const char* value, const LauncherTheme& theme, bool show_mark,
            bool ok) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(theme.text_dim));
  ImGui::TextUnformatted(launcher_i18n_text(key));
  ImGui::PopStyleColor();
  ImGui::TableSetColumnIndex(1);
  ImGui::TextUnformatted(value != nullptr ? value : "");
  ImGui::TableSetColumnIndex(2);
  if (show_mark) state_mark(ok, theme);
}

const char* settings_choice_label(const SettingsChoice* table, int count, int current) {
  if (table == nullptr) return "";
  for (int i = 0; i < std::min(count, 6); ++i)
    if (table[i].value == current) return launcher_i18n_text(table[i].label);
  return "";
}

// With 300 pixels left and a control of 150 the cursor moves 150. With only 155 left it still
// moves by space_m, so a long label pushes the control past the edge but is not covered by it.
void settings_row_label(const char* label, const LauncherTheme& theme, float control_width) {
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(theme.text_dim));
  ImGui::TextUnformatted(launcher_i18n_text(label));
  ImGui::PopStyleColor();
  // Puts the cursor right at the label's end, so x below measures where the label stops.
  ImGui::SameLine(0.0f, 0.0f);
  const float x = ImGui::GetCursorScreenPos().x;
  const float avail = tarsel_ui::content_right() - x;
  ImGui::SetCursorScreenPos(
      ImVec2(x + std::max(theme.space_m, avail - control_width), ImGui::GetCursorScreenPos().y));
}

// Holds no choice itself: the new value is returned in the frame of the click only, and the caller
// must store it for the next frame to show it.
int settings_combo_row(const char* label, const LauncherTheme& theme, const char* id,
                       const SettingsChoice* table, int count, int current) {
  settings_row_label(label, theme, 150.0f);
  ImGui::SetNextItemWidth(150.0f);
  int chosen = current;
  if (ImGui::BeginCombo(id, settings_choice_label(table, count, current))) {
    for (int i = 0; i < count; ++i) {
      const bool selected = table[i].value == current;
      // Keeps entries apart when two labels translate to the same text.
      ImGui::PushID(i);
      if (ImGui::Selectable(launcher_i18n_text(table[i].label), selected)) chosen = table[i].value;
      if (selected) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  return chosen;
}
