// The disc verdict block (see launcher_verdict_block.h). The verdict is the
// disc identity's state (1 verified, 2 verified with warnings, 3 failed,
// anything else not recognized); the identity's header flag is the image
// header check. While netplay is on, the checklist also shows the disc's
// tracks as the host judged them for a match.
#include "ui/launcher_verdict_block.h"

#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/model/launcher_automation.h"
#include "core/model/launcher_game_file.h"
#include "ui/imgui_compat.h"
#include "ui/launcher_art.h"
#include "ui/launcher_panels.h"

namespace {

constexpr const char* kDash = "\xE2\x80\x94";  // "—"
constexpr LauncherColor kFailed = {0.945f, 0.322f, 0.322f, 1.0f};

struct VerdictLine {
  const char* text;
  LauncherColor colour;
  const LauncherTexture* icon;
};

VerdictLine verdict_line(bool selected, int verdict, const LauncherTheme& t) {
  if (!selected) return {"No disc selected", t.text_dim, &g_verdict_none};
  switch (verdict) {
    case 1: return {"Disc verified", t.ok, &g_verdict_ok};
    case 2: return {"Disc verified (warnings)", t.warn, &g_verdict_warn};
    case 3: return {"Disc verification failed", kFailed, &g_verdict_bad};
    default: return {"Disc not recognized", t.warn, &g_verdict_none};
  }
}

// The subchannel file's state: 0 when the host takes none, else 2 when a
// ".sbi" of the disc's name lies beside it and 1 when it does not.
int sbi_state(const LauncherModel* m) {
  if (m->rom_sidecar_name == nullptr || !m->rom_selected) return 0;
  std::filesystem::path sbi(m->rom_path);
  sbi.replace_extension(".sbi");
  std::error_code ec;
  return std::filesystem::is_regular_file(sbi, ec) ? 2 : 1;
}

void draw_line(const LauncherModel* m, float width, const LauncherTheme& t) {
  const bool selected = m->rom_selected != 0;
  const VerdictLine v = verdict_line(selected, m->disc_identity.state, t);
  const char* text = launcher_i18n_text(v.text);
  const float d = 1.35f * ImGui::GetTextLineHeight();
  const bool has_icon = v.icon->name != 0 && v.icon->height > 0;
  const float icon_w =
      has_icon ? d * static_cast<float>(v.icon->width) / static_cast<float>(v.icon->height) : d;
  const float used = ImGui::CalcTextSize(text).x + 6.0f + icon_w;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (width - used) * 0.5f));
  if (has_icon)
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(v.icon->name)),
                 ImVec2(icon_w, d));
  else if (selected)
    state_mark(m->disc_identity.state == 1, t);
  else
    ImGui::Dummy(ImVec2(icon_w, d));
  ImGui::SameLine(0.0f, 6.0f);
  text_coloured(text, v.colour);
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
}

void draw_disc_selection(LauncherModel* m, float width, const LauncherTheme& t) {
  const int count = launcher_model_disc_count(m);
  if (count <= 1) return;
  text_coloured(launcher_i18n_text("Disc Selection"), t.text_dim);
  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  const int selected = launcher_model_disc_selected(m);
  const char* preview =
      selected >= 0 && selected < count ? launcher_model_disc_label(m, selected) : "";
  ImGui::SetNextItemWidth(width);
  if (ImGui::BeginCombo("##disc_selection", preview)) {
    for (int i = 0; i < count; ++i) {
      ImGui::PushID(i);
      const bool mine = i == selected;
      if (ImGui::Selectable(launcher_model_disc_label(m, i), mine))
        launcher_model_select_disc(m, i);
      if (mine) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::Dummy(ImVec2(0.0f, 10.0f));
}

bool has_track_warning(const LauncherModel* m) {
  return m->disc_track_warning[0] != '\0';
}

// The "Tracks" row while netplay is on: the track count, or a dash when
// only a warning is known; no row when neither is.
void draw_tracks_row(const LauncherModel* m, const LauncherTheme& t) {
  char count[16];
  if (m->disc_track_count > 0)
    std::snprintf(count, sizeof count, "%d", static_cast<int>(m->disc_track_count));
  else if (has_track_warning(m))
    launcher_copy_text(count, sizeof count, kDash);
  else
    return;
  kv_row("Tracks", count, t, true, m->disc_tracks_ok != 0);
}

void draw_checklist(const LauncherModel* m, float width, const LauncherTheme& t) {
  const float key_w =
      std::max(96.0f, ImGui::CalcTextSize(launcher_i18n_text("ISO header")).x + 18.0f);
  if (!ImGui::BeginTable("verdict_checklist", 3, ImGuiTableFlags_SizingStretchProp,
                         ImVec2(width, 0.0f)))
    return;
  ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, key_w);
  ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28.0f);
  const TarselLauncherCDiscIdentity& id = m->disc_identity;
  if (!m->rom_selected) {
    for (const char* key : {"Serial", "Region", "ISO header", "SBI File"})
      kv_row(key, kDash, t, false, false);
  } else {
    // The identity's texts come from the disc: drawn as text, cut to their
    // buffers.
    char serial[sizeof id.identity + 1];
    char region[sizeof id.region + 1];
    std::snprintf(serial, sizeof serial, "%.*s", static_cast<int>(sizeof id.identity), id.identity);
    std::snprintf(region, sizeof region, "%.*s", static_cast<int>(sizeof id.region), id.region);
    kv_row("Serial", serial[0] != '\0' ? serial : kDash, t, true, serial[0] != '\0');
    kv_row("Region", region[0] != '\0' ? region : kDash, t, true, region[0] != '\0');
    kv_row("ISO header", launcher_i18n_text(id.valid != 0 ? "OK" : "Mismatch"), t, true,
           id.valid != 0);
    const int sbi = sbi_state(m);
    const char* sbi_text = sbi == 2 ? "OK" : sbi == 1 ? "Missing" : "N/A";
    kv_row("SBI File", launcher_i18n_text(sbi_text), t, sbi != 0, sbi == 2);
    if (m->netplay_on) draw_tracks_row(m, t);
  }
  ImGui::EndTable();
}

// What a netplay match needs to know of the disc's tracks, under the
// checklist: why they are not acceptable, wrapped at the card's width.
void draw_track_warning(const LauncherModel* m, float width, const LauncherTheme& t) {
  if (!m->rom_selected || !m->netplay_on || m->disc_tracks_ok || !has_track_warning(m)) return;
  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  // The host's text: drawn as text, cut to its buffer.
  char warning[sizeof m->disc_track_warning + 1];
  std::snprintf(warning, sizeof warning, "%.*s", static_cast<int>(sizeof m->disc_track_warning),
                m->disc_track_warning);
  ImGui::PushStyleColor(ImGuiCol_Text, tarsel_ui::to_vec4(t.warn));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  ImGui::TextUnformatted(warning);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

}  // namespace

void draw_verdict_block(LauncherModel* m, const LauncherTheme* theme, float width) {
  if (m == nullptr) return;
  const LauncherTheme fallback = launcher_theme_by_name(nullptr);
  const LauncherTheme& t = theme != nullptr ? *theme : fallback;
  ImGui::PushID("verdict_block");
  draw_line(m, width, t);
  draw_disc_selection(m, width, t);
  draw_checklist(m, width, t);
  draw_track_warning(m, width, t);
  ImGui::PopID();
}
