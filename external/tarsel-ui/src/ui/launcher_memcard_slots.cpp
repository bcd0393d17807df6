// Memory-card slots (see launcher_memcard_slots.h).
#include "ui/launcher_memcard_slots.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "core/model/launcher_automation.h"
#include "core/model/launcher_extras.h"
#include "ui/imgui_compat.h"
#include "ui/launcher_art.h"
#include "ui/launcher_panels.h"
#include "ui/launcher_picker.h"
#include "ui/launcher_views.h"

namespace {

constexpr int kBlocks = 15;
// The preferred width of a slot; draw_memcard_slots goes below it only when the available space is
// narrower.
constexpr float kSlotWidth = 300.0f;
constexpr const char* kCardPatterns[] = {"*.mcd", "*.mcr", "*.mc"};

// A null profile gives two slots, and so does any count other than 1, so slot indices stay within
// 0 and 1.
int slot_count(const LauncherModel* m) {
  const int n = m->profile != nullptr ? m->profile->memcard_slots : 2;
  return n == 1 ? 1 : 2;
}

// n columns need n widths and n - 1 gaps, hence the gap added to the available space. With width
// 300 and gap 10, 610 gives 620 / 310 = 2 columns and 609 gives 1. The lower bound of 1 also keeps
// the caller's modulo from dividing by zero.
int columns_for(float avail, float gap, float width, int slots) {
  return std::clamp(static_cast<int>(std::floor((avail + gap) / (gap + width))), 1, slots);
}

// `b` is the height, and the width follows the texture's proportions. Without a usable texture a
// blank item of similar size is submitted, because draw_slot measures the last item to place the
// text beside it.
void draw_card_picture(float b) {
  const LauncherTexture& tex = g_memcard;
  if (tex.name == 0 || tex.width <= 0 || tex.height <= 0) {
    ImGui::Dummy(ImVec2(b * 0.902439f, b));
    return;
  }
  ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(tex.name)),
               ImVec2(b * static_cast<float>(tex.width) / static_cast<float>(tex.height), b));
}

// Fifteen squares, one per block, filled while the block is used; bits
// above the fifteenth are no blocks.
void draw_block_strip(uint16_t used, float content_w, const LauncherTheme& t) {
  // The 56 is the 14 gaps of 4 between the 15 squares. A content width of 266 gives squares of 14;
  // from 326 upwards they stay at 18.
  const float s = std::min(18.0f, (content_w - 56.0f) / static_cast<float>(kBlocks));
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float alpha = ImGui::GetStyle().Alpha;
  // Shapes added straight to the draw list ignore the style's alpha, so it is multiplied in here.
  // Without this the dimming that draw_slot pushes for a disabled card would not show.
  auto faded = [alpha](const LauncherColor& c) {
    ImVec4 v = tarsel_ui::to_vec4(c);
    v.w *= alpha;
    return ImGui::ColorConvertFloat4ToU32(v);
  };
  for (int k = 0; k < kBlocks; ++k) {
    const ImVec2 a(origin.x + static_cast<float>(k) * (s + 4.0f), origin.y);
    const ImVec2 b(a.x + s, a.y + s);
    const bool in_use = ((used >> k) & 1u) != 0;
    dl->AddRectFilled(a, b, faded(in_use ? t.accent : t.control), 3.0f);
    dl->AddRect(a, b, faded(t.border), 3.0f);
  }
  // Drawing to the list does not move the layout cursor, so this reserves the strip's space for
  // what follows.
  ImGui::Dummy(ImVec2(static_cast<float>(kBlocks) * s + 56.0f, std::max(s, 0.0f)));
}

void draw_slot_buttons(LauncherModel* m, int i, float content_w, const LauncherTheme& t) {
  const float half = (content_w - t.space_s) * 0.5f;
  // The callback holds the model pointer and a copy of the slot index, so the model must outlive
  // the pick. A null path leaves the slot as it was.
  if (ImGui::Button(launcher_i18n_text("Browse"), ImVec2(half, 32.0f)))
    ui_pick_file(m, "Select memory card image", {kCardPatterns[0], kCardPatterns[1], kCardPatterns[2]},
                 "PS1 memory card (.mcd .mcr .mc)", [m, i](const char* path) {
                   if (path != nullptr) launcher_model_set_memcard_path(m, i, path);
                 });
  ImGui::SameLine(0.0f, t.space_s);
  if (ImGui::Button(launcher_i18n_text("New"), ImVec2(half, 32.0f))) {
    PickRequest request;
    request.kind = kPickSave;
    request.title = "Create new memory card";
    request.patterns = {kCardPatterns[0], kCardPatterns[1], kCardPatterns[2]};
    request.filter_label = "PS1 memory card (.mcd)";
    request.on_pick = [m, i](const char* path) {
      if (path != nullptr) launcher_model_new_memcard(m, i, path);
    };
    ui_pick(m, std::move(request));
  }
}

void draw_slot(LauncherModel* m, int i, float width, bool fill, const LauncherTheme& t) {
  char outer[16];
  char inner[16];
  std::snprintf(outer, sizeof outer, "mcc%d", i);
  std::snprintf(inner, sizeof inner, "mcp%d", i);
  // The outer region is a plain group: a card region's height follows its
  // content, and in fill mode the gap above the buttons stretches instead.
  ImGui::PushID(outer);
  // The group makes the whole slot one item, which lets the caller put the next slot beside it
  // with SameLine.
  ImGui::BeginGroup();
  ImGui::PushID(i);
  tarsel_ui::begin_auto_child(inner, width, true);
  const float content_w = tarsel_ui::content_right() - ImGui::GetCursorScreenPos().x;
  const float avail_h = ImGui::GetContentRegionAvail().y;
  // In fill mode the picture grows with the slot but keeps 110 of the height for the rest, within
  // 92 to 200. A content width of 270 allows about 149.6; an available height of 220 cuts that to
  // 110.
  const float b =
      fill ? std::clamp(std::min(0.5f * content_w * 1.1081081f, avail_h - 110.0f), 92.0f, 200.0f)
           : 108.0f;
  const ImVec2 top = ImGui::GetCursorPos();
  draw_card_picture(b);
  const float art_w = ImGui::GetItemRectSize().x;
  const bool enabled = m->settings.memcard_enabled[i] != 0;

  ImGui::SetCursorPos(ImVec2(top.x + art_w + 14.0f, top.y));
  // The checkbox edits a copy, and the model changes only through the toggle. `enabled` was read
  // earlier, so the rest of this frame still draws the old state.
  bool checked = enabled;
  if (ImGui::Checkbox(launcher_i18n_text("Enabled"), &checked)) launcher_model_toggle_memcard(m, i);
  ImGui::SetCursorPos(ImVec2(top.x + art_w + 14.0f, top.y + ImGui::GetFrameHeight() + 10.0f));
  const char* path = m->settings.memcard_path[i];
  char name[64];
  // The name is filled only for an empty path, and the line that prints it repeats the same test.
  // The label counts from one: slot 0 reads "Memory Card 1".
  if (path[0] == '\0')
    std::snprintf(name, sizeof name, "%s %d", launcher_i18n_text("Memory Card"), i + 1);
  text_coloured(path[0] != '\0' ? path_file_name(path) : name, enabled ? t.accent : t.text_dim);
  ImGui::SetCursorPosX(top.x + art_w + 14.0f);
  // ImGui has already added the item spacing after the name, so it is taken off again to leave a
  // gap of exactly 6.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 6.0f - ImGui::GetStyle().ItemSpacing.y);
  const uint16_t used = launcher_model_memcard_blocks_used(m, i);
  int used_count = 0;
  // Stops at the fifteenth bit like the strip does, so the text and the squares agree: 0x8003
  // counts as 2.
  for (int k = 0; k < kBlocks; ++k) used_count += (used >> k) & 1;
  char blocks[24];
  std::snprintf(blocks, sizeof blocks, "%d / 15", used_count);
  text_coloured(blocks, t.text_dim);

  // Placed from the saved top corner and the picture height, so the text column's height does not
  // shift the strip.
  ImGui::SetCursorPos(ImVec2(top.x, top.y + b + 14.0f));
  // Multiplies the current alpha so that any outer fading still counts. It is popped before the
  // buttons, which stay at full strength on a disabled card.
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (enabled ? 1.0f : 0.4f));
  draw_block_strip(used, content_w, t);
  ImGui::PopStyleVar();
  // In fill mode this takes the height left over less the 32 of the buttons, pushing them to the
  // bottom: 200 left gives a gap of 168. It never drops below 16.
  ImGui::Dummy(
      ImVec2(0.0f, fill ? std::max(16.0f, ImGui::GetContentRegionAvail().y - 32.0f) : 16.0f));
  draw_slot_buttons(m, i, content_w, t);
  tarsel_ui::end_auto_child();
  ImGui::PopID();
  ImGui::EndGroup();
  ImGui::PopID();
}

}  // namespace

void draw_memcard_slots(LauncherModel* m, const LauncherTheme& t) {
  const int slots = slot_count(m);
  // Filling needs both the request flag and more than 180 of height; otherwise the slots use their
  // fixed layout.
  const bool fill = g_save_fill_h && ImGui::GetContentRegionAvail().y > 180.0f;
  const float gap = t.space_s;
  const float avail = ImGui::GetContentRegionAvail().x;
  float width = kSlotWidth;
  if (avail < kSlotWidth && columns_for(avail, gap, kSlotWidth, slots) == 1) width = avail;
  // Counted again with the final width, which may have shrunk to the available space.
  const int columns = columns_for(avail, gap, width, slots);
  for (int i = 0; i < slots; ++i) {
    // With two columns the second slot goes beside the first; with one column it starts a new row
    // after a gap.
    if (i % columns != 0)
      ImGui::SameLine(0.0f, gap);
    else if (i > 0)
      ImGui::Dummy(ImVec2(0.0f, gap));
    draw_slot(m, i, width, fill, t);
  }
  // The request lasts for one draw, so it has to be set again before each call that should fill
  // the height.
  g_save_fill_h = false;
}
