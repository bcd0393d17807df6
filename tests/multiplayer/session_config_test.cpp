// The three configuration checks: every message each can give, in the
// order the checks run.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "link/multiplayer_session.h"

namespace {

using velantric::GbaBootSource;
using velantric::GbaLinkMedium;
using velantric::GbaSessionConfig;

// Forty lower-case hex digits, the form the structure check accepts; the cases below show that one
// digit fewer or upper-case letters are refused.
const std::string kSha1 = "0123456789abcdef0123456789abcdef01234567";

// Two consoles of the same cartridge on one cable, one seat each.
GbaSessionConfig local_link() {
  GbaSessionConfig c;
  // Both consoles carry the same program and cartridge identity because the play check refuses a
  // difference in either.
  c.machines = {{0, "local-link", kSha1, GbaBootSource::cartridge},
                {1, "local-link", kSha1, GbaBootSource::cartridge}};
  c.links = {{GbaLinkMedium::cable, {0, 1}}};
  c.seats = {0, 1};
  return c;
}

// Rebuilds local_link() with IDs 0 to n - 1, all on its one cable and each with a seat. The
// function applies no limit itself: n = 5 gives a cable with five ports, which the caller must
// trim before a later rule can be reached.
GbaSessionConfig with_machines(uint32_t n) {
  GbaSessionConfig c = local_link();
  c.machines.clear();
  c.links[0].ports.clear();
  c.seats.clear();
  for (uint32_t id = 0; id < n; ++id) {
    c.machines.push_back({id, "local-link", kSha1, GbaBootSource::cartridge});
    c.links[0].ports.push_back(id);
    c.seats.push_back(id);
  }
  return c;
}

// Selects the validator a case calls. The same configuration can pass one and fail another: a
// wireless pair is valid for play but is not a cable.
enum class Check { structure, play, cable };

struct Case {
  const char* name;
  // Gets a fresh local_link(), so a case states only how it departs from a valid session, or
  // replaces the whole configuration.
  std::function<void(GbaSessionConfig&)> change;
  Check check;
  const char* message;  // empty: valid
};

// Each row breaks the valid two-console session in one way and names the message expected. Where a
// change breaks several rules at once, the message also fixes which rule is checked first, so
// reordering the checks can fail a row.
TEST(SessionConfig, EveryRuleGivesItsMessage) {
  const Case cases[] = {
      {"local link is valid for play", [](GbaSessionConfig&) {}, Check::play, ""},
      {"local link is a cable", [](GbaSessionConfig&) {}, Check::cable, ""},
      {"no machines", [](GbaSessionConfig& c) { c = {}; }, Check::structure,
       "session has no machines"},
      {"duplicate id", [](GbaSessionConfig& c) { c.machines[1].machine_id = 0; }, Check::structure,
       "duplicate machine ID"},
      {"empty program", [](GbaSessionConfig& c) { c.machines[1].program_identity.clear(); },
       Check::structure, "missing program identity"},
      {"boot source 2",
       [](GbaSessionConfig& c) { c.machines[0].boot_source = static_cast<GbaBootSource>(2); },
       Check::structure, "unknown boot source"},
      {"upper-case cartridge",
       [](GbaSessionConfig& c) {
         c.machines[0].cartridge_identity = "0123456789ABCDEF0123456789ABCDEF01234567";
       },
       Check::structure, "invalid cartridge identity"},
      {"short cartridge", [](GbaSessionConfig& c) { c.machines[0].cartridge_identity.pop_back(); },
       Check::structure, "invalid cartridge identity"},
      {"multiboot needs no cartridge identity",
       [](GbaSessionConfig& c) {
         // The structure check asks no cartridge identity of a multiboot machine. The next row
         // keeps the identity, so play refuses it for the boot source alone.
         c.machines[1].boot_source = GbaBootSource::single_pak_multiboot;
         c.machines[1].cartridge_identity.clear();
       },
       Check::structure, ""},
      {"multiboot is not played",
       [](GbaSessionConfig& c) { c.machines[1].boot_source = GbaBootSource::single_pak_multiboot; },
       Check::play, "Single-Pak multiboot is not implemented"},
      {"medium 2", [](GbaSessionConfig& c) { c.links[0].medium = static_cast<GbaLinkMedium>(2); },
       Check::structure, "unknown link medium"},
      {"one port", [](GbaSessionConfig& c) { c.links[0].ports = {0}; }, Check::structure,
       "link needs at least two machines"},
      {"five cable ports, missing ids among them",
       [](GbaSessionConfig& c) {
         // Five ports exceed the cable limit, and 7, 8 and 9 also name no machine. The expected
         // message shows that the count is checked before the IDs.
         c.links[0].ports = {0, 1, 7, 8, 9};
       },
       Check::structure, "a GBA cable has at most four ports"},
      {"port names nobody",
       [](GbaSessionConfig& c) {
         // Two ports meet the minimum, so the unknown ID 7 is what gets refused.
         c.links[0].ports = {0, 7};
       },
       Check::structure, "link names a missing machine"},
      {"port twice on one link",
       [](GbaSessionConfig& c) {
         // The count is two and machine 0 exists, which leaves the repetition as the fault.
         c.links[0].ports = {0, 0};
       },
       Check::structure, "serial port attached twice"},
      {"port on a second link",
       [](GbaSessionConfig& c) {
         // A machine has one serial port for the whole session: both IDs are used once within this
         // link, but the first link already holds them.
         c.links.push_back({GbaLinkMedium::cable, {1, 0}});
       },
       Check::structure, "serial port attached twice"},
      {"seat names nobody",
       [](GbaSessionConfig& c) {
         c.seats = {0, 5};
       },
       Check::structure, "input seat names a missing machine"},
      {"seats [0, 0]",
       [](GbaSessionConfig& c) {
         // Two seats for two machines is the right count, so the repeated machine has to be
         // detected separately.
         c.seats = {0, 0};
       },
       Check::play, "machine has duplicate input seats"},
      {"seats [0]", [](GbaSessionConfig& c) { c.seats = {0}; }, Check::play,
       "multiplayer session requires two to four machines, one input seat each"},
      {"one machine",
       [](GbaSessionConfig& c) {
         // The one-port link left by with_machines(1) would break the two-machine minimum for
         // links, so it is dropped too. Having no link gives this same message, as a row below
         // shows.
         c = with_machines(1);
         c.links.clear();
       },
       Check::play, "multiplayer session requires two to four machines, one input seat each"},
      {"five machines",
       [](GbaSessionConfig& c) {
         c = with_machines(5);
         // Four ports keep the cable within its limit but leave machine 4 unattached. The expected
         // message shows that the machine count is judged before the rule that all share one
         // medium.
         c.links[0].ports.resize(4);
       },
       Check::play, "multiplayer session requires two to four machines, one input seat each"},
      {"no link", [](GbaSessionConfig& c) { c.links.clear(); }, Check::play,
       "multiplayer session requires two to four machines, one input seat each"},
      {"four on one cable", [](GbaSessionConfig& c) { c = with_machines(4); }, Check::cable, ""},
      {"a machine left off the cable",
       [](GbaSessionConfig& c) {
         c = with_machines(3);
         // Three machines are within the count and each has a seat, so machine 2 missing from the
         // cable is the only thing to refuse.
         c.links[0].ports = {0, 1};
       },
       Check::play, "every machine must share the selected serial medium"},
      {"wireless pair plays",
       [](GbaSessionConfig& c) { c.links[0].medium = GbaLinkMedium::wireless; }, Check::play, ""},
      {"wireless pair is no cable",
       [](GbaSessionConfig& c) { c.links[0].medium = GbaLinkMedium::wireless; }, Check::cable,
       "session is not a link cable"},
      {"wireless trio",
       [](GbaSessionConfig& c) {
         c = with_machines(3);
         c.links[0].medium = GbaLinkMedium::wireless;
       },
       Check::play, "wireless adapter sessions are qualified for two machines only"},
      {"different programs", [](GbaSessionConfig& c) { c.machines[1].program_identity = "other"; },
       Check::play, "cross-version cartridge linking is not implemented"},
      {"different cartridges",
       [](GbaSessionConfig& c) { c.machines[1].cartridge_identity = std::string(40, 'f'); },
       Check::play, "cross-version cartridge linking is not implemented"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    GbaSessionConfig config = local_link();
    k.change(config);
    // A marker that the validator must leave alone when it accepts the configuration; a valid case
    // expects to find it unchanged below.
    std::string error = "untouched";
    bool ok = false;
    switch (k.check) {
      case Check::structure: ok = velantric::validate_session_config(config, &error); break;
      case Check::play: ok = velantric::validate_multiplayer_mvp(config, &error); break;
      case Check::cable: ok = velantric::validate_cable_mvp(config, &error); break;
    }
    const std::string expected = k.message;
    EXPECT_EQ(ok, expected.empty());
    EXPECT_EQ(error, expected.empty() ? "untouched" : expected);
    // A null error text is allowed.
    EXPECT_EQ(velantric::validate_cable_mvp(config, nullptr),
              velantric::validate_cable_mvp(config, &error));
  }
}

// The constructor throws with the text of the play check, so an unplayable session cannot be
// built. The rest checks the state of a newly built one.
TEST(SessionConfig, ConstructionRefusesWhatPlayRefuses) {
  GbaSessionConfig config = local_link();
  config.seats = {0, 0};
  try {
    velantric::GbaMultiplayerSession session(config);
    FAIL() << "built a session with duplicate seats";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "machine has duplicate input seats");
  }
  velantric::GbaMultiplayerSession session(local_link());
  EXPECT_EQ(session.machine(1).descriptor.machine_id, 1u);
  // In an ARM CPSR, 0xD3 is supervisor mode in ARM state with IRQ and FIQ masked.
  EXPECT_EQ(session.machine(0).exec.cpu.cpsr, 0xD3u);
  // Compares addresses: each console's serial device must be its own endpoint of this session's
  // cable, not a copy or the other console's.
  EXPECT_EQ(session.machine(0).bus.io.serial, &session.cable().endpoint(0));
  EXPECT_EQ(session.machine(1).bus.io.serial, &session.cable().endpoint(1));
  EXPECT_THROW(session.machine(2), std::out_of_range);
  // The defaults give lock step at one instruction a step; slices have to be asked for.
  EXPECT_FALSE(session.allow_slices);
  EXPECT_TRUE(session.yield_at_slice_end);
}

}  // namespace
