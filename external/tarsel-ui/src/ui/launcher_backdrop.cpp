// Backdrop and call-to-action button (see launcher_backdrop.h).
#include "ui/launcher_backdrop.h"

#include <imgui_internal.h>

#include "ui/imgui_compat.h"

// Paints the backdrop and the button straight into ImGui draw lists, layer over layer, so the
// order of the calls decides what covers what. The backdrop converts theme colours as they are,
// while the button passes them through the current style alpha and so fades as a whole when
// disabled. Both need an ImGui frame in progress.
const LauncherTheme* g_th = nullptr;

namespace {

using tarsel_ui::to_u32;

// The pointer is borrowed, so its theme must outlive every draw; while it is null, a fallback
// built on the first call stands in.
const LauncherTheme& running_theme() {
  static const LauncherTheme fallback = launcher_theme_by_name(nullptr);
  return g_th != nullptr ? *g_th : fallback;
}

// Corner colours run clockwise from the top left, hence each colour twice in a row.
void vertical_gradient(ImDrawList* dl, ImVec2 a, ImVec2 b, ImU32 top, ImU32 bottom) {
  dl->AddRectFilledMultiColor(a, b, top, top, bottom, bottom);
}

// A theme colour with the style's alpha applied (dimmed inside a disabled
// block).
ImU32 styled(const LauncherColor& c, float alpha_factor = 1.0f) {
  return ImGui::GetColorU32(tarsel_ui::to_vec4(c, alpha_factor));
}

}  // namespace

void draw_crt_background(ImVec2 pos, ImVec2 size) {
  const LauncherTheme& t = running_theme();
  ImDrawList* dl = ImGui::GetBackgroundDrawList();
  const float h = 0.42f * size.y;
  const ImVec2 end(pos.x + size.x, pos.y + size.y);
  vertical_gradient(dl, pos, ImVec2(end.x, pos.y + h), to_u32(t.background),
                    to_u32(t.background_mid));
  vertical_gradient(dl, ImVec2(pos.x, pos.y + h), end, to_u32(t.background_mid),
                    to_u32(t.background));
  // Drawn after the gradients to blend over them; it fades out within 90 units at any window
  // height.
  vertical_gradient(dl, pos, ImVec2(end.x, pos.y + 90.0f), to_u32(t.accent, 0.1f),
                    to_u32(t.accent, 0.0f));
  if (t.scanlines == 0) return;
  ImDrawList* fg = ImGui::GetForegroundDrawList();
  // One line per 3 units: a height of 720 gives 240 lines.
  for (float y = pos.y; y < end.y; y += 3.0f)
    fg->AddLine(ImVec2(pos.x, y), ImVec2(end.x, y), to_u32(t.shadow), 1.0f);
}

bool neon_cta(const char* id, const char* label, ImVec2 size, bool enabled, bool play_glyph) {
  const LauncherTheme& t = running_theme();
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  const ImVec2 p1(p0.x + size.x, p0.y + size.y);
  const float r = t.radius_frame;
  // Must precede the button and the drawing: it blocks the press and lowers the alpha that
  // styled() reads.
  if (!enabled) ImGui::BeginDisabled(true);
  const bool pressed = ImGui::InvisibleButton(id, size);
  const bool hovered = enabled && ImGui::IsItemHovered();
  const bool focused = ImGui::IsItemFocused();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The glow: six rings from the outside in, each a little stronger.
  const float g = hovered ? 0.16f : 0.10f;
  for (int i = 0; i < 6; ++i) {
    // The spread shrinks from 12 to 2 while alpha climbs from g/6 to g; the filled shapes overlap,
    // so the glow builds up towards the edge.
    const float d = 12.0f - 2.0f * static_cast<float>(i);
    const float alpha = g * static_cast<float>(i + 1) / 6.0f;
    dl->AddRectFilled(ImVec2(p0.x - d, p0.y - d), ImVec2(p1.x + d, p1.y + d),
                      styled(t.accent, alpha), r + d);
  }
  dl->AddRectFilled(p0, p1, styled(t.accent_dim), r);
  dl->PushClipRect(p0, p1, true);
  dl->AddRectFilledMultiColor(p0, p1, styled(t.accent), styled(t.accent), styled(t.accent_dim),
                              styled(t.accent_dim));
  dl->PopClipRect();
  dl->AddRect(p0, p1, styled(t.accent, hovered ? 0.9f : 0.5f), r, 0, 1.0f);
  if (focused)
    dl->AddRect(ImVec2(p0.x - 2, p0.y - 2), ImVec2(p1.x + 2, p1.y + 2), styled(t.info), r + 2, 0,
                t.focus_width);
  const ImVec2 text = ImGui::CalcTextSize(label, nullptr, true);
  // The glyph takes 11 units plus a gap of 10. With a width of 200 and text of 59, content is 80
  // and starts 60 in, the text 81 in.
  const float content = play_glyph ? text.x + 21.0f : text.x;
  const float lx = p0.x + (size.x - content) * 0.5f;
  const float cy = p0.y + size.y * 0.5f;
  const ImU32 label_colour = styled(t.accent_text);
  if (play_glyph) {
    dl->AddTriangleFilled(ImVec2(lx, cy - 6.05f), ImVec2(lx, cy + 6.05f), ImVec2(lx + 11.0f, cy),
                          label_colour);
    dl->AddText(ImVec2(lx + 21.0f, cy - text.y * 0.5f), label_colour, label,
                ImGui::FindRenderedTextEnd(label));
  } else {
    dl->AddText(ImVec2(lx, cy - text.y * 0.5f), label_colour, label,
                ImGui::FindRenderedTextEnd(label));
  }
  if (!enabled) ImGui::EndDisabled();
  return pressed && enabled;
}
