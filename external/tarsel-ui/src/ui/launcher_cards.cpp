// The cards' frames (see launcher_cards.h).
#include "ui/launcher_cards.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/launcher_pickers.h"
#include "core/model/launcher_automation.h"
#include "core/model/launcher_bios.h"
#include "core/model/launcher_display.h"
#include "core/model/launcher_extras.h"
#include "core/model/launcher_game_file.h"
#include "ui/imgui_compat.h"
#include "ui/launcher_art.h"
#include "ui/launcher_card_layout.h"
#include "ui/launcher_memcard_slots.h"
#include "ui/launcher_panels.h"
#include "ui/launcher_picker.h"
#include "ui/launcher_verdict_block.h"
#include "ui/launcher_views.h"

namespace {

// The fallback is a function static, built on the first call, so the returned reference stays
// valid after the call and callers can keep it for the whole draw.
const LauncherTheme& theme_or_default(const LauncherTheme* theme) {
  static const LauncherTheme fallback = launcher_theme_by_name(nullptr);
  return theme != nullptr ? *theme : fallback;
}

}  // namespace

namespace {

const char* media_noun(const LauncherModel* m) {
  return m->media_noun != nullptr && m->media_noun[0] != '\0' ? m->media_noun : "ROM";
}

bool has_text(const char* s) { return s != nullptr && s[0] != '\0'; }

bool is_disc_profile(const LauncherModel* m) {
  return m->profile != nullptr && m->profile->disc_media != 0;
}

// Asks the file system on each call and keeps no state, so the save row follows a file that
// appears or goes away while the launcher is open. The error_code overload reports a missing file
// as an error instead of throwing out of a draw call. An empty file still counts as a save.
bool save_file_exists(const LauncherModel* m) {
  if (!m->has_save_path || m->save_path[0] == '\0') return false;
  std::error_code ec;
  const auto size = std::filesystem::file_size(m->save_path, ec);
  return !ec && size != static_cast<std::uintmax_t>(-1);
}

bool offers_password(const LauncherModel* m) {
  return has_text(m->password_text_path) || has_text(m->password_record_path);
}

// Collects what panel_game_draw is about to draw below the art, before any of it is drawn. The
// conditions have to match those of the draw functions: a block that appears without its flag here
// is not reserved, and the art then takes the height that block needs.
GameCardParts game_card_parts(const LauncherModel* m, float wrap_width) {
  GameCardParts parts;
  parts.disc_verdict = is_disc_profile(m);
  parts.disc_count = launcher_model_disc_count(m);
  parts.save_path = m->has_save_path != 0;
  parts.password = offers_password(m);
  const bool bios_named = has_text(m->bios_name);
  parts.bios_named_missing = bios_named && launcher_model_bios_missing(m);
  parts.bios_applies_unnamed = launcher_model_bios_applies(m) && !bios_named;
  parts.edition = has_text(m->edition_label);
  parts.msu1_pending = m->msu1_patch_offer != 0;
  parts.builtin_fallback = g_native_picker_failed || !launcher_native_file_picker_available();
  // The notice has no fixed height, so it is measured as wrapped at the card's inner width. The
  // item spacing is the gap ImGui puts after it.
  if (m->status_text[0] != '\0')
    parts.notice_height = ImGui::CalcTextSize(m->status_text, nullptr, false, wrap_width).y +
                          ImGui::GetStyle().ItemSpacing.y;
  return parts;
}

// The drawn cartridge standing in for missing box art, A high.
void draw_cartridge_placeholder(float width, float art_h, const LauncherTheme& t) {
  // The shape is 0.72 as wide as it is high, unless the card is narrower: a height of 200 gives
  // 144.
  const float w = std::min(width, 0.72f * art_h);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 a(origin.x + (width - w) * 0.5f, origin.y);
  const ImVec2 b(a.x + w, a.y + art_h);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(a, b, tarsel_ui::to_u32(t.card), 6.0f);
  dl->AddRect(a, b, tarsel_ui::to_u32(t.border), 6.0f, 0, 1.0f);
  // The cartridge's measures are fractions of its body width g, so it scales as one piece. For w =
  // 144, g is about 74.9 and the body about 77.9 high.
  const float g = 0.52f * w;
  const float gh = 1.04f * g;
  const ImVec2 body(a.x + (w - g) * 0.5f, a.y + (art_h - gh) * 0.5f);
  dl->AddRectFilled(body, ImVec2(body.x + g, body.y + gh), tarsel_ui::to_u32(t.accent_dim), 0.1f * g);
  // The three strips start 0.052 g above the body's top edge and end inside it, so they are drawn
  // after the body to stay visible.
  for (float left : {0.2f, 0.44f, 0.68f})
    dl->AddRectFilled(ImVec2(body.x + left * g, body.y - 0.052f * g),
                      ImVec2(body.x + (left + 0.12f) * g, body.y + 0.104f * g),
                      tarsel_ui::to_u32(t.accent), 0.03f * g);
  dl->AddRectFilled(ImVec2(body.x + 0.16f * g, body.y + 0.312f * g),
                    ImVec2(body.x + g - 0.16f * g, body.y + gh - 0.1664f * g),
                    tarsel_ui::to_u32(t.surface_raised), 0.04f * g);
  // Draw list shapes do not move the cursor. This item reserves their space; without it the next
  // item would be drawn on top of them.
  ImGui::Dummy(ImVec2(width, art_h));
}

void draw_game_art(float width, float art_h, const LauncherTheme& t) {
  const LauncherTexture& tex = g_boxart;
  // The size checks also protect the divisions by height and width below.
  if (tex.name == 0 || tex.width <= 0 || tex.height <= 0) {
    draw_cartridge_placeholder(width, art_h, t);
    return;
  }
  float h = art_h;
  // Fits the picture to the height first and falls back to the width if that is too wide. A 400 x
  // 300 picture in a space 320 wide and 300 high would be 400 wide, so it becomes 320 x 240.
  float w = static_cast<float>(tex.width) * art_h / static_cast<float>(tex.height);
  if (w > width) {
    w = width;
    h = width * static_cast<float>(tex.height) / static_cast<float>(tex.width);
  }
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 a(origin.x + (width - w) * 0.5f, origin.y);
  const ImVec2 b(a.x + w, a.y + h);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddImageRounded(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(tex.name)), a, b,
                      ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 4.0f);
  dl->AddRect(a, b, tarsel_ui::to_u32(t.border), 4.0f, 0, 1.0f);
  // Reserves the height really drawn, not art_h, so a wide picture leaves no empty strip below it.
  ImGui::Dummy(ImVec2(width, h));
}

// A centred line: the check or cross mark, 6 pixels, the text.
void centred_state_line(const char* text, bool ok, float width, const LauncherTheme& t) {
  const float line = ImGui::GetTextLineHeight();
  // The mark is counted as one text line wide, plus the 6 pixel gap. A text wider than the card
  // starts at the left edge, because the offset never goes below 0.
  const float used = ImGui::CalcTextSize(text).x + line + 6.0f;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (width - used) * 0.5f));
  state_mark(ok, t);
  ImGui::SameLine(0.0f, 6.0f);
  ImGui::PushStyleColor(ImGuiCol_Text, tarsel_ui::to_vec4(ok ? t.ok : t.warn));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

void wrapped_text(const char* text, const LauncherColor& colour, float width);

// The state line has three cases, and only a selected ROM is asked whether it is verified. Two
// warnings can follow: one for a ROM that is itself the edition's, one for a remembered file that
// is gone, the latter only while nothing is selected.
void draw_game_verdict(const LauncherModel* m, float width, const LauncherTheme& t) {
  const char* noun = media_noun(m);
  const bool verified = m->rom_selected && launcher_model_rom_verified(m);
  const char* format = !m->rom_selected ? "No %s loaded"
                       : verified        ? "%s verified"
                                         : "%s not recognized";
  char text[64];
  // The translated text is the format string, so each translation has to keep exactly one %s for
  // the noun.
  std::snprintf(text, sizeof text, launcher_i18n_text(format), noun);
  centred_state_line(text, verified, width, t);
  if (m->rom_is_edition && has_text(m->edition_label)) {
    char note[320];
    // This translation needs two %s, both filled with the edition label.
    std::snprintf(note, sizeof note,
                  launcher_i18n_text("This is the %s ROM. Pick your unmodified ROM and switch %s "
                                     "on to play it."),
                  m->edition_label, m->edition_label);
    wrapped_text(note, t.warn, width);
  }
  if (!m->rom_selected && m->rom_remembered_missing[0] != '\0') {
    char note[640];
    std::snprintf(note, sizeof note, "%s %s", launcher_i18n_text("The remembered file no longer exists:"),
                  m->rom_remembered_missing);
    wrapped_text(note, t.warn, width);
  }
}

void draw_file_table(const LauncherModel* m, float width, const LauncherTheme& t) {
  // ImGui wants EndTable only after a BeginTable that returned true, so this early return must not
  // reach it.
  if (!ImGui::BeginTable("meta", 2, ImGuiTableFlags_SizingStretchProp, ImVec2(width, 0.0f)))
    return;
  ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76.0f);
  ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
  // The key is translated; the value is shown as it is.
  auto row = [&t](const char* key, const char* value) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::PushStyleColor(ImGuiCol_Text, tarsel_ui::to_vec4(t.text_dim));
    ImGui::TextUnformatted(launcher_i18n_text(key));
    ImGui::PopStyleColor();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(value);
  };
  if (!is_disc_profile(m) && has_text(m->region_label)) row("Region", m->region_label);
  // Without a ROM the row stays with an empty value, so the table keeps its File line.
  row("File", m->rom_selected ? m->rom_display_name : "");
  ImGui::EndTable();
}

// Text from the host or a file, wrapped at `width` from the cursor.
void wrapped_text(const char* text, const LauncherColor& colour, float width) {
  // The wrap position is measured from the window's left edge, not from the cursor, which is why
  // the cursor's x is added.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  ImGui::PushStyleColor(ImGuiCol_Text, tarsel_ui::to_vec4(colour));
  // Unformatted output prints a percent sign in the text literally.
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
}

// Draws the main Browse button and, when the desktop picker failed or is not available, the reason
// with a second button that opens the built-in picker. game_card_parts tests the same two
// conditions for builtin_fallback, so the reserved height and this block have to change together.
void draw_browse_buttons(LauncherModel* m, float width, const LauncherTheme& t) {
  const char* noun = media_noun(m);
  const bool sbi = m->rom_sidecar_name != nullptr;
  const RomPatterns patterns = rom_patterns(m);
  // A multi-disc game names the slot the picked file goes to.
  const int disc = launcher_model_disc_count(m) > 1
                       ? launcher_model_disc_number(m, launcher_model_disc_selected(m))
                       : 0;
  // A disc of 0 means no slot number, and the text stays empty. On a multi-disc game with slot 2
  // selected the label ends in " 2".
  char number[16] = "";
  if (disc >= 1) std::snprintf(number, sizeof number, " %d", disc);
  char label[48];
  std::snprintf(label, sizeof label, "%s %s%s%s", launcher_i18n_text("Browse For"),
                launcher_i18n_text(noun), number, sbi ? " / SBI" : "");
  if (ImGui::Button(label, ImVec2(width, 34.0f))) {
    char title[64];
    if (disc >= 1)
      std::snprintf(title, sizeof title, "Select %s %d", noun, disc);
    else
      std::snprintf(title, sizeof title, "Select %s%s", noun, sbi ? " / SBI" : "");
    request_rom_picker(m, title, patterns.list, patterns.count, patterns.label, false);
  }
  // A picker that was tried and failed is reported ahead of one that is not available. With
  // neither, why is null and the function ends after the main button.
  const char* why = g_native_picker_failed ? "The desktop file picker could not run."
                    : !launcher_native_file_picker_available()
                        ? "No desktop file picker (zenity/kdialog) found."
                        : nullptr;
  if (why == nullptr) return;
  wrapped_text(launcher_i18n_text(why), t.text_dim, width);
  char builtin[64];
  std::snprintf(builtin, sizeof builtin, "%s %s (built-in)", launcher_i18n_text("Browse For"),
                launcher_i18n_text(noun));
  if (ImGui::Button(builtin, ImVec2(width, 28.0f))) {
    char title[64];
    std::snprintf(title, sizeof title, "Select %s", noun);
    PickRequest request =
        rom_pick_request(m, title, patterns.list, patterns.count, patterns.label, false);
    // The callback holds the model's pointer, so the model has to outlive the request. A null path
    // leaves the current ROM alone.
    request.on_pick = [m](const char* path) {
      if (path != nullptr) launcher_model_set_rom(m, path);
    };
    open_builtin_picker(m, std::move(request));
  }
}

// Has two cases that exclude each other. A BIOS that applies but has no name from the host gets
// its state, a message and a Browse button here. A named one appears only while it is missing, and
// only as text that sends the player to Settings.
void draw_bios_status(LauncherModel* m, float width, const LauncherTheme& t) {
  const bool named = has_text(m->bios_name);
  if (launcher_model_bios_applies(m) && !named) {
    ImGui::Dummy(ImVec2(0.0f, 10.0f));
    const bool verified = m->bios_ok != 0;
    // The verdict is tested before the path, so a verified BIOS with an empty path still reads as
    // verified; the message below then says more about it.
    const char* text = verified                         ? "BIOS verified"
                       : m->settings.bios_path[0] != '\0' ? "BIOS not recognized"
                                                        : "No BIOS loaded";
    centred_state_line(launcher_i18n_text(text), verified, width, t);
    // Why a pick was refused (the previous choice stays), or which BIOS an
    // empty choice stands for.
    const bool say = !verified || m->bios_rejected || m->settings.bios_path[0] == '\0';
    // The message is left out only when a chosen BIOS is verified and the last pick was not
    // rejected.
    if (say && m->bios_message[0] != '\0')
      wrapped_text(m->bios_message, m->bios_rejected ? t.warn : t.text_dim, width);
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    char label[48];
    std::snprintf(label, sizeof label, "%s %s", launcher_i18n_text("Browse For"),
                  launcher_i18n_text("BIOS"));
    if (ImGui::Button(label, ImVec2(width, 34.0f))) request_bios_picker(m, nullptr, false);
  }
  if (named && launcher_model_bios_missing(m)) {
    ImGui::Dummy(ImVec2(0.0f, 10.0f));
    char text[192];
    std::snprintf(text, sizeof text, "%s %s", m->bios_name, launcher_i18n_text("required"));
    wrapped_text(text, t.warn, width);
    if (m->bios_message[0] != '\0') wrapped_text(m->bios_message, t.text_dim, width);
    wrapped_text(launcher_i18n_text("Select it in Settings > System."), t.text_dim, width);
  }
}

// A block framed by an outline in `border` (W wide, its body padded like a
// card's). The card already paints the card colour behind it, so only the
// outline is drawn (card regions do not nest).
template <typename Body>
void outlined_block(const char* id, float width, const LauncherColor& border, Body body) {
  // The body's height is known only once it has been drawn, so the body goes into a group, the
  // group is measured and the outline is added last. The body gets the width left between the two
  // paddings.
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImGui::PushID(id);
  ImGui::BeginGroup();
  // An item of full width and no height makes the group as wide as the block, even if the body is
  // narrower.
  ImGui::Dummy(ImVec2(width, 0.0f));
  // The empty item moved the cursor down by one item spacing. That is taken back and the padding
  // put in its place, so the body starts exactly one padding below the outline's top.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() - style.ItemSpacing.y + style.WindowPadding.y);
  ImGui::Indent(style.WindowPadding.x);
  body(width - 2.0f * style.WindowPadding.x);
  ImGui::Unindent(style.WindowPadding.x);
  // One item spacing already follows the body's last item, so only the rest of the padding is
  // added: with a padding of 16 and a spacing of 8 this is 8.
  ImGui::Dummy(ImVec2(0.0f, style.WindowPadding.y - style.ItemSpacing.y));
  ImGui::EndGroup();
  ImGui::PopID();
  // Right after EndGroup the whole group counts as the last item, and its lower edge is the
  // block's. Nothing may be drawn between the two calls.
  const ImVec2 end(start.x + width, ImGui::GetItemRectMax().y);
  ImGui::GetWindowDrawList()->AddRect(start, end, tarsel_ui::to_u32(border), style.ChildRounding,
                                      0, std::max(1.0f, style.ChildBorderSize));
}

// The edition switch in a frame of its own: the frame turns to the accent
// colour while the edition is on.
void draw_edition_block(LauncherModel* m, float width, const LauncherTheme& t) {
  if (!has_text(m->edition_label)) return;
  ImGui::Dummy(ImVec2(0.0f, 10.0f));
  const bool on = m->settings.edition_enabled != 0;
  outlined_block("edition_block", width, on ? t.accent : t.border, [&](float inner) {
    // ImGui flips this local copy; the setting itself changes only through the model's toggle, and
    // the frame's colour follows it on the next draw.
    bool checked = on;
    if (ImGui::Checkbox(m->edition_label, &checked)) launcher_model_toggle_edition(m);
    if (has_text(m->edition_description)) wrapped_text(m->edition_description, t.text_dim, inner);
  });
}

// The MSU-1 patch offer, framed in the warning colour until it is answered.
void draw_msu1_block(LauncherModel* m, float width, const LauncherTheme& t) {
  // The offer is read again on each draw, so the block and its two buttons stay until the model
  // clears it.
  if (m->msu1_patch_offer == 0) return;
  ImGui::Dummy(ImVec2(0.0f, 10.0f));
  outlined_block("msu1_patch_block", width, t.warn, [&](float inner) {
    text_coloured(launcher_i18n_text("MSU-1 patch available"), t.warn);
    const char* note = has_text(m->msu1_note)
                           ? m->msu1_note
                           : launcher_i18n_text(
                                 "An MSU-1 patch exists for this game. Patch a copy beside your "
                                 "ROM (the original is never modified)?");
    wrapped_text(note, t.text_dim, inner);
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    if (ImGui::Button(launcher_i18n_text("Patch ROM"), ImVec2(inner, 32.0f)))
      launcher_model_apply_msu1_patch(m);
    ImGui::Dummy(ImVec2(0.0f, t.space_xs));
    if (ImGui::Button(launcher_i18n_text("Skip (Play Unpatched)"), ImVec2(inner, 32.0f)))
      launcher_model_skip_msu1_patch(m);
  });
}

// The password editor's state for the run: whether it is open and the text
// being typed (a copy of the stored password when it opened).
bool s_pw_editing = false;
// The size limits the typed password to 127 bytes plus the terminator.
char s_pw_buf[128];

const char* password_label(const LauncherModel* m) {
  if (has_text(m->password_hint)) return m->password_hint;
  if (has_text(m->password_record_note)) return m->password_record_note;
  return launcher_i18n_text("Password");
}

void draw_password_row(LauncherModel* m, const LauncherTheme& t) {
  ImGui::AlignTextToFramePadding();
  text_coloured(password_label(m), t.text_dim);
  ImGui::SameLine(0.0f, t.space_l);
  // SameLine counts from the window's left edge while content_right is a screen position, so the
  // window's x is subtracted.
  const float row_end = tarsel_ui::content_right() - ImGui::GetWindowPos().x;
  if (!s_pw_editing) {
    if (m->password_text[0] != '\0')
      ImGui::TextUnformatted(m->password_text);
    else
      text_coloured(launcher_i18n_text("(Not set)"), t.text_dim);
    ImGui::SameLine(row_end - 84.0f);
    if (ImGui::Button(launcher_i18n_text("Edit"), ImVec2(84.0f, 30.0f))) {
      // Editing works on a copy, so Cancel only has to close the editor: the stored password was
      // never touched, and the next Edit overwrites the buffer.
      std::snprintf(s_pw_buf, sizeof s_pw_buf, "%s", m->password_text);
      s_pw_editing = true;
    }
    return;
  }
  const float avail = tarsel_ui::content_right() - ImGui::GetCursorScreenPos().x;
  // The field takes what the two 84 pixel buttons and their gaps leave: with 400 available and a
  // space_s of 8 that is 216. It never gets narrower than 80.
  ImGui::SetNextItemWidth(std::max(80.0f, avail - 168.0f - 2.0f * t.space_s));
  ImGui::InputText("##pwedit", s_pw_buf, sizeof s_pw_buf);
  ImGui::SameLine(0.0f, t.space_s);
  if (ImGui::Button(launcher_i18n_text("Save"), ImVec2(84.0f, 30.0f))) {
    launcher_model_password_commit(m, s_pw_buf);
    s_pw_editing = false;
  }
  ImGui::SameLine(0.0f, t.space_s);
  if (ImGui::Button(launcher_i18n_text("Cancel"), ImVec2(84.0f, 30.0f))) s_pw_editing = false;
}

}  // namespace

// Draws up to two rows: the password row if the host offers one, then the save file's row. With a
// password and no save path it stops after the first. Without a password the save row is drawn
// even if there is no path, and then reads as having no save.
void draw_save_row(LauncherModel* m, const LauncherTheme* theme) {
  const LauncherTheme& t = theme_or_default(theme);
  if (offers_password(m)) {
    draw_password_row(m, t);
    if (!m->has_save_path) return;
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
  }
  const bool exists = save_file_exists(m);
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, tarsel_ui::to_vec4(t.text_dim));
  ImGui::TextUnformatted(launcher_i18n_text("Save"));
  ImGui::PopStyleColor();
  ImGui::SameLine(76.0f);
  // The width of Import, Clear and the gap between them, used both to limit the file name and to
  // place the buttons at the right edge.
  const float buttons = 168.0f + t.space_s;
  if (exists) {
    const char* name = path_file_name(m->save_path);
    // What is left between the label and the buttons, less a margin, so a long name is shortened
    // before it runs under Import.
    const float room = tarsel_ui::content_right() - ImGui::GetCursorScreenPos().x - buttons -
                       t.space_m;
    // A row with no room left shows the name whole and lets it clip.
    char shown[128];
    ImGui::TextUnformatted(room > 0.0f ? elide_right(name, room, shown, sizeof shown) : name);
  } else {
    ImGui::PushStyleColor(ImGuiCol_Text, tarsel_ui::to_vec4(t.text_dim));
    ImGui::TextUnformatted(launcher_i18n_text("no save yet"));
    ImGui::PopStyleColor();
  }
  // Turns the screen position into a window offset, as in the password row.
  ImGui::SameLine(tarsel_ui::content_right() - ImGui::GetWindowPos().x - buttons);
  if (ImGui::Button(launcher_i18n_text("Import"), ImVec2(84.0f, 30.0f)))
    ui_pick_file(m, "Import SRAM save", {"*.srm", "*.sav"}, "Battery save (.srm .sav)",
                 [m](const char* path) {
                   if (path != nullptr) launcher_model_import_sram(m, path);
                 });
  ImGui::SameLine(0.0f, t.space_s);
  // With no save file Clear is greyed out and cannot be clicked, so the model is asked to clear
  // only a save that was found this frame.
  ImGui::BeginDisabled(!exists);
  if (ImGui::Button(launcher_i18n_text("Clear"), ImVec2(84.0f, 30.0f)))
    launcher_model_clear_sram(m);
  ImGui::EndDisabled();
}

// Draws the game card from top to bottom. The art comes first but gets only the height the other
// parts leave, so these are measured before anything is drawn. Each block below the art has a
// counterpart in game_card_parts and game_card_reserved_height.
void panel_game_draw(LauncherModel* m, const LauncherTheme* theme) {
  const LauncherTheme& t = theme_or_default(theme);
  // Taken before the card opens, because the fill at the end measures from the card's outer top
  // edge.
  const float card_top = ImGui::GetCursorPosY();
  tarsel_ui::begin_auto_child("game", 0.0f, true);
  // Card regions are groups in the column, so their width is the region's,
  // not the window's.
  const float width = tarsel_ui::content_right() - ImGui::GetCursorScreenPos().x;
  const float art_h = game_art_height(game_card_parts(m, width), g_game_visible_h,
                                      ImGui::GetStyle().WindowPadding.y);
  // A height of 0 drops the gap along with the art.
  if (art_h > 0.0f) {
    draw_game_art(width, art_h, t);
    ImGui::Dummy(ImVec2(0.0f, 10.0f));
  }
  if (is_disc_profile(m)) {
    draw_verdict_block(m, &t, width);
  } else {
    draw_game_verdict(m, width, t);
  }
  ImGui::Dummy(ImVec2(0.0f, 10.0f));
  draw_file_table(m, width, t);
  ImGui::Dummy(ImVec2(0.0f, 12.0f));
  draw_browse_buttons(m, width, t);
  draw_bios_status(m, width, t);
  if (m->status_text[0] != '\0') {
    ImGui::PushStyleColor(ImGuiCol_Text, tarsel_ui::to_vec4(t.warn));
    // The notice is passed as an argument, not as the format, so percent signs in it are harmless.
    ImGui::TextWrapped("%s", m->status_text);
    ImGui::PopStyleColor();
  }
  draw_edition_block(m, width, t);
  draw_msu1_block(m, width, t);
  // The same two conditions set save_path and password in game_card_parts, each of which reserves
  // 96.
  if (m->has_save_path || offers_password(m)) {
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    // A separator as wide as the card (a window separator would cross the
    // neighbouring column).
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddLine(at, ImVec2(at.x + width, at.y),
                                        tarsel_ui::to_u32(t.border), 1.0f);
    ImGui::Dummy(ImVec2(width, 1.0f));
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    draw_save_row(m, &t);
  }
  // With the column to itself the card reaches the bottom of the view.
  if (g_game_fill_h) {
    // The card ends its padding below the last item.
    const float rest = std::floor(card_top + g_game_visible_h - ImGui::GetCursorPosY() -
                                  ImGui::GetStyle().WindowPadding.y);
    // Rounded down so that a fraction of a pixel cannot push the card past the view's bottom. A
    // card that is already taller gets no filler.
    if (rest > 0.0f) ImGui::Dummy(ImVec2(0.0f, rest));
  }
  tarsel_ui::end_auto_child();
}

// A profile with save_panel 2 gets the memory card slots instead of this card; the return comes
// before begin_auto_child, so no region is left open. Otherwise the card holds the same row that
// ends the game card.
void panel_save_draw(LauncherModel* m, const LauncherTheme* theme) {
  const LauncherTheme& t = theme_or_default(theme);
  if (m->profile != nullptr && m->profile->save_panel == 2) {
    draw_memcard_slots(m, t);
    return;
  }
  tarsel_ui::begin_auto_child("save", 0.0f, true);
  eyebrow_tracked("SAVES");
  draw_save_row(m, &t);
  tarsel_ui::end_auto_child();
}
