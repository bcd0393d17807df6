// The wireless link group of a session: the domain and its plugging.
#include "link/wireless_link.h"

#include "gba/gba_io.h"

namespace gba {

std::unique_ptr<GbaWirelessDomain> make_wireless_link(std::span<GbaIo* const> consoles) {
  auto domain = std::make_unique<GbaWirelessDomain>(consoles.size());
  for (size_t j = 0; j < consoles.size(); ++j) consoles[j]->set_serial_device(&domain->endpoint(j));
  return domain;
}

}  // namespace gba
