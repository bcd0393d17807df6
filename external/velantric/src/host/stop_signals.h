// Ending a session from the terminal without losing the player's save. The
// session installs these handlers while its main loop runs: the first SIGINT
// or SIGTERM only records a stop request, which the loop reads after each
// guest step and treats like closing the window, so the normal shutdown
// flushes the save and writes the reports. A second signal, for a user who
// really means it, ends the process at once with the signal's default action.
#pragma once

namespace velantric {

// Installs the handlers for SIGINT and SIGTERM and clears an earlier request.
void install_stop_signals();
// Puts back the actions that were in place before install_stop_signals.
void remove_stop_signals();

// True once SIGINT or SIGTERM arrived since install_stop_signals. One load of
// a lock-free flag: cheap enough for every loop iteration.
bool stop_requested();

}  // namespace velantric
