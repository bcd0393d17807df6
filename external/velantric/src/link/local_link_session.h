// The local two-console co-op session: the game runs twice, as two consoles
// joined by the link cable, side by side in the one window. The game
// session's present hook hands over to local_link_session while the game's
// LocalLinkHooks ask for co-op; one call runs the whole co-op session and
// returns to the single-console game, whose machine stays frozen meanwhile
// except for its save memory, which gets player one's progress at the end.
//
// Each frame the game's `frame` hook steers the consoles through a
// LocalLinkFrame (the keys, what is shown, a caption); this driver runs the
// two-console session one console frame, composes and decorates the
// pictures, fades a new layout in, mixes the partner's sound, paces,
// presents and dumps frames. Everything runs on the session's guest thread.
#pragma once

#include <array>
#include <cstdint>

#include "link/multiplayer_session.h"
#include "session/local_link.h"

namespace velantric {

// Handed to the game's `frame` hook once per co-op frame.
struct LocalLinkFrame {
  std::array<GbaInstance*, 2> machines{};  // console 0 is player one
  std::array<uint16_t, 2> host_keys{};     // held buttons, bit set = pressed
  std::array<uint16_t, 2> seat_keys{};     // what the consoles get; the game fills them
  uint32_t state = 1;                      // 2: both consoles side by side
  bool hidden = false;                     // run but not shown
  bool mix_partner_audio = false;          // console 1's sound mixed into console 0's
  uint64_t frame = 0;
  const char* save_path = nullptr;  // --save, null when none
  const char* caption = nullptr;    // drawn over the picture; null none
  uint8_t caption_alpha = 255;
  // State slot requests of this frame, 1-9 (0 none): the player's slot keys
  // set them before the game's hook, which may change them. Carried out
  // after the hook, before the consoles run, while both are shown (state 2):
  // a save writes the whole session (both consoles and the cable) to the
  // slot's co-op file, a load puts it back whole or changes nothing.
  int32_t save_slot = 0;
  int32_t load_slot = 0;
};

// Runs one co-op session to its end. Returns at once unless the game has a
// `frame` hook and the cartridge has save memory.
void local_link_session(local_link::Context& context);

// Makes the game session's present hook run local_link_session.
void install_local_link_session();

}  // namespace velantric
