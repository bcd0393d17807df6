// The developer widescreen probes the session calls, armed only from the
// environment with guest addresses the developer supplies for the game run.
//
// The provenance probe watches the guest routine that draws one 2x2-tile map
// block and, at exit, reports which world block each slot of the background
// ring came from and which columns of a widened view are aliases.
//
// The sidecar keeps a cache of world tiles (three layers, 64 x 32 tiles),
// filled passively from the same routine's draws or actively by calling the
// routine itself for the blocks just outside the native view. It answers the
// wide renderer's tile-map provider for the margins and writes a verification
// report at exit. Everything runs on the thread that runs the guest.
#pragma once

#include <cstdint>
#include <string>

namespace velantric {

void ws_provenance_init_from_env();
bool ws_provenance_armed();
// Writes the provenance report; false when the path is empty, the probe is
// not armed, no machine is active or the file cannot be created.
bool ws_provenance_dump(const std::string& path, int extra_px);

void ws_sidecar_init_from_env();
bool ws_sidecar_enabled();
bool ws_sidecar_active_mode();
// Calls the block routine for the uncached blocks around the native view;
// the guest sees nothing of it but what the routine writes.
void ws_sidecar_active_fill();
// Copies the tile-map entries of the slots whose world tile is known.
void ws_sidecar_sync_frame();
// The margin tile-map entry of background `bg` (1-3) at screen (x, y).
bool ws_sidecar_tilemap_entry(int bg, int x, int y, uint16_t* entry);
bool ws_sidecar_dump(const std::string& path, int extra_px);

extern uint64_t g_prov_calls;
extern uint64_t g_prov_hits;

// Puts both probes back to off with empty state, and drops the hooks they
// installed. For test rigs that arm them more than once in one process.
void ws_probes_reset();

}  // namespace velantric
