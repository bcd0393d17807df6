// The modal confirmations (see launcher_dialogs.h).
#include "ui/launcher_dialogs.h"

#include <imgui.h>

#include "core/launcher_automation.h"
#include "core/launcher_bios.h"
#include "core/launcher_capture.h"
#include "core/launcher_game_file.h"
#include "ui/imgui_compat.h"
#include "ui/launcher_picker.h"
#include "ui/launcher_views.h"

namespace {

using tarsel_ui::to_vec4;

const char* tr(const char* text) {
  return launcher_i18n_text(text);
}

bool has_text(const char* text) {
  return text != nullptr && text[0] != '\0';
}

void dim_text(const LauncherTheme& t, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(t.text_dim));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

// Dialog 3: the BIOS in force fails its check at Play.
void draw_bios_play(LauncherModel* m, const LauncherTheme& t) {
  if (!begin_confirmation("BIOS not ready to Play", m->bios_play_prompt != 0)) return;
  const bool available = launcher_model_bios_prepare_available(m) != 0;
  ImGui::PushTextWrapPos(440.0f);
  ImGui::TextUnformatted(
      available ? launcher_model_bios_prepare_note(m)
                : tr("The selected retail BIOS is not compiled into this build. Generate & rebuild "
                     "with it (same disc and toolchain), switch to OpenBIOS to Play without "
                     "rebuilding, or cancel and keep the current selection."));
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  if (has_text(m->settings.bios_path)) {
    dim_text(t, tr("Current selection:"));
    ImGui::TextUnformatted(m->settings.bios_path);
  } else {
    dim_text(t, tr("Current selection: OpenBIOS"));
  }
  if (has_text(m->bios_message)) {
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(t.warn));
    ImGui::TextUnformatted(m->bios_message);
    ImGui::PopStyleColor();
  }
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(0.0f, 12.0f));
  const bool disc_job = m->disc_prepare != nullptr || m->disc_prepare_simple != nullptr;
  const bool can_generate = available || (m->rom_selected && has_text(m->rom_path) && disc_job);
  ImGui::BeginDisabled(!can_generate);
  const char* generate =
      available ? launcher_model_bios_prepare_button(m) : tr("Generate & rebuild\xE2\x80\xA6");
  if (ImGui::Button(generate, ImVec2(200.0f, 32.0f))) launcher_model_bios_play_generate(m);
  ImGui::EndDisabled();
  if (!can_generate && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(
        !disc_job ? tr("Generation is unavailable: the project or SDK was not found. Start the "
                       "game from its launcher program or from its source tree.")
                  : tr("Select a disc image first"));
    ImGui::EndTooltip();
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Use OpenBIOS"), ImVec2(130.0f, 32.0f)))
    launcher_model_bios_play_use_openbios(m);
  ImGui::SameLine();
  if (ImGui::Button(tr("Cancel"), ImVec2(100.0f, 32.0f))) launcher_model_bios_play_cancel(m);
  if (!m->bios_play_prompt) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// Dialog 6: the built-in file browser, when it is not inside the wizard.
void draw_picker(LauncherModel* m, const LauncherTheme& t) {
  if (!g_picker.open || g_picker.embedded) return;
  ImGui::OpenPopup("##builtin_picker_modal");
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(720.0f, 0.0f), ImGuiCond_Always);
  if (!ImGui::BeginPopupModal("##builtin_picker_modal", nullptr,
                              ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove |
                                  ImGuiWindowFlags_NoTitleBar))
    return;
  draw_builtin_rom_picker_contents(m, t, true);
  ImGui::EndPopup();
}

// Dialog 7: turning on "Skip launcher on boot".
void draw_skip_launcher(LauncherModel* m) {
  if (!begin_confirmation("Skip the launcher on boot?", m->skip_confirm_pending != 0)) return;
  // The way back names the key this host's settings file really has.
  const char* text =
      m->settings_file_applies
          ? "The launcher will no longer appear - the game boots straight in. Run with "
            "\"--launcher\" or set \"SkipLauncher = 0\" in config.ini to bring it back."
          : "The launcher will no longer appear - the game boots straight in. Run with "
            "\"--launcher\" or set \"skip_launcher = 0\" in the [Launcher] section of config.ini "
            "to bring it back.";
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420.0f);
  ImGui::TextUnformatted(tr(text));
  ImGui::PopTextWrapPos();
  ImGui::Spacing();
  if (ImGui::Button(tr("Cancel"), ImVec2(120.0f, 0.0f))) {
    launcher_model_skip_cancel(m);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Skip on Boot"), ImVec2(140.0f, 0.0f))) {
    launcher_model_skip_confirm(m);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// Dialog 17: Restore Defaults.
void draw_restore_defaults(LauncherModel* m) {
  if (!begin_confirmation("Restore default settings?", m->restore_defaults_pending != 0)) return;
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420.0f);
  ImGui::TextUnformatted(
      tr("This resets display, audio, controller, and launcher choices. Your "
         "selected ROM, SRAM, and save states are not changed."));
  ImGui::PopTextWrapPos();
  ImGui::Spacing();
  if (ImGui::Button(tr("Cancel"), ImVec2(120.0f, 0.0f))) {
    launcher_model_cancel_restore_defaults(m);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Restore Defaults"), ImVec2(150.0f, 0.0f))) {
    launcher_model_restore_defaults(m);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace

bool begin_confirmation(const char* title, bool flag) {
  if (flag) ImGui::OpenPopup(title);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f),
                          ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  return ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

void draw_dialogs(LauncherModel* m, const LauncherTheme& t) {
  if (s_launch_commit != nullptr && s_launch_commit->job.busy) return;
  draw_bios_play(m, t);
  draw_picker(m, t);
  draw_skip_launcher(m);
  draw_restore_defaults(m);
}
