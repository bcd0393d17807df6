// Helpers shared by the touch hub and touch command tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/json.h"
#include "host/touch_hub.h"

namespace touch_test {

// A clean hub with the default presentation and timing.
inline velantric::TouchHub& fresh_hub() {
  velantric::TouchHub& hub = velantric::TouchHub::instance();
  hub.reset_for_tests();
  hub.set_presentation(velantric::TouchPresentation{});
  hub.set_timing(350, 450);
  return hub;
}

inline velantric::json::Value parse_json(const std::string& text) {
  velantric::json::Value v;
  velantric::json::detail::Parser p;
  p.input = text.data();
  p.size = text.size();
  std::string error;
  if (!p.parse(v, &error)) v.text = "parse error: " + error + " in " + text;
  return v;
}

struct Played {
  uint64_t frame;
  int32_t pointer;
  velantric::TouchPhase phase;
  float vx;
  uint32_t t_ms;
};

// Drains frames first..last and lists the events handed out.
inline std::vector<Played> play(velantric::TouchHub& hub, uint64_t first, uint64_t last,
                                uint32_t now = 5000) {
  std::vector<Played> out;
  for (uint64_t f = first; f <= last; ++f) {
    for (const velantric::TouchEvent& e : hub.drain(f, now).events) {
      out.push_back({e.frame, e.pointer, e.phase, e.vx, e.t_ms});
    }
  }
  return out;
}

}  // namespace touch_test
