// The chat panel of the server chat and the room chat (see np_pages.h): a
// scrolling log, a single-line input that shows emoji as they are typed,
// and Send.
#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "core/model/launcher_automation.h"
#include "ui/imgui_compat.h"
#include "ui/np_emoji_text.h"
#include "ui/np_pages.h"

namespace {

// Size in bytes of the input buffer behind `edit`. The panel's caller must supply at least this
// much, and np_chat_send's trimmed copy relies on the text and its terminator fitting into the
// same size.
constexpr int kEditSize = 256;

void draw_line(LauncherModel* m, const LauncherTheme& t, const TarselLauncherCNetplayChatLine& l) {
  char text[640];
  emoji_display(l.text, text, sizeof text);
  // A system line has no sender to show, so it gets neither a name nor a player menu.
  if (l.is_system != 0) {
    np_text_wrapped_colored(t.text_dim, text, 0.0f);
    return;
  }
  char name[128];
  emoji_display(l.sender[0] != '\0' ? l.sender : "?", name, sizeof name);
  np_text_colored(l.is_self != 0 ? t.ok : t.accent, name);
  // The menu attaches to the item drawn last, so this call has to stay directly after the name. It
  // receives the raw sender name, not the display form.
  if (l.is_self == 0) np_player_menu(m, t, l.sender_account_id, l.sender, l.message_id);
  ImGui::SameLine(0.0f, 6.0f);
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
}

}  // namespace

// Returns true only after `io.send` answers 0, and only then empties `edit`; a failed send keeps
// the text for another try. Outer spaces are cut, so "  hi " is sent as "hi", and a text of spaces
// alone returns false without a status.
bool np_chat_send(LauncherModel* m, const ChatPanelIo& io, char* edit, const char* failure_text) {
  if (edit == nullptr || io.send == nullptr) return false;
  const char* start = edit;
  while (*start == ' ') ++start;
  size_t length = std::strlen(start);
  while (length > 0 && start[length - 1] == ' ') --length;
  if (length == 0) return false;
  char trimmed[kEditSize];
  std::memcpy(trimmed, start, length);
  trimmed[length] = '\0';
  char restored[1024];
  emoji_restore(trimmed, restored);
  if (io.send(io.context, restored) != 0) {
    if (m != nullptr)
      launcher_copy_text(m->np.netplay_status, sizeof m->np.netplay_status, failure_text);
    return false;
  }
  edit[0] = '\0';
  return true;
}

void draw_chat_panel(LauncherModel* m, const LauncherTheme& t, const ChatPanelIo& io,
                     const char* id, const char* title, const char* empty_text, const char* hint,
                     const char* failure_text, char* edit, int32_t* last_serial, uint8_t* focus) {
  ImGui::PushID(id);
  np_text_colored(t.eyebrow, title);
  ImGui::Spacing();
  const int count = io.count != nullptr ? io.count(io.context) : 0;
  const float log_h =
      std::max(ImGui::GetContentRegionAvail().y - (ImGui::GetFrameHeight() + 10.0f), 80.0f);
  int serial = *last_serial;
  if (ImGui::BeginChild("##chat_log", ImVec2(0.0f, log_h), true)) {
    if (count < 1) np_text_wrapped_colored(t.text_dim, empty_text, 0.0f);
    for (int i = 0; i < count && io.get != nullptr; ++i) {
      TarselLauncherCNetplayChatLine line{};
      if (io.get(io.context, i, &line) == 0) continue;
      line.sender[sizeof line.sender - 1] = '\0';
      line.text[sizeof line.text - 1] = '\0';
      line.sender_account_id[sizeof line.sender_account_id - 1] = '\0';
      line.message_id[sizeof line.message_id - 1] = '\0';
      // Taken before the filter below, so a hidden line also counts as seen and does not trigger
      // the scroll again on the next frame.
      serial = line.serial;
      if (!np_chat_line_shown(line)) continue;
      // Every line's menu uses the same "##player_menu" id, so the row index is what keeps them
      // apart.
      ImGui::PushID(i);
      draw_line(m, t, line);
      ImGui::PopID();
    }
    // Scrolls only when the last serial changed, which leaves a reader who scrolled up undisturbed
    // between messages.
    if (serial != *last_serial) {
      ImGui::SetScrollHereY(1.0f);
      *last_serial = serial;
    }
  }
  ImGui::EndChild();
  const float input_w = ImGui::GetContentRegionAvail().x - 72.0f - 8.0f;
  if (*focus) {
    ImGui::SetKeyboardFocusHere();
    *focus = 0;
  }
  ImGui::SetNextItemWidth(input_w);
  const bool entered = ImGui::InputTextWithHint("##chat_edit", hint, edit, kEditSize,
                                                ImGuiInputTextFlags_EnterReturnsTrue |
                                                    ImGuiInputTextFlags_CallbackEdit |
                                                    ImGuiInputTextFlags_CallbackAlways,
                                                emoji_input_callback);
  // Enter ends the editing of the field, so focus is requested for the next frame and the player
  // can go on typing.
  if (entered) *focus = 1;
  ImGui::SameLine(0.0f, 8.0f);
  const bool pressed = ImGui::Button(launcher_i18n_text("Send"), ImVec2(72.0f, 0.0f));
  if (entered || pressed) np_chat_send(m, io, edit, failure_text);
  ImGui::PopID();
}
