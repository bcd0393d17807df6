// The input side's messages shown by the settings menu: a status line for
// prompts of the controls flows, a toast for controllers that went missing or
// came back. The window connects the announcer to its InputBackend once the
// menu is attached (InputBackend::set_announcer).
#pragma once

#include <functional>

#include "host/controllers.h"
#include "host/runtime_ui.h"

namespace velantric {

// Shows one message on `ui` (nothing without a menu).
void announce_to_menu(TarselRuntimeUi* ui, const Announcement& message);
// An announce callback that shows every message on `ui`.
std::function<void(const Announcement&)> menu_announcer(TarselRuntimeUi* ui);

}  // namespace velantric
