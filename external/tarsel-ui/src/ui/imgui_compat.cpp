// The Dear ImGui additions of imgui_compat.h.
#include "ui/imgui_compat.h"

#include <imgui_internal.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace tarsel_ui {
namespace {

// Supplies a few widgets on top of Dear ImGui: auto-height cards, a sweeping progress bar, a
// delayed hover test and a text link. A card is drawn in two halves: begin_auto_child splits the
// window's draw list and records the card's start and width, and end_auto_child paints the frame
// behind the content once the group has a height. Open cards and pushed column widths sit in two
// file-wide stacks, so begin and end, or push and pop, must pair up within the same window.
constexpr float kTooltipDelaySeconds = 0.40f;

struct AutoChild {
  ImVec2 start;
  float width;
  bool border;
};
std::vector<AutoChild> s_auto_children;
std::vector<float> s_column_widths;

}  // namespace

void push_column_width(float width) {
  s_column_widths.push_back(width);
}

void pop_column_width() {
  if (!s_column_widths.empty()) s_column_widths.pop_back();
}

void begin_auto_child(const char* id, float width, bool border) {
  float w = width;
  // A pushed width of zero or less also falls through to the available width.
  if (w <= 0.0f && !s_column_widths.empty()) w = s_column_widths.back();
  if (w <= 0.0f) w = ImGui::GetContentRegionAvail().x;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->ChannelsSplit(2);
  // Content goes to channel 1 so that channel 0 stays free for the frame, which is painted later
  // yet must lie underneath.
  dl->ChannelsSetCurrent(1);
  s_auto_children.push_back({ImGui::GetCursorScreenPos(), w, border});
  ImGui::PushID(id);
  ImGui::BeginGroup();
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::Dummy(ImVec2(w, 0.0f));
  // The zero-height Dummy fixes the group's width but also moves the cursor down by one item
  // spacing. With spacing 4 and padding 8, taking off 4 and adding 8 puts the content exactly 8
  // below the top.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() - style.ItemSpacing.y + style.WindowPadding.y);
  ImGui::Indent(style.WindowPadding.x);
  ImGui::PushItemWidth(w - 2.0f * style.WindowPadding.x);
}

void end_auto_child() {
  if (s_auto_children.empty()) return;
  // Copied, because pop_back would leave a reference dangling.
  const AutoChild c = s_auto_children.back();
  s_auto_children.pop_back();
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::PopItemWidth();
  ImGui::Unindent(style.WindowPadding.x);
  // The last item already left one spacing below itself, so only the rest of the padding is added.
  ImGui::Dummy(ImVec2(0.0f, style.WindowPadding.y - style.ItemSpacing.y));
  ImGui::EndGroup();
  ImGui::PopID();
  // Only the height comes from the group; wider content does not widen the frame.
  const ImVec2 end(c.start.x + c.width, ImGui::GetItemRectMax().y);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->ChannelsSetCurrent(0);
  dl->AddRectFilled(c.start, end, ImGui::GetColorU32(ImGuiCol_ChildBg), style.ChildRounding);
  if (c.border)
    dl->AddRect(c.start, end, ImGui::GetColorU32(ImGuiCol_Border), style.ChildRounding, 0,
                style.ChildBorderSize);
  dl->ChannelsMerge();
}

float content_right() {
  if (s_auto_children.empty())
    return ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  const AutoChild& c = s_auto_children.back();
  return c.start.x + c.width - ImGui::GetStyle().WindowPadding.x;
}

void progress_indeterminate(float time_seconds, const ImVec2& size) {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 sz(size.x < 0.0f ? avail.x : size.x, size.y);
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  ImGui::Dummy(sz);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float rounding = ImGui::GetStyle().FrameRounding;
  dl->AddRectFilled(p0, ImVec2(p0.x + sz.x, p0.y + sz.y), ImGui::GetColorU32(ImGuiCol_FrameBg),
                    rounding);
  // A bar a fifth of the width, moving over the track and back each two seconds.
  const float phase = std::fabs(std::fmod(time_seconds * 0.5f, 2.0f) - 1.0f);
  const float bar = sz.x * 0.2f;
  // On a track 200 wide the bar is 40 wide and travels 160. Phase is 1 at 0 seconds (right end), 0
  // at 2 seconds (left end) and 1 again at 4.
  const float x = p0.x + (sz.x - bar) * phase;
  dl->AddRectFilled(ImVec2(x, p0.y), ImVec2(x + bar, p0.y + sz.y),
                    ImGui::GetColorU32(ImGuiCol_PlotHistogram), rounding);
}

bool item_hovered_delayed(ImGuiHoveredFlags flags) {
  if (!ImGui::IsItemHovered(flags)) return false;
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  // Passing AllowWhenDisabled skips the wait altogether.
  return g.HoveredIdTimer >= kTooltipDelaySeconds ||
         g.HoveredIdNotActiveTimer >= kTooltipDelaySeconds ||
         (flags & ImGuiHoveredFlags_AllowWhenDisabled) != 0;
}

bool text_link(const char* label) {
  const char* end = label + std::strlen(label);
  const ImVec2 size = ImGui::CalcTextSize(label, end);
  // InvisibleButton asserts on a zero size, so an empty label leaves here.
  if (size.x <= 0.0f) return false;
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // Every link's button is named "##link"; the label pushed as an ID tells them apart, so equal
  // labels in one ID scope collide.
  ImGui::PushID(label);
  const bool clicked = ImGui::InvisibleButton("##link", size);
  ImGui::PopID();
  const bool hovered = ImGui::IsItemHovered();
  const ImU32 colour = ImGui::GetColorU32(hovered ? ImGuiCol_ButtonHovered : ImGuiCol_ButtonActive);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddText(pos, colour, label, end);
  if (hovered) {
    const float y = pos.y + size.y - 1.0f;
    dl->AddLine(ImVec2(pos.x, y), ImVec2(pos.x + size.x, y), colour, 1.0f);
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  }
  return clicked;
}

}  // namespace tarsel_ui
