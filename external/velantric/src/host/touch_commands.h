// Touch commands of the debug client.
//
// A debug client reads the touch hub's logs, injects single touch events
// and a back gesture, and queues touch scripts (taps, long presses,
// multi-finger taps, drags and free step lists) that the hub plays frame by
// frame. Each request is one line holding a JSON object with a "cmd"; the
// debug server offers every line here first and lines not taken go on to
// the next handler. Runs on the debug server's thread; every hub operation
// takes the hub's own lock.
#pragma once

#include <string>

namespace velantric {

// True when the line was a touch command (the reply is complete, errors
// included); false leaves `reply` untouched.
bool touch_tcp_command(const std::string& line, std::string& reply);

}  // namespace velantric
