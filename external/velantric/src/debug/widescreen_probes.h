// The developer widescreen probes the session calls: the provenance probe
// and the sidecar renderer, each with its per-frame upkeep and report file.
// This build carries neither: the probes are never armed or enabled and
// every call does nothing.
#pragma once

#include <string>

namespace velantric {

void ws_provenance_init_from_env();
bool ws_provenance_armed();
void ws_provenance_dump(const std::string& path, int extra);

void ws_sidecar_init_from_env();
bool ws_sidecar_enabled();
bool ws_sidecar_active_mode();
// Fills the sidecar's state before a picture is rendered.
void ws_sidecar_active_fill();
// Per-frame upkeep while the active mode is off.
void ws_sidecar_sync_frame();
void ws_sidecar_dump(const std::string& path, int extra);

}  // namespace velantric
