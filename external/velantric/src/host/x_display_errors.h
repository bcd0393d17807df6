// The X display's errors as a failure of the game window.
//
// SDL leaves an X protocol error (a request on a window the X server has
// destroyed, a display going away under the window) to the X library's
// default handler, which ends the process on the spot: no save written, no
// report, threads torn down mid-flight. HostWindow installs this handler
// once its window is open on an X display; an error is noted instead, and
// the next pump of the window reports it as a failure, which the window
// session turns into its normal shutdown with a nonzero exit status. The X
// library is reached through the copy SDL already loaded, so nothing links
// against it.
#pragma once

namespace velantric {

// Installs the handler when the X library is loaded in this process (the
// x11 video driver); otherwise does nothing. Safe to call again.
void watch_x_display_errors();

// The first error the display reported since the handler was installed, as
// a sentence for the log; empty while there was none.
const char* x_display_error();

}  // namespace velantric
