// Ending a session from the terminal without losing the player's save. The
// session installs these handlers while its main loop (or the headless debug
// server) runs: the first SIGINT, SIGTERM or SIGHUP (the terminal was closed)
// only records a stop request, which the loop reads after each guest step
// and treats like closing the window, so the normal shutdown flushes the
// save and writes the reports. A loop that waits in poll instead watches the
// stop descriptor, which becomes readable with the request. A second signal,
// for a user who really means it, ends the process at once with the signal's
// default action.
#pragma once

namespace velantric {

// Installs the handlers for SIGINT, SIGTERM and SIGHUP and clears an earlier
// request.
void install_stop_signals();
// Puts back the actions that were in place before install_stop_signals.
void remove_stop_signals();

// True once one of the signals arrived since install_stop_signals. One load
// of a lock-free flag: cheap enough for every loop iteration.
bool stop_requested();
// A descriptor that is readable once stop_requested is true (until the next
// install_stop_signals); -1 when none could be made. Owned here: never read
// or close it.
int stop_signal_descriptor();

}  // namespace velantric
