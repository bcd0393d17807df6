#include "debug/widescreen_probes.h"

namespace velantric {

void ws_provenance_init_from_env() {}
bool ws_provenance_armed() { return false; }
void ws_provenance_dump(const std::string&, int) {}

void ws_sidecar_init_from_env() {}
bool ws_sidecar_enabled() { return false; }
bool ws_sidecar_active_mode() { return false; }
void ws_sidecar_active_fill() {}
void ws_sidecar_sync_frame() {}
void ws_sidecar_dump(const std::string&, int) {}

}  // namespace velantric
