// The room page (view 7): seats, spectators, chat, its header line and its
// footer (see np_lobby.h).
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/launcher_mod_filters.h"
#include "core/model/launcher_automation.h"
#include "core/model/launcher_extras.h"
#include "core/model/launcher_game_file.h"
#include "ui/imgui_compat.h"
#include "ui/launcher_backdrop.h"
#include "ui/launcher_picker.h"
#include "ui/np_emoji_text.h"
#include "ui/np_lobby.h"

namespace {

using tarsel_ui::to_u32;
using tarsel_ui::to_vec4;

const char* tr(const char* text) {
  return launcher_i18n_text(text);
}

// The drag source and the drop target must use the same type name, or ImGui will not deliver the
// payload. The data is one int32_t slot number.
constexpr const char* kPayload = "NETPLAY_MEMBER_SLOT";
constexpr float kRowH = 42.0f;

// One seat table: seats [first, end) of the players, or the spectators.
struct SeatTable {
  const char* id;
  const char* caption;
  bool spectators;
  // The end is exclusive. For the spectator table these are indexes into the spectators array, not
  // slots; slot_of turns them into slots.
  int first, end;
};

// Gives a record even for an empty seat, so callers must check `occupied` before showing a member.
// The pointer leads into the snapshot and is valid only as long as that is.
const TarselLauncherCNetplayMember* seat_at(const LobbySnapshot& s, const SeatTable& table, int i,
                                            bool* occupied) {
  if (table.spectators) {
    *occupied = s.spectator_occupied[i] != 0;
    return &s.spectators[i];
  }
  *occupied = s.seat_occupied[i] != 0;
  return &s.seats[i];
}

// Slots number both tables in one sequence, which is what the network calls expect: with a first
// spectator slot of 8, spectator row 1 is slot 9.
int slot_of(const LobbySnapshot& s, const SeatTable& table, int i) {
  return table.spectators ? s.spectator_first_slot + i : i;
}

// The member sitting at `slot`, or null.
const TarselLauncherCNetplayMember* member_at_slot(const LobbySnapshot& s, int slot) {
  // A player seat is tried first. An empty one falls through to the spectator range and ends as
  // null if the slot is not in there.
  if (slot >= 0 && slot < 8 && s.seat_occupied[slot]) return &s.seats[slot];
  const int i = slot - s.spectator_first_slot;
  if (s.spectator_count > 0 && i >= 0 && i < s.spectator_count && s.spectator_occupied[i])
    return &s.spectators[i];
  return nullptr;
}

// Both tables count from 1 on screen: slot 1 reads "P2", and with a first spectator slot of 8,
// slot 9 reads "S2".
void seat_label(const LobbySnapshot& s, int slot, char* out, size_t size) {
  const int i = slot - s.spectator_first_slot;
  if (s.spectator_count > 0 && i >= 0 && i < s.spectator_count)
    std::snprintf(out, size, "S%d", i + 1);
  else
    std::snprintf(out, size, "P%d", slot + 1);
}

bool is_spectator_slot(const LobbySnapshot& s, int slot) {
  const int i = slot - s.spectator_first_slot;
  return s.spectator_count > 0 && i >= 0 && i < s.spectator_count;
}

// ---- Memory cards and BIOS (PLAYSTATION rooms) --------------------------------

// This player's slot-1 memory card can go into the match: switched on, named,
// and not found broken when inspected.
bool own_memcard_usable(const LauncherModel* m) {
  return m->settings.memcard_enabled[0] != 0 && m->settings.memcard_path[0][0] != '\0' &&
         (m->memcard_inspected[0] == 0 || m->memcard_valid[0] != 0);
}

bool guest_cards_allowed(const NpTable* np) {
  return np_int(np, &NpTable::guest_cards_allowed, 1) != 0;
}

// What the memory-card icon of seat P2 tells.
enum class GuestCard { kIn, kOffByHost, kOldLauncher, kNotOffered, kMissing };

// The order decides which reason is shown when several apply: with guest cards turned off, P2 sees
// that even if they also have no card. kIn is reached only when every test passes.
GuestCard guest_card_state(const NpTable* np, const TarselLauncherCNetplayMember& p) {
  if (!guest_cards_allowed(np)) return GuestCard::kOffByHost;
  if (p.can_bring_memcard == 0) return GuestCard::kOldLauncher;
  if (p.has_slot1_memcard == 0) return GuestCard::kMissing;
  if (p.offers_memcard == 0) return GuestCard::kNotOffered;
  return GuestCard::kIn;
}

// Returns untranslated text, which guest_card_icon passes through tr. The last return covers a
// value outside the enum.
const char* guest_card_tooltip(GuestCard state) {
  switch (state) {
    case GuestCard::kIn: return "P2's memory card is in: it is slot 2 for everyone this match.";
    case GuestCard::kOffByHost: return "The host has turned guest memory cards off.";
    case GuestCard::kOldLauncher: return "P2's launcher is too old to bring a memory card.";
    case GuestCard::kNotOffered: return "P2 has a memory card but is not bringing it.";
    case GuestCard::kMissing: return "P2 has no memory card in slot 1.";
  }
  return "";
}

// The small card icon beside P2's name; a click switches the offer (P2) or
// the room's permission (the host).
void guest_card_icon(const LauncherModel* m, const LauncherTheme& t, const NpTable* np,
                     const LobbySnapshot& s, const TarselLauncherCNetplayMember& p) {
  // Taken before the click is handled, so the icon is drawn in the old state on the frame of the
  // click.
  const GuestCard state = guest_card_state(np, p);
  ImGui::SameLine(0.0f, 8.0f);
  if (ImGui::InvisibleButton("##guest_card", ImVec2(26.0f, 18.0f))) {
    // Tested before the host check: a host who sits in P2 switches their own offer here, not the
    // room's permission. The last argument is the new offer, 0 or 1.
    if (p.is_self)
      np_do(np, &NpTable::set_memory_card, own_memcard_usable(m) ? 1 : 0,
            p.offers_memcard != 0 ? 0 : 1);
    else if (s.local_is_host)
      np_do(np, &NpTable::set_guest_cards_allowed, guest_cards_allowed(np) ? 0 : 1);
  }
  // The rectangle belongs to the last item submitted, so it has to be read before any other widget
  // is added.
  const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
  LauncherColor fill = t.surface_raised, edge = t.border;
  if (state == GuestCard::kIn) fill = edge = t.ok;
  if (state == GuestCard::kOffByHost) edge = t.warn;
  if (state == GuestCard::kNotOffered) edge = t.text_dim;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // A fill means that P2 has a card, in the ok colour when it is in play. The other states show an
  // outline only.
  const bool filled = state == GuestCard::kIn || state == GuestCard::kNotOffered;
  if (filled) dl->AddRectFilled(lo, hi, to_u32(fill), 3.0f);
  dl->AddRect(lo, hi, to_u32(edge), 3.0f, 0, 1.5f);
  // The card's contacts along its lower edge.
  dl->AddLine(ImVec2(lo.x + 6.0f, hi.y - 5.0f), ImVec2(hi.x - 6.0f, hi.y - 5.0f),
              to_u32(filled ? t.card : edge), 1.5f);
  if (ImGui::IsItemHovered()) np_tooltip(tr(guest_card_tooltip(state)), 360.0f);
}

// Seat P2 brings their card: the line under the player table.
void guest_card_line(const LauncherTheme& t, const NpTable* np, const LobbySnapshot& s) {
  // Index 1 is seat P2, the only guest whose card can come in; an empty seat or any state but kIn
  // draws no line.
  if (s.seat_count < 2 || !s.seat_occupied[1]) return;
  const TarselLauncherCNetplayMember& p = s.seats[1];
  if (guest_card_state(np, p) != GuestCard::kIn) return;
  char line[200];
  std::snprintf(line, sizeof line,
                tr("P2 (%s) brings their memory card \xE2\x80\x94 it is slot 2 for everyone this "
                   "match."),
                p.name);
  np_text_wrapped_colored(t.text_dim, line, 0.0f);
}

// Which BIOS the members agree on.
void bios_summary(const LauncherTheme& t, const LobbySnapshot& s) {
  // Agreement is assumed until a member is known to lack the retail BIOS, so somebody whose BIOS
  // is not known yet does not turn the line into a warning.
  bool host_open = false, all_retail = true;
  const auto look = [&](const TarselLauncherCNetplayMember& p) {
    if (p.is_host && p.uses_open_bios) host_open = true;
    if (p.bios_known && !p.has_retail_bios) all_retail = false;
  };
  for (int i = 0; i < s.seat_count; ++i)
    if (s.seat_occupied[i]) look(s.seats[i]);
  for (int i = 0; i < s.spectator_count; ++i)
    if (s.spectator_occupied[i]) look(s.spectators[i]);
  // The host's choice is tested first: with the host on OpenBIOS and a guest without the retail
  // file, the text names the host's selection in the ok colour.
  const char* line =
      host_open ? "Host has selected OpenBIOS for this session.\nNote: Save states are not cross "
                  "compatible with SCPH1001 and OpenBIOS sessions"
      : all_retail
          ? "All users agree on proprietary BIOS SCPH1001.bin for this session.\nNote: Save "
            "states are not cross compatible with SCPH1001 and OpenBIOS sessions"
          : "1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.\n"
            "Note: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";
  np_text_wrapped_colored(host_open || all_retail ? t.ok : t.warn, tr(line), 0.0f);
}

// Dropping the row of slot a onto slot b.
void drop_seat(LauncherModel* m, const NpTable* np, const LobbySnapshot& s, int a, int b) {
  // The host moves anybody at once through move_member. Everyone else can drag only their own row,
  // which asks for a free seat or asks the occupant of a taken one to swap.
  const TarselLauncherCNetplayMember* mover = member_at_slot(s, a);
  if (a == b || mover == nullptr) return;
  const TarselLauncherCNetplayMember* occupant = member_at_slot(s, b);
  char target[16];
  seat_label(s, b, target, sizeof target);
  char line[160];
  const bool own = mover->is_self != 0;
  // A host whose table has no move_member goes on to the guest path below and can still move their
  // own row.
  if (s.local_is_host && np_has(np, &NpTable::move_member)) {
    // Asked only when the host's own row crosses between the two tables; moves inside one table,
    // and moves of other members, skip this test.
    if (own && is_spectator_slot(s, a) != is_spectator_slot(s, b) &&
        np_int(np, &NpTable::host_can_spectate, 1, b) == 0) {
      np_set_status(m, "This room cannot run the match with the host in the spectator table.");
      return;
    }
    // Non-zero means failure for move_member, request_seat and request_swap, the opposite of
    // getters such as member_get, where 0 means no result.
    if (np->move_member(np->context, a, b) != 0) {
      std::snprintf(line, sizeof line, "Could not move %s to %s.", mover->name, target);
      np_set_status(m, line);
    }
    return;
  }
  if (!own) return;
  if (occupant == nullptr) {
    if (np_int(np, &NpTable::request_seat, 1, b) != 0) {
      std::snprintf(line, sizeof line, "Could not move to %s (seat refused by the host).", target);
      np_set_status(m, line);
    }
    return;
  }
  // A request that goes out is not a swap yet. Its outcome arrives later through swap_result,
  // which swap_progress shows.
  if (!np_has(np, &NpTable::request_swap)) {
    std::snprintf(line, sizeof line, "%s is taken.", target);
    np_set_status(m, line);
  } else if (np->request_swap(np->context, b) != 0) {
    std::snprintf(line, sizeof line, "Could not ask %s to swap seats.", occupant->name);
    np_set_status(m, line);
  }
}

// Three bars of 14 pixels, 4 pixels apart, painted on the draw list so they take no layout space
// and do not replace the drag handle as the last item.
void grip(ImVec2 centre, const LauncherColor& c) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (int i = -1; i <= 1; ++i)
    dl->AddLine(ImVec2(centre.x - 7.0f, centre.y + i * 4.0f),
                ImVec2(centre.x + 7.0f, centre.y + i * 4.0f), to_u32(c), 1.5f);
}

void centre_text_vertically(float text_h) {
  // Text 18 pixels high moves down (42 - 18) / 2 - 3 = 9 pixels. The lower bound stops a large
  // font from being pushed upwards.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.0f, (kRowH - text_h) * 0.5f - 3.0f));
}

void status_cell(const LauncherModel* m, const LauncherTheme& t, const SeatTable& table,
                 const TarselLauncherCNetplayMember& p, bool occupied) {
  if (!occupied) {
    np_text_colored(t.text_dim, tr("Waiting"));
    return;
  }
  const bool mods_known = p.mods_known != 0;
  // The first matching state wins: a guest who lacks mods, lacks files and is not ready reads
  // "Needs mods". Counts of missing things are ignored until mods_known is set.
  if (p.is_host)
    np_text_colored(t.ok, tr("Host"));
  else if (table.spectators)
    np_text_colored(t.text_dim, tr("Watching"));
  else if (mods_known && p.missing_mods >= 1)
    np_text_colored(t.warn, tr("Needs mods"));
  else if (mods_known && p.missing_files >= 1)
    np_text_colored(t.warn, tr("Needs files"));
  else if (!p.ready)
    np_text_colored(t.warn, tr("Not ready"));
  else
    np_text_colored(t.ok, tr("Connected"));
  // Refers to the status text just drawn, so nothing may be submitted between the two.
  if (!ImGui::IsItemHovered()) return;
  // Unknown mods count as nothing missing, so a guest who is not ready is then told about the game
  // file.
  const bool nothing_missing = !mods_known || (p.missing_mods == 0 && p.missing_files == 0);
  if (!table.spectators && !p.is_host && !p.ready && nothing_missing) {
    np_tooltip(tr("Has not selected their copy of the game yet."), 360.0f);
  } else if (!table.spectators && !p.is_host && mods_known && p.missing_mods == 0 &&
             p.missing_files > 0) {
    char line[320];
    std::snprintf(line, sizeof line, tr("Has to select: %s"),
                  lobby_files_labels(m, p.files).c_str());
    np_tooltip(line, 360.0f);
  } else if (table.spectators) {
    // Placed ahead of the BIOS branch, so everyone in the spectator table gets this text,
    // including a host who sits there.
    np_tooltip(tr("Runs the match in sync. Its controllers do not reach the game."), 360.0f);
  } else if (p.bios_known) {
    char line[96];
    std::snprintf(line, sizeof line, tr("BIOS: %s%s"), p.uses_open_bios ? "OpenBIOS" : "SCPH-1001",
                  p.has_retail_bios ? "" : " (no SCPH dump)");
    np_tooltip(line, 360.0f);
  }
}

void kick_cell(const LobbySnapshot& s, const NpTable* np, const SeatTable& table,
               const TarselLauncherCNetplayMember& p, bool occupied, int slot) {
  const float cell = ImGui::GetContentRegionAvail().x;
  // Centres the 34 pixel button: a cell 50 pixels wide shifts it by 8. A narrower cell than the
  // button shifts it by nothing.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (cell - 34.0f) * 0.5f));
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (kRowH - 34.0f) * 0.5f - 3.0f);
  char boot[16];
  emoji_display("\xF0\x9F\xA5\xBE", boot, sizeof boot);
  const bool can =
      s.local_is_host && occupied && !p.is_self && !p.is_host && np_has(np, &NpTable::kick);
  if (can) {
    if (ImGui::Button("##kick", ImVec2(34.0f, 34.0f))) np->kick(np->context, slot);
  } else {
    // The button is still submitted when it cannot be used, because the icon and the tooltip below
    // need its rectangle and its hover state.
    ImGui::BeginDisabled();
    ImGui::Button("##kick", ImVec2(34.0f, 34.0f));
    ImGui::EndDisabled();
  }
  const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
  const ImVec2 size = ImGui::CalcTextSize(boot);
  // The button's own label is only a hidden ID, so the icon is painted over it, dimmed when
  // kicking is not possible.
  ImGui::GetWindowDrawList()->AddText(
      ImVec2((lo.x + hi.x - size.x) * 0.5f, (lo.y + hi.y - size.y) * 0.5f),
      ImGui::GetColorU32(ImGuiCol_Text, can ? 1.0f : 0.35f), boot);
  // ImGui reports disabled items as not hovered unless this flag is given; without it the reasons
  // below would never appear.
  if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  if (can)
    np_tooltip(tr("Kick player"), 360.0f);
  else if (!s.local_is_host)
    np_tooltip(tr("Only the host can kick"), 360.0f);
  else if (!occupied)
    np_tooltip(table.spectators ? tr("Open seat") : tr("Open slot"), 360.0f);
  else if (p.is_host)
    np_tooltip(tr("Cannot kick the host"), 360.0f);
  else
    np_tooltip(tr("Kick unavailable"), 360.0f);
}

// Draws one row in layers: a selectable over all columns takes drops, then the cursor goes back
// and the handle and cells are laid on top of it.
void seat_row(LauncherModel* m, const LauncherTheme& t, const NpTable* np, const LobbySnapshot& s,
              const SeatTable& table, int i) {
  bool occupied = false;
  const TarselLauncherCNetplayMember& p = *seat_at(s, table, i, &occupied);
  const int slot = slot_of(s, table, i);
  char label[16];
  seat_label(s, slot, label, sizeof label);
  ImGui::TableNextRow(0, kRowH);
  // Every row uses the same widget names, such as "##kick"; the slot in the ID stack keeps them
  // apart. It must be popped before the row ends.
  ImGui::PushID(slot);
  ImGui::TableSetColumnIndex(0);
  const ImVec2 row_start = ImGui::GetCursorPos();
  // AllowItemOverlap lets the handle, the card icon and the kick button, all submitted later, take
  // the mouse although this item covers the whole row.
  ImGui::Selectable("##member_row_drop", false,
                    ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap,
                    ImVec2(0.0f, kRowH - 6.0f));
  // The drop target attaches to the last item, so it must directly follow the selectable for the
  // whole row to accept drops.
  if (ImGui::BeginDragDropTarget()) {
    // Null until the mouse is released over this row with a matching payload; the data is then the
    // slot the drag started from.
    if (const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(kPayload))
      drop_seat(m, np, s, *static_cast<const int32_t*>(payload->Data), slot);
    ImGui::EndDragDropTarget();
  }
  ImGui::SetCursorPos(row_start);
  // The host may drag any occupied row, others only their own. Which of the two request calls is
  // needed is settled when the row is dropped.
  const bool draggable =
      occupied &&
      ((s.local_is_host && np_has(np, &NpTable::move_member)) ||
       (p.is_self && (np_has(np, &NpTable::request_seat) || np_has(np, &NpTable::request_swap))));
  ImGui::InvisibleButton("##member_drag_handle", ImVec2(28.0f, kRowH - 6.0f));
  const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
  grip(ImVec2((lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f), draggable ? t.text_dim : t.border);
  if (draggable && ImGui::BeginDragDropSource()) {
    // ImGui copies the payload, so a local variable is enough. The text that follows is the
    // preview shown beside the mouse.
    const int32_t dragged = slot;
    ImGui::SetDragDropPayload(kPayload, &dragged, sizeof dragged);
    ImGui::TextUnformatted(label);
    ImGui::SameLine();
    ImGui::TextUnformatted(p.name);
    ImGui::SameLine();
    ImGui::TextUnformatted(p.is_host          ? tr("Host")
                           : table.spectators ? tr("Watching")
                                              : tr("Connected"));
    ImGui::EndDragDropSource();
  }
  const float text_h = ImGui::GetTextLineHeight();
  ImGui::TableSetColumnIndex(1);
  centre_text_vertically(text_h);
  ImGui::TextUnformatted(label);
  ImGui::TableSetColumnIndex(2);
  centre_text_vertically(text_h);
  if (occupied) {
    np_draw_country_flag(t, p.country);
    // The converted name is for display only; the player menu below gets the name as the member
    // record holds it.
    char name[128];
    emoji_display(p.name, name, sizeof name);
    ImGui::TextUnformatted(name);
    if (!p.is_self) np_player_menu(m, t, p.account_id, p.name, nullptr);
    // Only seat P2 of the player table has the card icon, and only for a PlayStation profile whose
    // table can change the memory card.
    if (!table.spectators && slot == 1 && launcher_profile_is_psx(m) &&
        np_has(np, &NpTable::set_memory_card))
      guest_card_icon(m, t, np, s, p);
  } else {
    np_text_colored(t.text_dim, table.spectators ? tr("Open seat") : tr("Open slot"));
  }
  ImGui::TableSetColumnIndex(3);
  centre_text_vertically(text_h);
  status_cell(m, t, table, p, occupied);
  ImGui::TableSetColumnIndex(4);
  centre_text_vertically(text_h);
  // A dash stands for an empty seat, the local player's own row and a negative latency; a latency
  // of 0 is shown as "0 ms".
  if (!occupied || p.is_self || p.latency_ms < 0) {
    np_text_colored(t.text_dim, "\xE2\x80\x94");
  } else {
    char ms[24];
    std::snprintf(ms, sizeof ms, "%d ms", p.latency_ms);
    ImGui::TextUnformatted(ms);
  }
  ImGui::TableSetColumnIndex(5);
  kick_cell(s, np, table, p, occupied, slot);
  ImGui::PopID();
}

void draw_lobby_seats(LauncherModel* m, const LauncherTheme& t, const NpTable* np,
                      const LobbySnapshot& s, const SeatTable& table) {
  if (table.caption != nullptr) np_text_colored(t.text_dim, table.caption);
  // EndTable may only be called when BeginTable returned true, hence the early return. The 6 must
  // match the columns set up here and the indexes used by seat_row.
  if (!ImGui::BeginTable(table.id, 6, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH))
    return;
  ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32.0f);
  ImGui::TableSetupColumn(tr("Slot"), ImGuiTableColumnFlags_WidthFixed, 40.0f);
  ImGui::TableSetupColumn(table.spectators ? tr("Spectator") : tr("Player"),
                          ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn(tr("Status"), ImGuiTableColumnFlags_WidthFixed, 100.0f);
  ImGui::TableSetupColumn(tr("Latency"), ImGuiTableColumnFlags_WidthFixed, 72.0f);
  ImGui::TableSetupColumn(tr("Kick"), ImGuiTableColumnFlags_WidthFixed, 56.0f);
  ImGui::TableHeadersRow();
  for (int i = table.first; i < table.end; ++i) seat_row(m, t, np, s, table, i);
  ImGui::EndTable();
}

void swap_progress(const LauncherTheme& t, const NpTable* np) {
  // Of the three results handled, -1 stays on screen until the player confirms it, 2 is
  // acknowledged at once without a message, and 1 shows the wait.
  const int result = np_int(np, &NpTable::swap_result, 0);
  if (result == -1) {
    np_text_colored(t.warn, tr("That player kept their seat."));
    ImGui::SameLine();
    if (ImGui::SmallButton(tr("OK##swapres"))) np_do(np, &NpTable::swap_result_seen);
  } else if (result == 2) {
    np_do(np, &NpTable::swap_result_seen);
  } else if (result == 1) {
    np_text_colored(t.text_dim,
                    tr("Waiting for the other player to accept the seat swap\xE2\x80\xA6"));
  }
  const double left = np_swap_cooldown_left();
  if (left > 0.0) {
    char line[80];
    // Adding 1 after cutting the fraction keeps the countdown from reading 0 while it still runs:
    // 12.4 shows 13 and 0.3 shows 1.
    std::snprintf(line, sizeof line, tr("Declining seat requests for another %d s."),
                  static_cast<int>(left) + 1);
    np_text_colored(t.text_dim, line);
  }
}

void draw_seats_region(LauncherModel* m, const LauncherTheme& t, const NpTable* np,
                       const LobbySnapshot& s) {
  np_text_colored(t.eyebrow, tr("PLAYERS"));
  ImGui::SameLine();
  char seated[48];
  std::snprintf(seated, sizeof seated, tr("  %d / %d seated"), s.seated, s.seat_count);
  np_text_colored(t.text_dim, seated);
  if (m->np.netplay_status[0] != '\0') np_text_wrapped_colored(t.warn, m->np.netplay_status, 0.0f);
  const bool spectators = s.spectator_count > 0;
  // A linked room has the same seats as a normal one, split over two tables: indexes 0 and 1 for
  // console A, 2 and 3 for console B. Each table needs its own ID.
  if (s.linked) {
    np_text_colored(t.accent, tr("Parvex lobby"));
    ImGui::SameLine(0.0f, 0.0f);
    np_text_colored(t.text_dim, tr(" \xE2\x80\x94 two linked consoles, 2 players each"));
    draw_lobby_seats(m, t, np, s,
                     {"lobby_players_a", tr("Console A \xE2\x80\x94 Players 1 & 2"), false, 0, 2});
    draw_lobby_seats(m, t, np, s,
                     {"lobby_players_b", tr("Console B \xE2\x80\x94 Players 3 & 4"), false, 2,
                      std::min(s.seat_count, 4)});
    // Index 2 is P3 and index 3 is P4; one of them being taken is enough to count console B as in
    // use.
    const bool b_empty =
        s.seat_count < 3 || (!s.seat_occupied[2] && (s.seat_count < 4 || !s.seat_occupied[3]));
    if (b_empty)
      np_text_colored(t.text_dim, tr("Console B is empty \xE2\x80\x94 the match will start as a "
                                     "standard 2-player race."));
  } else {
    draw_lobby_seats(
        m, t, np, s,
        {"lobby_players", spectators ? tr("Players") : nullptr, false, 0, s.seat_count});
  }
  const bool psx = launcher_profile_is_psx(m);
  if (psx) guest_card_line(t, np, s);
  if (spectators) {
    draw_lobby_seats(m, t, np, s,
                     {"lobby_spectators", tr("Spectators"), true, 0, s.spectator_count});
    // The host can sit among the spectators, and the note differs for the host's own screen and
    // everybody else's.
    bool host_watching = false, self_host = false;
    for (int i = 0; i < s.spectator_count; ++i)
      if (s.spectator_occupied[i] && s.spectators[i].is_host) {
        host_watching = true;
        self_host = s.spectators[i].is_self != 0;
      }
    if (host_watching)
      np_text_wrapped_colored(t.text_dim,
                              self_host ? tr("You are hosting from the spectator table: you keep "
                                             "save states and the host controls; your controller "
                                             "is not in the game.")
                                        : tr("The host is spectating and still runs the match."),
                              0.0f);
  }
  if (psx) bios_summary(t, s);
  swap_progress(t, np);
  // The hint appears for a host who has at least one of the two calls; guests do not see it.
  if (s.local_is_host && (np_has(np, &NpTable::move_member) || np_has(np, &NpTable::kick)))
    np_text_colored(t.text_dim, spectators ? tr("Drag a row to move a player; drag between the "
                                                "tables to move somebody in or out of play.")
                                           : tr("Drag a row to move a player to another seat."));
}

void draw_side_region(LauncherModel* m, const LauncherTheme& t, const NpTable* np) {
  // The panel needs sending, counting and reading together; if one is absent, a short notice takes
  // its place. The raw pointers are handed on only after this check.
  if (np_has(np, &NpTable::room_chat_send) && np_has(np, &NpTable::room_chat_count) &&
      np_has(np, &NpTable::room_chat_get)) {
    const ChatPanelIo io{np->context, np->room_chat_send, np->room_chat_count, np->room_chat_get};
    draw_chat_panel(m, t, io, "lobby_chat", tr("CHAT"),
                    tr("Say hello \xE2\x80\x94 everyone in the room sees this."),
                    tr("Message the lobby\xE2\x80\xA6"), tr("Chat is not available in this room."),
                    m->np.room_chat_edit, &m->np.room_chat_serial, &m->np.room_chat_focus);
  } else {
    np_text_colored(t.eyebrow, tr("CHAT"));
    np_text_colored(t.text_dim, tr("This build does not have lobby chat."));
  }
}

}  // namespace

void lobby_pick_game_rom(LauncherModel* m) {
  const char* noun = np_media_noun(m);
  char title[64];
  std::snprintf(title, sizeof title, tr("Select %s"), noun);
  const RomPatterns patterns = rom_patterns(m);
  request_rom_picker(m, title, patterns.list, patterns.count, patterns.label, false);
}

// Runs once per frame in a fixed order: poll, report this player's state, launch if ready, check
// the room, and only then take the snapshot that everything below draws from.
void draw_lobby(LauncherModel* m, const LauncherTheme& t) {
  const NpTable* np = np_table(m);
  if (np == nullptr) return;
  np_draw_display_choice(m);
  // Comes before the queries below so that they, and the snapshot, see what this poll brought in.
  np_do(np, &NpTable::poll);
  np_ingest_last_error(m, np);
  // Sent on every frame, so a card switched on, off or replaced in the settings is reported
  // without a separate event. The -1 stands where a click on the card icon sends 0 or 1.
  if (launcher_profile_is_psx(m))
    np_do(np, &NpTable::set_memory_card, own_memcard_usable(m) ? 1 : 0, -1);
  np_do(np, &NpTable::set_can_launch, launcher_model_can_launch(m) != 0 ? 1 : 0);
  // This is where guests launch, since they have no Play button, and also the host when
  // np_host_play ended with "Starting match".
  if (np_int(np, &NpTable::launch_ready, 0) != 0) np_try_launch(m);
  // Checked after polling and a possible launch, as either may change the room state; without a
  // room there are no seats to draw.
  if (!np_in_room(m)) {
    np_text_colored(t.text_dim, tr("Leaving lobby\xE2\x80\xA6"));
    return;
  }
  LobbySnapshot s;
  np_lobby_snapshot(m, np, &s);
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // The wide layout adds up to the full width: at 1000 pixels, 600 for the seats, a gap of 20 and
  // 380 for the chat. Below 920 the chat moves under the seats.
  const bool wide = avail.x >= 920.0f;
  // Stays pushed until both layouts are done; a return added in between would have to pop it as
  // well.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  if (wide) {
    // Unlike a table, a child window needs EndChild even when BeginChild returns false, so only
    // the contents depend on the result.
    if (ImGui::BeginChild("lobby_seats", ImVec2(avail.x - 400.0f, avail.y), false))
      draw_seats_region(m, t, np, s);
    ImGui::EndChild();
    ImGui::SameLine(0.0f, 20.0f);
    if (ImGui::BeginChild("lobby_side", ImVec2(380.0f, avail.y), false)) draw_side_region(m, t, np);
    ImGui::EndChild();
  } else {
    ImGui::BeginGroup();
    draw_seats_region(m, t, np, s);
    ImGui::EndGroup();
    ImGui::Dummy(ImVec2(0.0f, 12.0f));
    // The chat has a fixed height here because it follows seat tables whose height depends on the
    // number of rows.
    if (ImGui::BeginChild("lobby_side", ImVec2(avail.x, 320.0f), false)) draw_side_region(m, t, np);
    ImGui::EndChild();
  }
  ImGui::PopStyleColor();
  // The dialogs get the same snapshot as the seats, so both show one state within a frame.
  np_draw_lobby_dialogs(m, t, s);
}

// Builds the text first and places it last, as right alignment needs its final, translated width.
// Without a mod provider it is just the lobby title.
void np_draw_lobby_header(LauncherModel* m, const LauncherTheme& t) {
  char line[200];
  const TarselLauncherCModProvider* p = m->mod_provider;
  if (p == nullptr) {
    launcher_copy_text(line, sizeof line, tr("LOBBY"));
  } else {
    int enabled = 0;
    char first[128] = {};
    const int count = p->feature_count != nullptr ? p->feature_count(p->context) : 0;
    for (int index = 0; index < count && p->feature_get != nullptr; ++index) {
      TarselLauncherCModFeature f{};
      // Features that fail to load, are switched off or are not listed do not count, so the number
      // matches what the listing filter lets through.
      if (p->feature_get(p->context, index, &f) == 0 || !f.enabled ||
          launcher_mod_feature_listed(p, &f) == 0)
        continue;
      f.name[sizeof f.name - 1] = '\0';
      // Only the first name is kept and the rest are counted: three features with "A" first give
      // "Mods: A +2 more".
      if (enabled++ == 0) launcher_copy_text(first, sizeof first, f.name);
    }
    if (enabled == 0)
      launcher_copy_text(line, sizeof line, tr("Mods: vanilla match"));
    else if (enabled == 1)
      std::snprintf(line, sizeof line, tr("Mods: %s"), first);
    else
      std::snprintf(line, sizeof line, tr("Mods: %s +%d more"), first, enabled - 1);
  }
  const float w = ImGui::CalcTextSize(line).x;
  ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - w);
  np_text_colored(t.eyebrow, line);
}

// Takes its own snapshot, apart from the one in draw_lobby, and places its buttons at fixed
// offsets from the cursor position at entry.
void np_draw_lobby_footer(LauncherModel* m, const LauncherTheme& t, float width) {
  const NpTable* np = np_table(m);
  if (np == nullptr) return;
  LobbySnapshot s;
  np_lobby_snapshot(m, np, &s);
  const ImVec2 row = ImGui::GetCursorScreenPos();
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.20f, 0.24f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
  const bool leave = ImGui::Button(tr("Leave Lobby"), ImVec2(150.0f, 46.0f));
  // Pops all four colours before the click is handled, so the early return below leaves ImGui's
  // style stack balanced.
  ImGui::PopStyleColor(4);
  if (leave) {
    // The room's state is cleared before leaving, including the remembered seat count that would
    // otherwise carry over to the next room. The return matters too: the snapshot still describes
    // the room just left.
    np_lobby_game_rom_later_reset();
    m->in_room_flag = 0;
    m->np.room_settings_open = 0;
    m->np.room_mods_open = 0;
    m->np.room_seats = 0;
    np_do(np, &NpTable::leave_room);
    launcher_model_set_view(m, kViewNetplay);
    m->lobby_list_requested = 0;
    return;
  }
  // The offsets follow from the widths: a 150 pixel button and a gap of 10 give 160, and another
  // 130 and 10 give the 300 used for the mods button.
  ImGui::SetCursorScreenPos(ImVec2(row.x + 160.0f, row.y));
  if (ImGui::Button(s.local_is_host ? tr("Settings") : tr("Room Info"), ImVec2(130.0f, 46.0f))) {
    np_mark_room_settings_unloaded();
    m->np.room_settings_open = 1;
  }
  if (ImGui::IsItemHovered())
    np_tooltip(s.local_is_host ? tr("Room address, match settings, and the mod plan")
                               : tr("Room address and the settings the host chose"),
               360.0f);
  // Without a mod provider the button is left out and its place stays empty; the other buttons
  // keep their positions.
  if (m->mod_provider != nullptr) {
    ImGui::SetCursorScreenPos(ImVec2(row.x + 300.0f, row.y));
    if (ImGui::Button(s.local_is_host ? tr("Mods") : tr("View Mods"), ImVec2(130.0f, 46.0f)))
      m->np.room_mods_open = 1;
    if (ImGui::IsItemHovered())
      np_tooltip(s.local_is_host ? tr("Pick the mods everyone in this lobby will run")
                                 : tr("See the mods the host has enabled for this lobby"),
                 360.0f);
  }
  // The main button is 210 pixels wide, so this puts its right edge at the end of the row: with a
  // width of 1000 it starts at 790.
  const float right_x = row.x + width - 210.0f;
  ImGui::SetCursorScreenPos(ImVec2(right_x, row.y));
  // Guests never reach the Play button: they see either the file selection or a waiting text, and
  // the function ends there.
  if (!s.local_is_host) {
    if (s.needs_game_file) {
      const char* noun = np_media_noun(m);
      char label[48];
      std::snprintf(label, sizeof label, tr("Select %s\xE2\x80\xA6"), noun);
      if (neon_cta("##lobby_select_rom", label, ImVec2(210.0f, 46.0f), true, false))
        lobby_pick_game_rom(m);
      if (ImGui::IsItemHovered())
        np_tooltip(tr("The match cannot start until you select your copy of the game."), 360.0f);
    } else {
      // The text sits 14 pixels lower to line up with the middle of the 46 pixel buttons.
      ImGui::SetCursorScreenPos(ImVec2(right_x, row.y + 14.0f));
      np_text_colored(t.text_dim, tr("Waiting for the host to start\xE2\x80\xA6"));
    }
    return;
  }
  // One result drives both the button and its tooltip: null enables Play, any other value disables
  // it and is the explanation shown.
  const char* blocked = np_play_blocked_reason(s);
  if (neon_cta("##lobby_play", tr("PLAY"), ImVec2(210.0f, 46.0f), blocked == nullptr, true))
    np_host_play(m);
  // The flag is needed because the reason only exists while the button is disabled.
  if (blocked != nullptr && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    np_tooltip(tr(blocked), 360.0f);
}
