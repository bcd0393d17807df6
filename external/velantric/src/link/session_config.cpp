// The rules a multi-machine session configuration must meet: the structural
// ones (ids, identities, links, seats), then what this system supports for
// play, then the cable rule. Each check reports the first rule broken.
#include <algorithm>
#include <set>

#include "link/multiplayer_session.h"
#include "link/wireless_link.h"

namespace velantric {

namespace {

// Returns false in every case, so a check can report and leave in one statement. A null error
// drops the message but not the verdict.
bool fail(std::string* error, const char* message) {
  if (error != nullptr) *error = message;
  return false;
}

bool is_cartridge_sha1(const std::string& identity) {
  // Upper-case hex digits fail too, so one image has one spelling and identities can be compared
  // as plain strings.
  return identity.size() == 40 && std::all_of(identity.begin(), identity.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

bool validate_session_config(const GbaSessionConfig& config, std::string* error) {
  if (config.machines.empty()) return fail(error, "session has no machines");
  std::set<uint32_t> ids;
  for (const GbaMachineDescriptor& m : config.machines) {
    // insert reports false for an id already present. The finished set then serves as the lookup
    // table for the link and seat checks below.
    if (!ids.insert(m.machine_id).second) return fail(error, "duplicate machine ID");
    if (m.program_identity.empty()) return fail(error, "missing program identity");
    // An enum can hold a value outside its enumerators through a cast, so 2 and above are refused
    // here.
    if (static_cast<uint8_t>(m.boot_source) > 1) return fail(error, "unknown boot source");
    if (m.boot_source == GbaBootSource::cartridge && !is_cartridge_sha1(m.cartridge_identity)) {
      return fail(error, "invalid cartridge identity");
    }
  }
  // Shared by all links, so a machine id is refused both when repeated within one link and when
  // named by two.
  std::set<uint32_t> attached;
  for (const GbaLinkGroup& link : config.links) {
    if (static_cast<uint8_t>(link.medium) > 1) return fail(error, "unknown link medium");
    if (link.ports.size() < 2) return fail(error, "link needs at least two machines");
    if (link.medium == GbaLinkMedium::cable && link.ports.size() > gba::GbaLinkHub::kMaxPorts) {
      return fail(error, "a GBA cable has at most four ports");
    }
    for (uint32_t id : link.ports) {
      if (ids.count(id) == 0) return fail(error, "link names a missing machine");
      if (!attached.insert(id).second) return fail(error, "serial port attached twice");
    }
  }
  // A machine without a seat passes here; only missing and repeated machines are refused. The play
  // rules compare the counts.
  std::set<uint32_t> seated;
  for (uint32_t id : config.seats) {
    if (ids.count(id) == 0) return fail(error, "input seat names a missing machine");
    if (!seated.insert(id).second) return fail(error, "machine has duplicate input seats");
  }
  return true;
}

bool validate_multiplayer_mvp(const GbaSessionConfig& config, std::string* error) {
  if (!validate_session_config(config, error)) return false;
  const size_t n = config.machines.size();
  // The seats are already known to be distinct and to name real machines, so n of them cover each
  // machine exactly once. Requiring one link also makes front() below valid.
  if (n < 2 || n > 4 || config.seats.size() != n || config.links.size() != 1) {
    return fail(error, "multiplayer session requires two to four machines, one input seat each");
  }
  const GbaLinkGroup& link = config.links.front();
  // Ports are distinct known ids, so equal counts mean no machine is left out: three machines with
  // ports {0, 1} fail here.
  if (link.ports.size() != n)
    return fail(error, "every machine must share the selected serial medium");
  if (link.medium == GbaLinkMedium::wireless && n != 2) {
    return fail(error, gba::kWirelessPairOnly);
  }
  // The loop also compares the first machine with itself, which passes trivially, but its boot
  // source still needs the check.
  const GbaMachineDescriptor& first = config.machines.front();
  for (const GbaMachineDescriptor& m : config.machines) {
    if (m.boot_source != GbaBootSource::cartridge) {
      return fail(error, "Single-Pak multiboot is not implemented");
    }
    if (m.program_identity != first.program_identity ||
        m.cartridge_identity != first.cartridge_identity) {
      return fail(error, "cross-version cartridge linking is not implemented");
    }
  }
  return true;
}

bool validate_cable_mvp(const GbaSessionConfig& config, std::string* error) {
  if (!validate_multiplayer_mvp(config, error)) return false;
  // The play rules have just established that exactly one link exists, so front() is valid.
  if (config.links.front().medium != GbaLinkMedium::cable) {
    return fail(error, "session is not a link cable");
  }
  return true;
}

}  // namespace velantric
