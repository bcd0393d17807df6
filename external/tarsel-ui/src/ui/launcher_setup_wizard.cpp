// The first-run setup wizard (see launcher_setup_wizard.h).
#include "ui/launcher_setup_wizard.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/files/launcher_file_checks.h"
#include "core/flow/launcher_bios_flow.h"
#include "core/flow/launcher_setup.h"
#include "core/model/launcher_automation.h"
#include "core/model/launcher_bios.h"
#include "core/model/launcher_game_file.h"
#include "gba/gba_bios.h"
#include "ui/imgui_compat.h"
#include "ui/launcher_panels.h"
#include "ui/launcher_picker.h"
#include "ui/launcher_setup_text.h"

namespace {

using tarsel_ui::to_vec4;

// Where the portable build tools and a disc-dumping tool are found: set by
// a host build that offers builds; without an address the link and its
// caption are left out.
#ifndef TARSEL_TOOLCHAIN_RELEASE_URL
#define TARSEL_TOOLCHAIN_RELEASE_URL ""
#endif
#ifndef TARSEL_TOOLCHAIN_RELEASE_LABEL
// Link text for the toolchain page. It is drawn together with the release address and so stays
// unseen while that address is empty.
#define TARSEL_TOOLCHAIN_RELEASE_LABEL "toolchain releases"
#endif
#ifndef TARSEL_TOOLCHAIN_ARCHIVE
// Named in the page text, in the "Expected archive" line and in the picker's title. It is a hint
// to the player: the picker's filter is "*.zip", so a zip with another name can also be picked.
#define TARSEL_TOOLCHAIN_ARCHIVE "toolchain-portable.zip"
#endif
#ifndef TARSEL_DISC_DUMP_TOOL_URL
#define TARSEL_DISC_DUMP_TOOL_URL ""
#endif
#ifndef TARSEL_DISC_DUMP_TOOL_LABEL
#define TARSEL_DISC_DUMP_TOOL_LABEL "disc dumping guide"
#endif

// Each popup name is used twice, in OpenPopup and in BeginPopupModal. ImGui finds the popup by
// this string, so both calls must go through the same constant. The name is also the title bar
// text.
constexpr const char* kSetupPopup = "First-run setup";
constexpr const char* kProgressPopup = "Setup progress";

const char* tr(const char* text) {
  return launcher_i18n_text(text);
}

bool has_text(const char* text) {
  return text != nullptr && text[0] != '\0';
}

// Turns null into an empty string, for model texts that go on to a "%s" argument or a drawing
// call.
const char* text_or(const char* text) {
  return text != nullptr ? text : "";
}

// printf into a std::string. The format is always a literal of this file
// (checked by the compiler); the host's words and paths are only ever
// arguments.
__attribute__((format(printf, 1, 2))) std::string fmt(const char* format, ...) {
  // Longer results are cut at 639 bytes plus the terminator, since vsnprintf does not write past
  // the size it is given. Keep this limit in mind when a format carries a long paragraph as well
  // as a host string.
  char buffer[640];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

void colored_wrapped(const LauncherColor& color, const char* text) {
  // A wrap position of 0 means the right edge of the window's content, so the text follows the
  // width of the popup it is drawn in.
  ImGui::PushTextWrapPos(0.0f);
  text_coloured(text, color);
  ImGui::PopTextWrapPos();
}

void gap(float height) {
  // The dummy is a layout item like any other, so the style's item spacing is added to `height`.
  ImGui::Dummy(ImVec2(0.0f, height));
}

void tooltip(const char* text) {
  // This draws at once and has no hover test of its own. Callers ask IsItemHovered first, directly
  // after the item the tooltip belongs to.
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(text);
  ImGui::EndTooltip();
}

// "OK" or "Needed", then on the same line the path cut from the left to
// `width` pixels, or `none` dimmed.
void state_and_path(const LauncherTheme& t, bool ok, const char* path, float width,
                    const char* none) {
  text_coloured(ok ? tr("OK") : tr("Needed"), ok ? t.ok : t.warn);
  ImGui::SameLine();
  // The word and the path are independent: a file that is set but rejected shows "Needed" followed
  // by its path, so the player can see which file is meant.
  if (has_text(path)) {
    char shown[220];
    elide_left(path, width, shown, sizeof shown);
    text_coloured(shown, t.text);
  } else {
    text_coloured(none, t.text_dim);
  }
}

bool padded_button(const char* label, const ImVec2& size) {
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12.0f, 6.0f));
  const bool pressed = ImGui::Button(label, size);
  ImGui::PopStyleVar();
  return pressed;
}

// The words the texts are built from.
struct Words {
  // Both strings are copies with fallbacks already applied, so page code can hold their c_str()
  // for as long as the Words object lives and needs no empty checks.
  std::string game;
  std::string noun;
  SetupConsole console;
};

// Built anew for each draw, so a title or noun changed in the model shows on the next frame. A
// null or empty title becomes "this game" and a null or empty noun becomes "ROM".
Words words_of(const LauncherModel* m) {
  return {has_text(m->game_title) ? m->game_title : "this game",
          has_text(m->media_noun) ? m->media_noun : "ROM", setup_console_kind(m->console_title)};
}

void job_texts(const LauncherModel* m, const LauncherTheme& t) {
  // Status and error are tested separately, so both can show together, the status above the error.
  if (has_text(m->job_status)) {
    gap(8.0f);
    colored_wrapped(t.ok, m->job_status);
  }
  if (has_text(m->job_error)) {
    gap(6.0f);
    colored_wrapped(t.warn, m->job_error);
  }
}

// ---- Toolchain page ----------------------------------------------------------

void draw_toolchain_zip(LauncherModel* m, const LauncherTheme& t) {
  gap(8.0f);
  ImGui::TextUnformatted(tr("Toolchain zip"));
  text_coloured(fmt("Expected archive: %s", TARSEL_TOOLCHAIN_ARCHIVE).c_str(), t.text_dim);
  // SameLine belongs inside the test: without a link to follow it, it would pull the next item up
  // onto the "Expected archive" line.
  if (has_text(TARSEL_TOOLCHAIN_RELEASE_URL)) {
    ImGui::SameLine();
    setup_url_link(tr("release list"), TARSEL_TOOLCHAIN_RELEASE_URL);
  }
  gap(4.0f);
  state_and_path(t, has_text(m->toolchain_zip), m->toolchain_zip, 320.0f, tr("(none selected)"));
  // ImGui hides everything from "##" on and uses it for the widget's ID alone. The suffix keeps
  // this button's ID apart from other widgets with the same visible text.
  if (padded_button(tr("Browse zip\xE2\x80\xA6##tc"), ImVec2(128.0f, 32.0f))) {
    PickRequest request;
    request.title = fmt("Select %s", TARSEL_TOOLCHAIN_ARCHIVE);
    request.patterns = {"*.zip"};
    request.filter_label = tr("Toolchain zip archives");
    request.initial_path = m->toolchain_zip;
    request.embedded = true;
    // The callback holds the bare model pointer and may run in a later frame, so the model must
    // outlive the picker. A null path means nothing was picked, and then the earlier zip and any
    // error text stay as they were.
    request.on_pick = [m](const char* path) {
      if (path == nullptr) return;
      launcher_copy_text(m->toolchain_zip, sizeof m->toolchain_zip, path);
      // The error on display came from an attempt with the old choice, so a new zip clears it.
      m->job_error[0] = '\0';
    };
    ui_pick(m, std::move(request));
  }
}

// True when Next started a job (the progress dialog takes over).
bool draw_toolchain_page(LauncherModel* m, const LauncherTheme& t, const Words& w) {
  // The page has two faces. It offers an update when the toolchain works, a newer one is known and
  // the player has not chosen to keep the current one; in all other cases it shows the
  // first-install wording. The flag also picks the button captions and adds the skip button.
  const bool update =
      m->toolchain_ok && m->toolchain_update_available && !m->toolchain_keep_current;
  text_coloured(update ? tr("Toolchain update") : tr("Build tools"), t.accent);
  // The strings made by fmt are temporaries that live until the end of this whole statement, so
  // c_str() holds during the call. Storing that pointer in a variable first would leave it
  // dangling.
  colored_wrapped(
      t.text_dim,
      update ? fmt("%s found a newer portable cmake/clang pack. Update now (recommended), keep "
                   "your current install for this session, or install from an offline zip.",
                   w.game.c_str())
                   .c_str()
             : fmt("%s builds its game sources on this machine and needs the portable "
                   "cmake/clang pack (%s) or a matching zip for offline setup.",
                   w.game.c_str(), TARSEL_TOOLCHAIN_ARCHIVE)
                   .c_str());
  gap(12.0f);
  ImGui::TextUnformatted(tr("1. Portable toolchain"));
  colored_wrapped(t.text_dim,
                  tr("Automatic download fetches the latest release of the pack and caches it "
                     "for every title. Untick the box to use a local zip instead."));
  // An update shows this line even if neither version text is set; a missing one is drawn as a
  // dash. Otherwise one known version is enough to show it.
  if (update || has_text(m->toolchain_installed) || has_text(m->toolchain_latest)) {
    gap(4.0f);
    const char* dash = "\xE2\x80\x94";
    text_coloured(fmt("Installed: %s   Latest: %s",
                      has_text(m->toolchain_installed) ? m->toolchain_installed : dash,
                      has_text(m->toolchain_latest) ? m->toolchain_latest : dash)
                      .c_str(),
                  update ? t.warn : t.ok);
  }
  if (has_text(TARSEL_TOOLCHAIN_RELEASE_URL)) {
    gap(4.0f);
    text_coloured(tr("Source / manual download:"), t.text_dim);
    ImGui::SameLine();
    setup_url_link(TARSEL_TOOLCHAIN_RELEASE_LABEL, TARSEL_TOOLCHAIN_RELEASE_URL);
  }
  gap(6.0f);
  // Checkbox writes through a bool pointer, so the model's value goes through a local and is
  // copied back when the player clicks.
  bool automatic = m->toolchain_auto_download != 0;
  if (ImGui::Checkbox(update ? tr("Download toolchain update##tc")
                             : tr("Download latest portable toolchain##tc"),
                      &automatic)) {
    m->toolchain_auto_download = automatic ? 1 : 0;
    // Going back to the download drops an error left by an earlier attempt. Unticking the box
    // leaves the error in place.
    if (automatic) m->job_error[0] = '\0';
  }
  // Read from the model after the checkbox has written to it, so the zip controls appear or vanish
  // in the same frame as the click.
  if (!m->toolchain_auto_download) draw_toolchain_zip(m, t);
  job_texts(m, t);
  gap(14.0f);
  // Taken after the checkbox and the zip block, so a change made there counts for the Next button
  // in this frame.
  const bool can_advance = launcher_model_can_advance_toolchain(m) != 0;
  bool started = false;
  ImGui::BeginDisabled(!can_advance);
  if (ImGui::Button(update ? tr("Update##tc_next") : tr("Next##tc_next"), ImVec2(140.0f, 34.0f))) {
    launcher_model_start_ensure_toolchain(m);
    // The click alone is not enough: if the model did not become busy, the page stays open and can
    // show the job's error text.
    started = m->prepare_busy != 0;
  }
  ImGui::EndDisabled();
  // ImGui reports a disabled item as not hovered unless this flag is passed, and the explanation
  // is needed exactly while the button is disabled.
  if (!can_advance && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    tooltip(tr("Enable automatic download or select a toolchain zip"));
  if (update) {
    ImGui::SameLine();
    if (ImGui::Button(tr("Skip for now##tc_skip"), ImVec2(140.0f, 34.0f)))
      launcher_model_skip_toolchain_update(m);
    if (ImGui::IsItemHovered()) tooltip(tr("Keep the installed toolchain for this session."));
  }
  return started;
}

// ---- Media page ----------------------------------------------------------------

void draw_media_heading(LauncherModel* m, const LauncherTheme& t, const Words& w, bool confirm_only,
                        bool regen) {
  const char* game = w.game.c_str();
  const char* noun = w.noun.c_str();
  std::string heading, text;
  // The rebuild case is tested first, so its text wins over the confirm-only text when both flags
  // are set. Within it, a title and note supplied through the model replace the built-in wording.
  if (regen) {
    if (launcher_model_bios_prepare_available(m)) {
      heading = launcher_model_bios_prepare_title(m);
      text = launcher_model_bios_prepare_note(m);
    } else {
      heading = tr("Rebuild required for this BIOS");
      text =
          fmt("%s was built against a different BIOS. Keep your selection below and choose "
              "Generate & rebuild to compile this one in (you need a disc image for that), "
              "or switch back to OpenBIOS to play now.",
              game);
    }
  } else if (confirm_only) {
    // The heading names the BIOS when the model requires one, and the paragraphs below branch on
    // the same flag so that heading and text ask for the same files.
    heading = m->bios_required ? fmt("Confirm BIOS and %s", noun) : fmt("Confirm %s", noun);
    if (w.console == SetupConsole::kPsx && m->bios_required)
      text =
          fmt("This build is already generated. Select a PlayStation BIOS (or keep "
              "OpenBIOS) and a Redump-style .cue with sibling .bin tracks so %s can launch. "
              "Your previous disc/BIOS picks were cleared from settings.",
              game);
    else if (m->bios_required)
      text =
          fmt("This build is already ready. Confirm a BIOS image and a playable %s below "
              "\xE2\x80\x94 previous picks were cleared from settings.",
              noun);
    else
      text =
          fmt("This build is already ready. Confirm a playable %s below \xE2\x80\x94 the "
              "previous pick was cleared from settings.",
              noun);
  } else {
    heading = tr("Setup required");
    // The order matters: this branch comes before the BIOS tests, so a Super Nintendo game gets
    // this text whatever bios_required says. The PlayStation and Game Boy Advance texts are
    // reached only with bios_required set.
    if (w.console == SetupConsole::kSnes)
      text =
          fmt("%s needs a playable Super Nintendo %s before you can launch. Pick your file "
              "below (you must legally own this dump).",
              game, noun);
    else if (!m->bios_required)
      text =
          fmt("%s needs a playable %s before you can launch. Pick your file below (you "
              "must legally own this dump).",
              game, noun);
    else if (w.console == SetupConsole::kPsx)
      text = fmt("%s needs a %s to launch. You must legally own the dumps.", game, noun);
    else if (w.console == SetupConsole::kGba)
      text =
          fmt("%s needs a Game Boy Advance BIOS dump and a playable %s before you can "
              "launch. Pick both below (you must legally own these dumps).",
              game, noun);
    else
      text =
          fmt("%s needs a BIOS image and a playable %s before you can launch. Pick both "
              "below (you must legally own these dumps).",
              game, noun);
  }
  text_coloured(heading.c_str(), t.accent);
  colored_wrapped(t.text_dim, text.c_str());
}

void draw_bios_block(LauncherModel* m, const LauncherTheme& t, const Words& w) {
  const bool psx = w.console == SetupConsole::kPsx;
  const bool gba = w.console == SetupConsole::kGba;
  ImGui::TextUnformatted(gba   ? tr("1. GBA BIOS (required)")
                         : psx ? tr("1. PlayStation BIOS (optional)")
                               : tr("1. BIOS"));
  if (gba) {
    // A short piece of the digest is enough for a player to compare by eye; the ellipsis in the
    // text marks it as shortened.
    const std::string digest(gba::kRetailBiosSha1, 8);
    colored_wrapped(t.text_dim,
                    fmt("Select your own dump \"gba_bios.bin\" (16 KB, SHA-1 %s\xE2\x80\xA6). "
                        "Setup packages do not ship a BIOS.",
                        digest.c_str())
                        .c_str());
  } else {
    colored_wrapped(t.text_dim, psx ? tr("Optional \xE2\x80\x94 OpenBIOS is used unless you browse "
                                         "for a retail dump (exactly 512 KB).")
                                    : tr("Browse for a BIOS image required by this console."));
  }
  // For PlayStation an empty path is a choice of its own, so the placeholder reads "OpenBIOS"
  // where other consoles read "(none selected)".
  state_and_path(t, m->bios_ok != 0, m->settings.bios_path, 300.0f,
                 psx ? tr("OpenBIOS") : tr("(none selected)"));
  if (padded_button(tr("Browse BIOS##setup"), ImVec2(120.0f, 32.0f)))
    request_bios_picker(m,
                        gba   ? tr("Select GBA BIOS (gba_bios.bin)")
                        : psx ? tr("Select PlayStation BIOS (SCPH1001.BIN)")
                              : tr("Select BIOS file"),
                        true);
  if (psx) {
    ImGui::SameLine();
    // An empty path stands for OpenBIOS, which is also what this button requests. With no path set
    // there is nothing to switch, so the button is disabled and its tooltip says why.
    const bool chosen = has_text(m->settings.bios_path);
    ImGui::BeginDisabled(!chosen);
    if (ImGui::Button(tr("Use OpenBIOS##setup"), ImVec2(128.0f, 32.0f)))
      launcher_model_request_bios_path(m, "");
    ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      tooltip(chosen ? tr("Switch to bundled OpenBIOS (no rebuild).")
                     : tr("OpenBIOS is already selected."));
  }
  // The message turns to the warning colour for either flag, a plain warning or a BIOS that needs
  // a build; otherwise it is dimmed.
  if (has_text(m->bios_message))
    colored_wrapped(m->bios_warning || m->bios_needs_build ? t.warn : t.text_dim, m->bios_message);
  gap(12.0f);
}

bool game_file_ok(const LauncherModel* m) {
  // The file is tried again on each call, and the media page calls this while drawing. A file
  // moved or deleted with the wizard open therefore turns to "Needed" without a new pick.
  if (!m->rom_selected || !lm_file_opens(m->rom_path)) return false;
  // A profile that identifies discs asks for more than a file that opens: the identity must be
  // valid and its state neither 0 nor 3. Without such a profile, opening is enough.
  if (m->profile != nullptr && m->profile->disc_identity != nullptr)
    return m->disc_identity.valid && m->disc_identity.state != 0 && m->disc_identity.state != 3;
  return true;
}

// The extension from the last ".", compared without case.
bool has_extension(const char* path, const char* ext) {
  // The text from the last dot to the end must match as a whole: "GAME.BIN" matches ".bin", while
  // "my.dir/game" yields ".dir/game" and matches no extension. A path without a dot gives false.
  const char* dot = std::strrchr(path, '.');
  return dot != nullptr && SDL_strcasecmp(dot, ext) == 0;
}

void draw_game_block(LauncherModel* m, const LauncherTheme& t, const Words& w, int number) {
  const char* noun = w.noun.c_str();
  // With two or more discs the frame with one row per disc replaces the single-file controls, and
  // the early return also skips the track image hint below.
  if (m->disc_count >= 2) {
    ImGui::TextUnformatted(fmt("%d. Disc images (%d)", number, m->disc_count).c_str());
    draw_setup_disc_frame(m, t);
    return;
  }
  ImGui::TextUnformatted(fmt("%d. %s image", number, noun).c_str());
  // There is no default case, so a compiler that warns about unhandled enum values will point here
  // when SetupConsole gains a member.
  switch (w.console) {
    case SetupConsole::kGba:
      colored_wrapped(t.text_dim, tr("Select your verified Game Boy Advance ROM (.gba)."));
      break;
    case SetupConsole::kSnes:
      colored_wrapped(t.text_dim, tr("Select your Super Nintendo ROM (.sfc / .smc)."));
      break;
    case SetupConsole::kPsx:
      colored_wrapped(t.text_dim,
                      tr("Use a .cue with its .bin tracks, a compressed dump or an official "
                         "re-release image. Single-track images cannot be converted."));
      if (has_text(TARSEL_DISC_DUMP_TOOL_URL))
        setup_url_link(TARSEL_DISC_DUMP_TOOL_LABEL, TARSEL_DISC_DUMP_TOOL_URL);
      break;
    case SetupConsole::kGeneric:
      colored_wrapped(t.text_dim, tr("Select your game ROM file."));
      break;
  }
  // The path is passed as empty until a file counts as selected, so text left in rom_path does not
  // show up as a choice.
  state_and_path(t, game_file_ok(m), m->rom_selected ? m->rom_path : "", 360.0f,
                 tr("(none selected)"));
  if (padded_button(fmt("Browse %s##setup", noun).c_str(), ImVec2(128.0f, 32.0f))) {
    const std::string title = w.console == SetupConsole::kPsx
                                  ? fmt("Select %s (.cue/.bin/.car/.chd)", noun)
                                  : fmt("Select %s", noun);
    // Patterns are taken from the first source that has some: the model's own list, then the
    // profile's, then none. Each list travels with its own filter label, so keep the pair together
    // when changing a branch.
    if (m->rom_pattern_count > 0)
      request_rom_picker(m, title.c_str(), m->rom_patterns, m->rom_pattern_count,
                         m->rom_filter_label, true);
    else if (m->profile != nullptr && m->profile->file_pattern_count > 0)
      request_rom_picker(m, title.c_str(), m->profile->file_patterns,
                         m->profile->file_pattern_count, m->profile->file_filter_label, true);
    else
      request_rom_picker(m, title.c_str(), nullptr, 0, nullptr, true);
  }
  // The disc verdict block of profiles that identify discs belongs to the
  // game card and is drawn there.
  if (w.console == SetupConsole::kPsx && m->rom_selected &&
      (has_extension(m->rom_path, ".bin") || has_extension(m->rom_path, ".img")))
    colored_wrapped(t.warn, fmt("You picked a track image (%s). Prefer the matching .cue in "
                                "the same folder so multitrack discs are handled correctly.",
                                path_file_name(m->rom_path))
                                .c_str());
}

bool has_prepare_block(const LauncherModel* m, bool confirm_only) {
  // Either of the two preparation hooks is enough. The block is left out when the player merely
  // confirms files for a build that already exists.
  return !confirm_only && (m->disc_prepare != nullptr || m->disc_prepare_simple != nullptr);
}

// True when the button started a preparation job.
bool draw_prepare_block(LauncherModel* m, const LauncherTheme& t, const Words& w, int number) {
  const bool psx = w.console == SetupConsole::kPsx;
  gap(12.0f);
  // A step title from the host replaces the wording but not the number. The caller passes the
  // number after the game block's: 3 when a BIOS block is shown, 2 when it is not.
  std::string title =
      has_text(m->prepare_step_title)
          ? fmt("%d. %s", number, m->prepare_step_title)
          : fmt(psx ? "%d. Generate from disc" : "%d. Convert raw dump (optional)", number);
  if (title.size() > 127) title.resize(127);
  ImGui::TextUnformatted(title.c_str());
  if (has_text(m->prepare_step_note))
    colored_wrapped(t.text_dim, m->prepare_step_note);
  else
    colored_wrapped(t.text_dim,
                    psx ? tr("Uses the selected disc image (.cue + track .bin files, or a "
                             "single-file .bin/.car) with the local SDK, then verifies digests "
                             "against the game identity. Always point Generate at the .cue when "
                             "one exists.")
                        : tr("If your disc image is a raw dump that this game cannot boot "
                             "directly, convert it here. Output is written next to the game."));
  // The first match wins: the host's label, then the rebuild caption when a rebuild follows and a
  // hook for it exists, then the PlayStation caption, then the raw dump caption.
  const char* label = has_text(m->prepare_button_label) ? m->prepare_button_label
                      : m->rebuild_after_prepare && m->rebuild != nullptr
                          ? tr("Generate & rebuild\xE2\x80\xA6")
                      : psx ? tr("Prepare disc\xE2\x80\xA6")
                            : tr("Convert raw dump\xE2\x80\xA6");
  // There are two ways to get the input. Here the file already picked above is used and must pass
  // game_file_ok; otherwise the button opens a picker and the job starts from the picked path.
  if (m->prepare_uses_selection) {
    const bool ready = game_file_ok(m);
    ImGui::BeginDisabled(!ready);
    const bool pressed = ImGui::Button(label, ImVec2(240.0f, 32.0f));
    ImGui::EndDisabled();
    if (!ready && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      tooltip(fmt("Select a verified %s first", w.noun.c_str()).c_str());
    if (pressed) launcher_model_start_prepare_disc(m, m->rom_path);
    // A press that did not make the model busy returns false, so the media page goes on to draw
    // the job texts and the bottom row.
    return pressed && m->prepare_busy;
  }
  if (ImGui::Button(label, ImVec2(240.0f, 32.0f))) {
    PickRequest request;
    if (psx) {
      request.title = tr("Select disc (.cue/.bin/.car)");
      request.patterns = {"*.cue", "*.bin", "*.car"};
      request.filter_label = tr("PlayStation disc (.cue/.bin/.car)");
    } else {
      request.title = tr("Select raw disc dump to convert");
      request.patterns = {"*.cue", "*.iso", "*.bin", "*.img", "*.car", "*.chd", "*.*"};
      request.filter_label = tr("Disc dump");
    }
    request.embedded = true;
    // The job starts in the callback, not in the button's branch, because the path is not known
    // before the pick. A null path starts nothing.
    request.on_pick = [m](const char* path) {
      if (path != nullptr) launcher_model_start_prepare_disc(m, path);
    };
    ui_pick(m, std::move(request));
    // True here means that a job is already running when ui_pick returns. If the pick comes later,
    // this returns false and draw_setup_wizard_modal notices the busy flag afterwards.
    return m->prepare_busy != 0;
  }
  return false;
}

// The tooltip of a disabled finishing button: the first reason that applies.
const char* finish_blocker(const LauncherModel* m, const Words& w, std::string* storage) {
  // The checks run from the most basic need to the most specific, so the player sees one thing to
  // do at a time. A missing game file, for example, hides a BIOS problem until a file is chosen.
  if (!m->rom_selected || !has_text(m->rom_path)) {
    *storage = fmt("Select a %s first", w.noun.c_str());
    return storage->c_str();
  }
  if (m->prepare_busy) return tr("Wait for the current job to finish");
  if (m->bios_required && m->bios_needs_build)
    return launcher_model_bios_prepare_available(m)
               ? tr("Prepare this BIOS first, or switch to OpenBIOS")
               : tr("Generate & rebuild with this BIOS first, or switch to OpenBIOS");
  if (m->bios_required && !m->bios_ok) return tr("BIOS check required");
  if (m->netplay_on && m->profile != nullptr && m->profile->disc_identity != nullptr)
    return tr("Disc mount / track layout not accepted");
  // Null means that none of these reasons applies; the caller then draws no tooltip, though the
  // button stays disabled.
  return nullptr;
}

// The bottom row; true when the wizard closed.
bool draw_bottom_row(LauncherModel* m, const Words& w, bool confirm_only, bool regen,
                     bool own_prepare_block) {
  bool closed = false;
  if (m->toolchain_step) {
    if (ImGui::Button(tr("Back"), ImVec2(100.0f, 34.0f))) {
      // Going back also clears the choice to keep the current toolchain, so an available update
      // can be offered again, and empties both job texts so they do not carry over to the
      // toolchain page.
      m->setup_step = 0;
      m->toolchain_keep_current = 0;
      m->job_status[0] = '\0';
      m->job_error[0] = '\0';
    }
    ImGui::SameLine();
  }
  // The rebuild buttons appear here only if the page has no preparation block; with one, that
  // block already holds the button that starts the job.
  if (regen && !own_prepare_block) {
    // One call supplies both the disabled state and its explanation: a non-null text disables the
    // button and becomes its tooltip.
    const char* blocker = launcher_model_setup_bios_regen_blocker(m);
    ImGui::BeginDisabled(blocker != nullptr);
    if (ImGui::Button(launcher_model_bios_prepare_available(m)
                          ? launcher_model_bios_prepare_button(m)
                          : tr("Generate & rebuild"),
                      ImVec2(220.0f, 34.0f)))
      launcher_model_setup_start_bios_regen(m);
    ImGui::EndDisabled();
    if (blocker != nullptr && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      tooltip(blocker);
    ImGui::SameLine();
    if (ImGui::Button(tr("Use OpenBIOS"), ImVec2(130.0f, 34.0f)))
      launcher_model_request_bios_path(m, "");
    if (ImGui::IsItemHovered()) tooltip(tr("Play now with the bundled OpenBIOS (no rebuild)."));
    ImGui::SameLine();
  } else if (m->prepare_required) {
    // In this mode there is no finishing button. The wizard closes by itself in the first frame in
    // which the model allows it and action is not 3.
    if (launcher_model_can_finish_setup(m) && m->action != 3) {
      launcher_model_finish_setup(m);
      closed = true;
    }
  } else {
    // The same model check guards this button and the automatic finish above. finish_blocker
    // merely explains a refusal; it does not decide it.
    const bool can_finish = launcher_model_can_finish_setup(m) != 0;
    std::string label = confirm_only
                            ? (m->bios_required ? fmt("Confirm BIOS and %s", w.noun.c_str())
                                                : fmt("Confirm %s", w.noun.c_str()))
                            : std::string(tr("Continue to launcher"));
    if (label.size() > 63) label.resize(63);
    ImGui::BeginDisabled(!can_finish);
    if (ImGui::Button(label.c_str(), ImVec2(220.0f, 34.0f))) {
      launcher_model_finish_setup(m);
      closed = true;
    }
    ImGui::EndDisabled();
    if (!can_finish && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
      std::string storage;
      if (const char* reason = finish_blocker(m, w, &storage)) tooltip(reason);
    }
    ImGui::SameLine();
  }
  // Quit records action 2 in the model and leaves the return value alone, so pressing it does not
  // by itself report the wizard as closed.
  if (ImGui::Button(tr("Quit"), ImVec2(100.0f, 34.0f))) m->action = 2;
  return closed;
}

// True when the wizard closed or handed over to the progress dialog.
bool draw_media_page(LauncherModel* m, const LauncherTheme& t, const Words& w) {
  // Both flags are read once, before any block is drawn, so a BIOS picked or a button pressed
  // further down cannot mix two wordings within one frame.
  const bool confirm_only = launcher_model_setup_media_confirm_only(m) != 0;
  const bool regen = launcher_model_setup_needs_bios_regen(m) != 0;
  draw_media_heading(m, t, w, confirm_only, regen);
  gap(10.0f);
  if (m->bios_required) draw_bios_block(m, t, w);
  // Steps are numbered by what is shown: with a BIOS block the game is step 2 and the preparation
  // step 3; without it they are 1 and 2.
  const int number = m->bios_required ? 2 : 1;
  draw_game_block(m, t, w, number);
  const bool prepare = has_prepare_block(m, confirm_only);
  // Once a job has started, the rest of the page is skipped, because the progress dialog takes
  // over in this frame. Continuing would draw finishing buttons for a model that is already busy.
  if (prepare && draw_prepare_block(m, t, w, number + 1)) return true;
  // Drawn after the game block, so the result of "Find other discs" shows in the frame of the
  // click.
  job_texts(m, t);
  gap(14.0f);
  return draw_bottom_row(m, w, confirm_only, regen, prepare);
}

// The status text fits two lines of the progress dialog's width.
bool fits_two_lines(const char* text, void* context) {
  // The context must point to a float with the wrap width in pixels, as draw_setup_progress_modal
  // passes it.
  const float width = *static_cast<const float*>(context);
  const ImVec2 size = ImGui::CalcTextSize(text, nullptr, false, width);
  // The extra pixel absorbs rounding. With a line height of 16 the limit is 33: two wrapped lines
  // measure 32 and fit, three measure 48 and do not.
  return size.y <= ImGui::GetTextLineHeight() * 2.0f + 1.0f;
}

bool status_is_warning(const std::string& text) {
  // rfind with position 0 is a prefix test, so "WARNING" counts at the start only, while the other
  // two phrases count anywhere. The comparison is case-sensitive.
  return text.rfind("WARNING", 0) == 0 || text.find("Do not close") != std::string::npos ||
         text.find("DO NOT") != std::string::npos;
}

void center_next_window(float width) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // The pivot of 0.5 puts the window's middle, not its corner, on the viewport's centre. The
  // viewport position is added because it need not start at 0,0. Setting this on each call keeps
  // the dialog centred when the main window is resized.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // A height of 0 leaves the height to ImGui, which fits it to the content.
  ImGui::SetNextWindowSize(ImVec2(width, 0.0f), ImGuiCond_Always);
}

}  // namespace

SetupConsole setup_console_kind(const char* console_title) {
  std::string upper = console_title != nullptr ? console_title : "";
  // The lambda takes unsigned char because toupper is undefined for negative values, which bytes
  // above 127 would be where char is signed.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const auto has = [&](const char* word) { return upper.find(word) != std::string::npos; };
  // Matching is by substring and the first hit wins, so "Sony PlayStation" gives kPsx and "Super
  // Nintendo (SNES)" gives kSnes. A null, empty or unknown title falls through to kGeneric.
  if (has("PLAYSTATION") || has("PSX") || has("PS1")) return SetupConsole::kPsx;
  if (has("GAME BOY ADVANCE") || has("GBA")) return SetupConsole::kGba;
  if (has("SUPER NINTENDO") || has("SNES")) return SetupConsole::kSnes;
  return SetupConsole::kGeneric;
}

void setup_url_link(const char* label, const char* url) {
  if (tarsel_ui::text_link(label)) SDL_OpenURL(url);
  // The hover test refers to the last item drawn, so it has to follow the link directly. The
  // tooltip shows the address before the player opens it.
  if (ImGui::IsItemHovered()) tooltip(url);
}

void request_disc_slot_picker(LauncherModel* m, int slot) {
  PickRequest request;
  request.title =
      fmt("Select %s (.cue/.bin/.car/.chd)", text_or(launcher_model_disc_label(m, slot)));
  request.patterns = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};
  request.filter_label = tr("Disc image (.cue .bin .img .iso .car .chd)");
  request.embedded = true;
  // The slot is captured by value, since the loop index it comes from is gone by the time a later
  // pick arrives. The model is held by pointer and must still exist then; a null path leaves the
  // slot as it was.
  request.on_pick = [m, slot](const char* path) {
    if (path != nullptr) launcher_model_set_disc_path(m, slot, path);
  };
  ui_pick(m, std::move(request));
}

void draw_setup_disc_frame(LauncherModel* m, const LauncherTheme& t) {
  const int count = m->disc_count;
  const int located = launcher_model_discs_ready_count(m);
  text_coloured(fmt("%d of %d located", located, count).c_str(), located == count ? t.ok : t.warn);
  ImGui::SameLine();
  text_coloured(tr("- all discs are required."), t.text_dim);
  ImGui::SameLine();
  text_coloured("(?)", t.text_dim);
  if (ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
    ImGui::TextUnformatted(
        tr("Each disc must be a dump this game accepts: a .cue with its .bin tracks, a "
           "compressed dump or an official re-release image. Point the generation step at the "
           ".cue file when one exists."));
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  const ImGuiStyle& style = ImGui::GetStyle();
  // The child window is sized to hold every row, because its scrolling is switched off. Four discs
  // with a 24-pixel row and a padding of 8 give 4 * 24 + 2 * 8 = 112 pixels.
  const float height =
      static_cast<float>(count) * ImGui::GetFrameHeightWithSpacing() + style.WindowPadding.y * 2.0f;
  ImGui::BeginChild("##setup_discs", ImVec2(0.0f, height), true,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  const float row_width = ImGui::GetContentRegionAvail().x;
  for (int i = 0; i < count; ++i) {
    // Every row has a button labelled "Browse"; the pushed index makes their IDs differ. Without
    // it ImGui would treat them as one widget.
    ImGui::PushID(i);
    ImGui::AlignTextToFramePadding();
    text_coloured(text_or(launcher_model_disc_label(m, i)), t.text);
    ImGui::SameLine(72.0f);
    const char* path = text_or(launcher_model_disc_path(m, i));
    const char* suggested = launcher_model_disc_suggested_name(m, i);
    // A row shows the first that applies: the path of a ready disc, the file name to look for, or
    // "(not selected)". A path that is set but not ready is therefore not shown.
    if (launcher_model_disc_ready(m, i)) {
      char shown[512];
      elide_left(path, row_width - 100.0f, shown, sizeof shown);
      text_coloured(shown, t.text);
      if (ImGui::IsItemHovered()) tooltip(path);
    } else if (has_text(suggested)) {
      text_coloured(suggested, t.text_dim);
      if (ImGui::IsItemHovered()) tooltip(fmt("Look for a file named:\n%s", suggested).c_str());
    } else {
      text_coloured(tr("(not selected)"), t.text_dim);
    }
    // Puts the 88-pixel button at the right edge: a row 400 wide starts it at 312. The floor of 0
    // keeps a very narrow row from giving a negative offset.
    ImGui::SameLine(std::max(0.0f, row_width - 88.0f));
    if (ImGui::Button(tr("Browse"), ImVec2(88.0f, 0.0f))) request_disc_slot_picker(m, i);
    ImGui::PopID();
  }
  ImGui::EndChild();
  // The search works from a disc already picked, so it needs at least one located and at least one
  // missing: with 4 discs the button is active for 1 to 3 located.
  const bool can_find = located > 0 && located < count;
  ImGui::BeginDisabled(!can_find);
  if (ImGui::Button(tr("Find other discs"), ImVec2(150.0f, 28.0f))) {
    const int found = launcher_model_autofill_sibling_discs(m);
    const std::string status =
        found > 0 ? fmt("Located %d more disc image(s).", found)
                  : std::string(tr("No sibling disc images found next to the one you picked -- "
                                   "browse for them."));
    // The outcome goes into job_status, not into a text of this frame, so it stays visible on
    // later frames until something replaces or clears it.
    launcher_copy_text(m->job_status, sizeof m->job_status, status.c_str());
  }
  ImGui::EndDisabled();
  // The hint fits one of the two disabled cases, nothing picked yet. With all discs located the
  // button is also disabled but needs no explanation.
  if (located == 0 && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    tooltip(tr("Pick one disc first, then this looks for the rest."));
}

void draw_setup_progress_modal(LauncherModel* m, const LauncherTheme& t) {
  // Requested on each draw, so the dialog needs no open flag of its own: it shows for as long as
  // the caller keeps calling this while the model is busy.
  ImGui::OpenPopup(kProgressPopup);
  center_next_window(480.0f);
  if (!ImGui::BeginPopupModal(kProgressPopup, nullptr,
                              ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                                  ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize))
    return;
  const Words w = words_of(m);
  // The heading falls back from the job's own title to the host's button label and then to a plain
  // "Setup", so it is not blank when a job has no title.
  text_coloured(has_text(m->job_title)              ? m->job_title
                : has_text(m->prepare_button_label) ? m->prepare_button_label
                                                    : tr("Setup"),
                t.accent);
  colored_wrapped(
      t.text_dim,
      fmt("Please wait \xE2\x80\x94 %s is working. Do not close this window.", w.game.c_str())
          .c_str());
  gap(14.0f);
  // Measured inside the popup, because the usable width is known only after BeginPopupModal. The
  // local is passed by address and is read during the setup_status_text call.
  float width = ImGui::GetContentRegionAvail().x;
  const std::string status = setup_status_text(m->job_status, fits_two_lines, &width);
  const float top = ImGui::GetCursorPosY();
  ImGui::PushTextWrapPos(0.0f);
  text_coloured(status.c_str(), status_is_warning(status) ? t.warn : t.accent);
  ImGui::PopTextWrapPos();
  // Two lines are always kept for the status.
  ImGui::SetCursorPosY(
      std::max(ImGui::GetCursorPosY(), top + ImGui::GetTextLineHeightWithSpacing() * 2.0f));
  gap(8.0f);
  // A negative progress means the amount is unknown and selects the moving bar, driven by
  // job_spinner. The empty overlay text on the other bar suppresses the percentage ImGui would
  // print.
  if (m->job_progress < 0.0f)
    tarsel_ui::progress_indeterminate(m->job_spinner, ImVec2(-1.0f, 14.0f));
  else
    ImGui::ProgressBar(m->job_progress, ImVec2(-1.0f, 14.0f), "");
  if (has_text(m->job_error)) {
    gap(8.0f);
    colored_wrapped(t.warn, m->job_error);
  }
  ImGui::EndPopup();
}

void draw_setup_wizard_modal(LauncherModel* m, const LauncherTheme& t) {
  // A running job is enough to get past this line even with the wizard closed, so its progress
  // dialog shows then too. Without builds on offer nothing is drawn and the poll below is not
  // reached.
  if (!m->builds_offered || (!m->setup_open && !m->prepare_busy)) return;
  // Polling comes before the busy test, so a job that has ended can be noticed here and the wizard
  // return in the same frame. This is the one place in this function that polls, so it must run on
  // each frame while a job is active.
  launcher_model_poll_prepare_disc(m);
  if (m->prepare_busy) {
    draw_setup_progress_modal(m, t);
    return;
  }
  // Tested again because the first check also lets a busy model through with the wizard closed,
  // and the job may have ended in the poll.
  if (!m->setup_open) return;
  // An open embedded picker takes over the wizard's popup: its contents replace the page and the
  // window widens from 640 to 720 pixels. No second popup is opened for it.
  const bool browsing = g_picker.open && g_picker.embedded;
  ImGui::OpenPopup(kSetupPopup);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(browsing ? 720.0f : 640.0f, 0.0f), ImGuiCond_Always);
  // The height follows the content up to 92% of the viewport's work area; on a work area 1000
  // pixels high the wizard stops growing at 920. The very large maximum width leaves the width
  // practically unlimited.
  ImGui::SetNextWindowSizeConstraints(ImVec2(520.0f, 0.0f),
                                      ImVec2(10000.0f, vp->WorkSize.y * 0.92f));
  if (!ImGui::BeginPopupModal(kSetupPopup, nullptr,
                              ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize))
    return;
  bool closed = false;
  if (browsing) {
    draw_builtin_rom_picker_contents(m, t, false);
  } else {
    const Words w = words_of(m);
    // The toolchain page shows at step 0 when the model has such a step. Without one the media
    // page comes first, whatever setup_step holds.
    closed = m->toolchain_step && m->setup_step == 0 ? draw_toolchain_page(m, t, w)
                                                     : draw_media_page(m, t, w);
  }
  // The model is checked as well as the return value, since a call made by the page may have
  // closed the setup. CloseCurrentPopup acts on the popup being drawn, so it must come before
  // EndPopup.
  if (closed || !m->setup_open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  // A job started this frame: its progress dialog shows at once.
  if (m->prepare_busy) draw_setup_progress_modal(m, t);
}
