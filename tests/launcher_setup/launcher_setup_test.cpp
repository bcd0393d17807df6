// The launcher's build confirmations and first-run setup wizard, drawn in
// Dear ImGui frames without a window: each confirmation's buttons call the
// model operation behind them and the dialog closes in the same frame; the
// wizard shows only for hosts that offer builds, words its GBA page from
// the host, leaves its toolchain page once the tools are there (or an
// update is declined), finds the other discs of a set beside the first,
// and finishes once a game file and a BIOS are in place.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "../launcher_mods/imgui_frames.h"
#include "../resolve/temp_dir.h"
#include "core/flow/launcher_bios_flow.h"
#include "core/flow/launcher_model_init.h"
#include "core/launcher_theme.h"
#include "core/model/launcher_game_file.h"
#include "core/model/launcher_model.h"
#include "ui/launcher_dialogs.h"
#include "ui/launcher_picker.h"
#include "ui/launcher_setup_wizard.h"

namespace {

int no_job(const char*, char*, int, char*, int, TarselLauncherCProgress, void*) {
  return 0;
}

// The game and BIOS the host was last asked to remember (the host keeps
// them, so no sidecar file is written beside the test).
struct Remembered {
  std::string game, bios;
  int calls = 0;
};

void remember(void* context, const char* game, const char* bios) {
  auto* r = static_cast<Remembered*>(context);
  r->game = game != nullptr ? game : "";
  r->bios = bios != nullptr ? bios : "";
  ++r->calls;
}

// A GBA host that offers builds (with a disc preparation job, so the
// wizard's pages are the full ones) and requires a BIOS.
struct BuildingHost {
  TarselLauncherCHostConfig host{};
  TarselLauncherCSettings settings{};
  LauncherModel model{};
  Remembered remembered;
  LauncherTheme theme = launcher_theme_by_name("gba");

  explicit BuildingHost(bool builds = true,
                        int (*verify)(const char*, TarselLauncherCBiosVerify*) = nullptr,
                        const char* rom = nullptr, const char* bios = nullptr,
                        void (*adjust)(TarselLauncherCHostConfig*) = nullptr) {
    host.game_title = "VASK";
    host.console_title = "GAME BOY ADVANCE";
    host.console_id = "gba";
    host.media_noun = "ROM";
    host.bios_required = 1;
    host.bios_verify = verify;
    host.builds_offered = builds ? 1 : 0;
    host.pgo_optimize = no_job;
    host.fmv_timing = no_job;
    host.sidecars_by_host = 1;
    host.sidecar_persist = remember;
    host.sidecar_context = &remembered;
    if (bios != nullptr) launcher_copy_text(settings.bios_path, sizeof settings.bios_path, bios);
    if (adjust != nullptr) adjust(&host);
    launcher_model_init(&model, &settings, &host, rom);
  }

  void draw() { draw_dialogs(&model, theme); }
};

// What the frame drew as text up to the end of the first popup, through
// Dear ImGui's log (which ends with that window and hands its text to the
// clipboard), after two frames that let new popups size themselves.
std::string drawn_text(ImGuiFrames& frames, const std::function<void()>& body) {
  std::string text;
  frames.frame(body);
  frames.frame(body);
  ImGuiIO& io = ImGui::GetIO();
  io.ClipboardUserData = &text;
  io.SetClipboardTextFn = [](void* user, const char* t) { *static_cast<std::string*>(user) = t; };
  frames.frame([&] {
    ImGui::LogToClipboard();
    body();
    ImGui::LogFinish();
  });
  io.SetClipboardTextFn = nullptr;
  io.ClipboardUserData = nullptr;
  return text;
}

// The open popup window titled `title`, or null.
ImGuiWindow* open_popup(const char* title) {
  ImGuiWindow* w = ImGui::FindWindowByName(title);
  for (const ImGuiPopupData& popup : GImGui->OpenPopupStack)
    if (w != nullptr && popup.Window == w) return w;
  return nullptr;
}

// Finds the button `label` of the popup `title` by moving the mouse over
// the popup until the button is hovered, then clicks it. False when no
// enabled button of that label is there.
bool click_button(ImGuiFrames& frames, const char* title, const char* label,
                  const std::function<void()>& body) {
  frames.frame(body);  // a popup opened last frame sizes itself
  frames.frame(body);
  ImGuiWindow* w = open_popup(title);
  if (w == nullptr) return false;
  const ImGuiID id = w->GetID(label);
  const ImRect r = w->Rect();
  for (float y = r.Min.y + 4.0f; y < r.Max.y; y += 6.0f)
    for (float x = r.Min.x + 4.0f; x < r.Max.x; x += 12.0f) {
      ImGui::GetIO().MousePos = ImVec2(x, y);
      frames.frame(body);
      if (GImGui->HoveredId == id && !GImGui->HoveredIdDisabled) {
        frames.click(ImVec2(x, y), body);
        return true;
      }
    }
  return false;
}

int needs_build(const char*, TarselLauncherCBiosVerify* out) {
  out->verified = 0;
  out->needs_build = 1;
  return 0;
}

TEST(launcher_dialogs, BuildConfirmationsCallTheirOperationAndClose) {
  struct Case {
    const char* title;
    uint8_t LauncherModel::*flag;
    const char* button;
    // What the button leaves in the model.
    std::function<void(const LauncherModel&)> check;
  } cases[] = {
      {"Optimize FMV Playback?", &LauncherModel::pgo_confirm_open, "Cancel",
       [](const LauncherModel& m) { EXPECT_EQ(m.prepare_busy, 0); }},
      {"Apply FMV Timing Opt?", &LauncherModel::fmv_confirm_open, "Cancel",
       [](const LauncherModel& m) { EXPECT_EQ(m.prepare_busy, 0); }},
      {"Switch BIOS?", &LauncherModel::bios_confirm_pending, "Cancel",
       [](const LauncherModel& m) {
         EXPECT_STREQ(m.bios_pending_path, "");
         EXPECT_STREQ(m.settings.bios_path, "/old/bios.bin");
       }},
      // Dropping the switch and asking for the bundled BIOS clears the path.
      {"Switch BIOS?", &LauncherModel::bios_confirm_pending, "Use OpenBIOS",
       [](const LauncherModel& m) {
         EXPECT_STREQ(m.bios_pending_path, "");
         EXPECT_STREQ(m.settings.bios_path, "");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.title) + " / " + c.button);
    ImGuiFrames frames;
    BuildingHost h(true, needs_build, nullptr, "/old/bios.bin");
    h.model.setup_open = 0;  // the wizard would cover it
    h.model.*c.flag = 1;
    launcher_copy_text(h.model.bios_pending_path, sizeof h.model.bios_pending_path,
                       "/new/bios.bin");
    const auto body = [&] { h.draw(); };
    frames.frame(body);
    frames.frame(body);
    ASSERT_NE(open_popup(c.title), nullptr);
    ASSERT_TRUE(click_button(frames, c.title, c.button, body));
    EXPECT_EQ(h.model.*c.flag, 0);
    c.check(h.model);
    EXPECT_EQ(open_popup(c.title), nullptr);
  }
}

TEST(launcher_dialogs, BiosSwitchNamesThePendingFileAndExplainsADisabledGenerate) {
  ImGuiFrames frames;
  BuildingHost h(true, needs_build);
  h.model.setup_open = 0;
  h.model.bios_confirm_pending = 1;
  launcher_copy_text(h.model.bios_pending_path, sizeof h.model.bios_pending_path, "/bios/%s%n.bin");
  const auto body = [&] { h.draw(); };
  frames.frame(body);
  const std::string text = drawn_text(frames, body);
  EXPECT_NE(text.find("Selected:"), std::string::npos) << text;
  EXPECT_NE(text.find("/bios/%s%n.bin"), std::string::npos) << text;
  // Without a game file and a disc job there is nothing to generate with.
  EXPECT_FALSE(click_button(frames, "Switch BIOS?", "Generate & rebuild\xE2\x80\xA6", body));
  EXPECT_EQ(h.model.bios_confirm_pending, 1);
}

TEST(launcher_setup_wizard, ShownOnlyForHostsThatOfferBuilds) {
  for (const bool builds : {false, true}) {
    ImGuiFrames frames;
    BuildingHost h(builds);
    h.model.setup_open = 1;
    const auto body = [&] { h.draw(); };
    frames.frame(body);
    frames.frame(body);
    EXPECT_EQ(open_popup("First-run setup") != nullptr, builds) << builds;
  }
}

TEST(launcher_setup_wizard, ConsoleKindFromTheTitle) {
  const struct {
    const char* title;
    SetupConsole kind;
  } cases[] = {
      {"GAME BOY ADVANCE", SetupConsole::kGba},
      {"Game Boy Advance", SetupConsole::kGba},
      {"gba", SetupConsole::kGba},
      {"PlayStation", SetupConsole::kPsx},
      {"psx", SetupConsole::kPsx},
      {"SUPER NINTENDO", SetupConsole::kSnes},
      {"snes", SetupConsole::kSnes},
      {"", SetupConsole::kGeneric},
      {nullptr, SetupConsole::kGeneric},
      {"MEGA CONSOLE", SetupConsole::kGeneric},
  };
  for (const auto& c : cases)
    EXPECT_EQ(setup_console_kind(c.title), c.kind) << (c.title ? c.title : "(null)");
}

int accept_bios(const char*, TarselLauncherCBiosVerify* out) {
  out->verified = 1;
  out->needs_build = 0;
  return 1;
}

TEST(launcher_setup_wizard, GbaPageNamesBiosAndRomAndFinishesOnceBothAreThere) {
  TempDir dir;
  const std::string rom = dir.file("game.gba");
  const std::string bios = dir.file("gba_bios.bin");
  std::ofstream(rom) << std::string(1024, 'r');
  std::ofstream(bios) << std::string(16384, 'b');

  // Nothing chosen: the page asks for both and cannot finish.
  {
    ImGuiFrames frames;
    BuildingHost h(true, accept_bios);
    ASSERT_EQ(h.model.setup_open, 1);
    const auto body = [&] { h.draw(); };
    frames.frame(body);
    const std::string text = drawn_text(frames, body);
    for (const char* want :
         {"Setup required", "needs a Game Boy Advance BIOS dump and a playable ROM",
          "1. GBA BIOS (required)", "gba_bios.bin", "300c20df", "2. ROM image",
          "Select your verified Game Boy Advance ROM (.gba).", "(none selected)", "Needed"})
      EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    EXPECT_FALSE(click_button(frames, "First-run setup", "Continue to launcher", body));
    EXPECT_EQ(h.model.setup_open, 1);
    // Quit closes the launcher as if the player quit.
    ASSERT_TRUE(click_button(frames, "First-run setup", "Quit", body));
    EXPECT_EQ(h.model.action, 2);
  }
  // Both chosen: the finishing button closes the wizard in the same frame.
  {
    ImGuiFrames frames;
    BuildingHost h(true, accept_bios, rom.c_str(), bios.c_str());
    h.model.setup_open = 1;
    const auto body = [&] { h.draw(); };
    frames.frame(body);
    h.remembered = {};
    ASSERT_TRUE(click_button(frames, "First-run setup", "Continue to launcher", body));
    EXPECT_EQ(h.model.setup_open, 0);
    EXPECT_GE(h.remembered.calls, 1);
    EXPECT_EQ(h.remembered.game, rom);
    EXPECT_EQ(h.remembered.bios, bios);
    EXPECT_EQ(open_popup("First-run setup"), nullptr);
  }
}

TEST(launcher_setup_wizard, BrowserOpenedFromTheWizardReplacesItsPage) {
  ImGuiFrames frames;
  BuildingHost h(true, accept_bios);
  const auto body = [&] { h.draw(); };
  frames.frame(body);
  // The desktop dialog is not used in these frames.
  g_native_picker_failed = true;
  ASSERT_TRUE(click_button(frames, "First-run setup", "Browse ROM##setup", body));
  ASSERT_TRUE(g_picker.open);
  EXPECT_TRUE(g_picker.embedded);
  frames.frame(body);
  ImGuiWindow* w = open_popup("First-run setup");
  ASSERT_NE(w, nullptr);
  EXPECT_FLOAT_EQ(w->Size.x, 720.0f);
  EXPECT_EQ(drawn_text(frames, body).find("Setup required"), std::string::npos);
  g_picker = BuiltinPickerState{};
  frames.frame(body);
  EXPECT_NE(drawn_text(frames, body).find("Setup required"), std::string::npos);
}

// The build tools the toolchain page asks about: whether they are there,
// and the versions the host reports (an update when `latest` is set).
struct Tools {
  static inline bool ready = false;
  static inline const char* latest = "";
};

int tools_ready() {
  return Tools::ready ? 1 : 0;
}

int tools_versions(char* installed, int installed_size, char* latest, int latest_size) {
  std::snprintf(installed, static_cast<size_t>(installed_size), "%s", "1.0");
  std::snprintf(latest, static_cast<size_t>(latest_size), "%s", Tools::latest);
  return Tools::latest[0] != '\0' ? 1 : 0;
}

void with_toolchain(TarselLauncherCHostConfig* host) {
  host->toolchain_step = 1;
  host->toolchain_ready = tools_ready;
  host->toolchain_versions = tools_versions;
}

TEST(launcher_setup_wizard, ToolchainPageLeadsToTheMediaPage) {
  const struct {
    bool ready_at_start;
    const char* latest;
    const char* heading;
    const char* button;
  } cases[] = {
      // Missing tools that turn out to be there when Next is pressed.
      {false, "", "Build tools", "Next##tc_next"},
      // An update offered and declined for this session.
      {true, "2.0", "Toolchain update", "Skip for now##tc_skip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    Tools::ready = c.ready_at_start;
    Tools::latest = c.latest;
    ImGuiFrames frames;
    BuildingHost h(true, accept_bios, nullptr, nullptr, with_toolchain);
    ASSERT_EQ(h.model.setup_step, 0);
    const auto body = [&] { h.draw(); };
    frames.frame(body);
    EXPECT_NE(drawn_text(frames, body).find(c.heading), std::string::npos);
    Tools::ready = true;
    ASSERT_TRUE(click_button(frames, "First-run setup", c.button, body));
    EXPECT_EQ(h.model.setup_step, 1);
    EXPECT_NE(drawn_text(frames, body).find("Setup required"), std::string::npos);
  }
}

// The names the slots suggest; none of them is in the test's folder.
const TarselLauncherCDiscSlot kThreeDiscs[] = {{1, "Disc 1", "no-such/Game (Disc 1).cue"},
                                               {2, "Disc 2", "no-such/Game (Disc 2).cue"},
                                               {3, "Disc 3", "no-such/Game (Disc 3).cue"}};

void with_three_discs(TarselLauncherCHostConfig* host) {
  host->console_title = "DISC CONSOLE";
  host->bios_required = 0;
  host->discs = kThreeDiscs;
  host->disc_count = 3;
}

TEST(launcher_setup_wizard, DiscSetFindsTheOtherDiscsBesideTheFirst) {
  TempDir dir;
  const std::string first = dir.file("Game (Disc 1).cue");
  std::ofstream(first) << "FILE";
  std::ofstream(dir.file("Game (Disc 2).cue")) << "FILE";
  ImGuiFrames frames;
  BuildingHost h(true, nullptr, nullptr, nullptr, with_three_discs);
  h.model.setup_open = 1;
  const auto body = [&] { h.draw(); };
  frames.frame(body);
  // Nothing located yet: there is nothing to look beside.
  EXPECT_NE(drawn_text(frames, body).find("0 of 3 located"), std::string::npos);
  EXPECT_FALSE(click_button(frames, "First-run setup", "Find other discs", body));

  ASSERT_TRUE(launcher_model_set_disc_path(&h.model, 0, first.c_str()));
  ASSERT_TRUE(click_button(frames, "First-run setup", "Find other discs", body));
  EXPECT_STREQ(h.model.job_status, "Located 1 more disc image(s).");
  EXPECT_NE(drawn_text(frames, body).find("2 of 3 located"), std::string::npos);
  // The third is nowhere: pressing again says so.
  ASSERT_TRUE(click_button(frames, "First-run setup", "Find other discs", body));
  EXPECT_NE(std::string(h.model.job_status).find("No sibling disc images found"),
            std::string::npos);
}

TEST(launcher_setup_wizard, ProgressDialogWhileAJobRuns) {
  ImGuiFrames frames;
  BuildingHost h(true, accept_bios);
  h.model.prepare_busy = 1;
  h.model.job_progress = 0.5f;
  launcher_copy_text(h.model.job_title, sizeof h.model.job_title, "Converting");
  launcher_copy_text(h.model.job_status, sizeof h.model.job_status, "WARNING %s track 2");
  const auto body = [&] { draw_setup_wizard_modal(&h.model, h.theme); };
  frames.frame(body);
  const std::string text = drawn_text(frames, body);
  EXPECT_NE(open_popup("Setup progress"), nullptr);
  EXPECT_EQ(open_popup("First-run setup"), nullptr);
  for (const char* want : {"Converting", "VASK is working", "WARNING %s track 2"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  h.model.prepare_busy = 0;
}

}  // namespace
