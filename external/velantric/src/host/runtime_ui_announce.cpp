/*
 * Sends a toast with its title and body, and any other kind as a status line of the title alone.
 * The returned callback keeps the raw menu pointer.
 */
#include "host/runtime_ui_announce.h"

namespace velantric {

void announce_to_menu(TarselRuntimeUi* ui, const Announcement& message) {
  if (message.kind == Announcement::kToast)
    tarsel_runtime_ui_set_toast(ui, message.title.c_str(), message.body.c_str());
  else
    tarsel_runtime_ui_set_status(ui, message.title.c_str());
}

std::function<void(const Announcement&)> menu_announcer(TarselRuntimeUi* ui) {
  return [ui](const Announcement& message) { announce_to_menu(ui, message); };
}

}  // namespace velantric
