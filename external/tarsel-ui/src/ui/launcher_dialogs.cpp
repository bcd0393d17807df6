// The modal confirmations (see launcher_dialogs.h).
#include "ui/launcher_dialogs.h"

#include <imgui.h>

#include "core/flow/launcher_bios_flow.h"
#include "core/flow/launcher_setup.h"
#include "core/model/launcher_automation.h"
#include "core/model/launcher_bios.h"
#include "core/model/launcher_capture.h"
#include "core/model/launcher_game_file.h"
#include "ui/imgui_compat.h"
#include "ui/launcher_picker.h"
#include "ui/launcher_setup_wizard.h"
#include "ui/launcher_views.h"

namespace {

using tarsel_ui::to_vec4;

const char* tr(const char* text) {
  return launcher_i18n_text(text);
}

// Null and the empty string count alike as nothing to show, so optional model strings need no
// separate null test at the call.
bool has_text(const char* text) {
  return text != nullptr && text[0] != '\0';
}

void dim_text(const LauncherTheme& t, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(t.text_dim));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

// What differs between the BIOS-switch confirmation and the Play-time one:
// the wrap, the texts, which path is shown, and the operations behind the
// buttons.
struct BiosPrompt {
  // A window-local x position in pixels handed to PushTextWrapPos, not a width measured from the
  // cursor.
  float wrap;
  // Goes through tr() and is shown only while the model reports that BIOS preparation is
  // unavailable; otherwise the model's own note takes its place.
  const char* unavailable_text;
  const char* selected_caption;  // followed by the path
  const char* selected_openbios;
  // Null or empty means OpenBIOS: draw_bios_prompt then prints selected_openbios alone instead of
  // the caption and a path.
  const char* path;
  // The three operations run inside the open popup. They do not close it themselves; the caller
  // closes it after draw_bios_prompt returns, if the flag behind the dialog has been cleared.
  void (*generate)(LauncherModel*);
  void (*use_openbios)(LauncherModel*);
  void (*cancel)(LauncherModel*);
};

// Dialogs 2 and 3 share this body: the note, the selection, the BIOS
// message and the three buttons.
void draw_bios_prompt(LauncherModel* m, const LauncherTheme& t, const BiosPrompt& p) {
  // Read once per frame, so the note, the button label and the enabled state agree with each other
  // within that frame.
  const bool available = launcher_model_bios_prepare_available(m) != 0;
  ImGui::PushTextWrapPos(p.wrap);
  ImGui::TextUnformatted(available ? launcher_model_bios_prepare_note(m) : tr(p.unavailable_text));
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  if (has_text(p.path)) {
    dim_text(t, tr(p.selected_caption));
    // Printed unformatted, so a percent sign in a file name is shown as it is and not taken as a
    // format specifier.
    ImGui::TextUnformatted(p.path);
  } else {
    dim_text(t, tr(p.selected_openbios));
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
  // Two routes enable the button. With preparation unavailable, a selected disc with a non-empty
  // path and either disc job still enables it, under the fallback label. With the same job but no
  // disc it stays disabled and the tooltip asks for a disc image.
  const bool can_generate = available || (m->rom_selected && has_text(m->rom_path) && disc_job);
  ImGui::BeginDisabled(!can_generate);
  const char* generate =
      available ? launcher_model_bios_prepare_button(m) : tr("Generate & rebuild\xE2\x80\xA6");
  if (ImGui::Button(generate, ImVec2(200.0f, 32.0f))) p.generate(m);
  ImGui::EndDisabled();
  // Must directly follow the Generate button, because IsItemHovered looks at the last submitted
  // item. ImGui reports no hover for a disabled item by default, hence the extra flag.
  if (!can_generate && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::BeginTooltip();
    // The absent disc job is reported ahead of the absent disc, since picking a disc would not
    // enable the button without a job to run on it.
    ImGui::TextUnformatted(
        !disc_job ? tr("Generation is unavailable: the project or SDK was not found. Start the "
                       "game from its launcher program or from its source tree.")
                  : tr("Select a disc image first"));
    ImGui::EndTooltip();
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Use OpenBIOS"), ImVec2(130.0f, 32.0f))) p.use_openbios(m);
  ImGui::SameLine();
  if (ImGui::Button(tr("Cancel"), ImVec2(100.0f, 32.0f))) p.cancel(m);
}

// "Use OpenBIOS" while a switch is pending: drop the switch, then ask for
// the bundled BIOS.
void bios_confirm_use_openbios(LauncherModel* m) {
  // Cancelling comes first so that it acts on the old pending switch and not on anything the
  // request below sets up.
  launcher_model_bios_confirm_cancel(m);
  launcher_model_request_bios_path(m, "");
}

// Dialog 2: switching to a BIOS the build was not generated with.
void draw_bios_switch(LauncherModel* m, const LauncherTheme& t) {
  // When the popup is not open there is nothing to end: EndPopup belongs only to a begin call that
  // returned true.
  if (!begin_confirmation("Switch BIOS?", m->bios_confirm_pending != 0)) return;
  // The braces fill BiosPrompt by position, so reordering its fields means reordering this list
  // and the one in draw_bios_play. The path shown is the pending one, not the one in the settings.
  draw_bios_prompt(
      m, t,
      {420.0f,
       "This retail BIOS is not compiled into the current build yet. Generate & rebuild will "
       "emit its BIOS C and rebuild the game binary with your current disc and toolchain. "
       "OpenBIOS switches never need this \xE2\x80\x94 use Use OpenBIOS instead.",
       "Selected:", "Selected: OpenBIOS", m->bios_pending_path, launcher_model_bios_confirm_accept,
       bios_confirm_use_openbios, launcher_model_bios_confirm_cancel});
  // The flag is read again after the buttons have run. Clearing it in an operation does not close
  // the popup, because ImGui keeps its own open state; if an operation leaves the flag set, the
  // dialog stays up.
  if (!m->bios_confirm_pending) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// Dialog 3: the BIOS in force fails its check at Play.
void draw_bios_play(LauncherModel* m, const LauncherTheme& t) {
  if (!begin_confirmation("BIOS not ready to Play", m->bios_play_prompt != 0)) return;
  // Here the path comes from the settings, as the question concerns the BIOS already selected. All
  // three operations are the model's own, with no local wrapper.
  draw_bios_prompt(
      m, t,
      {440.0f,
       "The selected retail BIOS is not compiled into this build. Generate & rebuild with it "
       "(same disc and toolchain), switch to OpenBIOS to Play without rebuilding, or cancel and "
       "keep the current selection.",
       "Current selection:", "Current selection: OpenBIOS", m->settings.bios_path,
       launcher_model_bios_play_generate, launcher_model_bios_play_use_openbios,
       launcher_model_bios_play_cancel});
  if (!m->bios_play_prompt) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// Dialogs 4 and 5: a rebuild that optimises the game, with its expected
// duration and what rollback peers must share.
struct OptimiseConfirm {
  // Serves as both the caption and the ImGui popup ID. Unlike the other texts it is passed on
  // without tr(), and two dialogs with the same title would share one popup.
  const char* title;
  const char* text;
  const char* duration;
  const char* peers;
  const char* accept_label;
  float accept_width;
  void (*accept)(LauncherModel*);
  void (*cancel)(LauncherModel*);
};

// Takes the flag by address, not by value, so that the test after the buttons sees what accept or
// cancel did to it. The pointer must stay valid for the whole call, as a pointer into the model
// does.
void draw_optimise_confirm(LauncherModel* m, const LauncherTheme& t, const uint8_t* flag,
                           const OptimiseConfirm& c) {
  if (!begin_confirmation(c.title, *flag != 0)) return;
  ImGui::PushTextWrapPos(460.0f);
  ImGui::TextUnformatted(tr(c.text));
  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(t.warn));
  ImGui::TextUnformatted(tr(c.duration));
  ImGui::PopStyleColor();
  ImGui::Dummy(ImVec2(0.0f, 6.0f));
  dim_text(t, tr(c.peers));
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(0.0f, 12.0f));
  if (ImGui::Button(tr(c.accept_label), ImVec2(c.accept_width, 32.0f))) c.accept(m);
  ImGui::SameLine();
  if (ImGui::Button(tr("Cancel"), ImVec2(100.0f, 32.0f))) c.cancel(m);
  if (*flag == 0) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// Dialog 6: the built-in file browser, when it is not inside the wizard.
void draw_picker(LauncherModel* m, const LauncherTheme& t) {
  if (!g_picker.open || g_picker.embedded) return;
  ImGui::OpenPopup("##builtin_picker_modal");
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // The half-and-half pivot puts the popup's own centre on the viewport's centre: a 1280 by 720
  // viewport at the origin gives 640, 360. The position is applied every frame, so the popup stays
  // centred while its height changes.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // The width is fixed at 720, while a height of 0 lets ImGui fit that axis to the content.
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
  // Measured from the cursor, so the text column is 420 wide whatever the window padding is.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420.0f);
  ImGui::TextUnformatted(tr(text));
  ImGui::PopTextWrapPos();
  ImGui::Spacing();
  if (ImGui::Button(tr("Cancel"), ImVec2(120.0f, 0.0f))) {
    // The model call has to clear skip_confirm_pending. CloseCurrentPopup alone would not last, as
    // begin_confirmation opens the popup again on the next frame while the flag is set. The same
    // holds for the other button.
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
    // As in the skip dialog, closing lasts only if the model call clears its flag, here
    // restore_defaults_pending.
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

// Only opens, never closes: with `flag` already cleared it still returns true while ImGui holds
// the popup open, so the caller must call CloseCurrentPopup. OpenPopup and BeginPopupModal must
// run at the same ID stack level, or the title would give two different IDs.
bool begin_confirmation(const char* title, bool flag) {
  if (flag) ImGui::OpenPopup(title);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // Has to come before the begin call it applies to. The position is set only when the popup
  // appears, so a user can drag it afterwards.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f),
                          ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  return ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

// Runs every dialog function each frame, and each tests its own state and returns early when it
// has nothing to show. The two rebuild confirmations share one body and differ in flag, texts and
// operations.
void draw_dialogs(LauncherModel* m, const LauncherTheme& t) {
  // A null commit counts as no job. While the job is busy the model flags are left untouched, so a
  // confirmation that was pending is asked for again once the job ends.
  if (s_launch_commit != nullptr && s_launch_commit->job.busy) return;
  draw_setup_wizard_modal(m, t);
  draw_bios_switch(m, t);
  draw_bios_play(m, t);
  draw_optimise_confirm(
      m, t, &m->pgo_confirm_open,
      {"Optimize FMV Playback?",
       "This will rebuild an instrumented binary, run the intro FMV in PGO training mode (video "
       "window open \xE2\x80\x94 do not close or interact with it), then rebuild the game with "
       "those profiles. Existing generated C is reused; the setup wizard is not run.",
       "Expect several minutes. Keep this launcher open until training finishes, then the "
       "optimized binary relaunches.",
       "Each peer may run this independently for rollback netplay. Digests must still match.",
       "Start training", 160.0f, launcher_model_pgo_confirm_accept,
       launcher_model_pgo_confirm_cancel});
  draw_optimise_confirm(
      m, t, &m->fmv_confirm_open,
      {"Apply FMV Timing Opt?",
       "This regenerates game C from game.toml (including load_charge_batch for VLC leaves), then "
       "rebuilds. It does not disable load-delay and does not run PGO training.",
       "Expect a few minutes for generate + rebuild. The launcher will relaunch the new binary "
       "when done.",
       "Both peers need the same load_charge_batch setting for matching rollback digests.",
       "Generate & rebuild", 180.0f, launcher_model_fmv_timing_confirm_accept,
       launcher_model_fmv_timing_confirm_cancel});
  draw_picker(m, t);
  draw_skip_launcher(m);
  draw_restore_defaults(m);
}
