// What the host stand-ins for the processor and the loader image report,
// and what they recorded. Tests set and inspect it directly.
#pragma once

#include "arch.h"

#include <functional>
#include <stdint.h>
#include <string>
#include <vector>

namespace Host_state {

// One thing the loader asked of the hardware, in the order asked: barriers,
// device register writes (recorded by the register fakes) and firmware
// calls with their arguments.
struct Event
{
  enum class Kind { Dmb_ish, Dmb_osh, Mmio_write, Psci_call };
  Kind kind;
  uint64_t addr = 0;       // Mmio_write: the register's address
  uint64_t value = 0;      // Mmio_write: the value written
  Arch::Conduit conduit = Arch::Conduit::Smc;  // Psci_call
  uint64_t function = 0;   // Psci_call: x0, then its arguments
  uint64_t args[3] = {};

  static Event dmb_ish() { return {Kind::Dmb_ish}; }
  static Event dmb_osh() { return {Kind::Dmb_osh}; }
  static Event mmio_write(uint64_t addr, uint64_t value)
  { Event e{Kind::Mmio_write}; e.addr = addr; e.value = value; return e; }
  static Event psci(Arch::Conduit conduit, uint64_t function, uint64_t a1 = 0,
                    uint64_t a2 = 0, uint64_t a3 = 0)
  { Event e{Kind::Psci_call}; e.conduit = conduit; e.function = function;
    e.args[0] = a1; e.args[1] = a2; e.args[2] = a3; return e; }

  bool operator==(Event const &) const = default;
};

std::string to_string(Event const &e);
// So that gtest prints events and their lists readably.
inline void PrintTo(Event const &e, std::ostream *os) { *os << to_string(e); }

struct Icache_sync { uint64_t addr; uint64_t size; };
struct Ram_map
{
  uint64_t first, last;
  bool operator==(Ram_map const &) const = default;
};

extern uint64_t loader_start;
extern uint64_t loader_end;
extern uint64_t image_end;
extern uint64_t current_el;
extern uint64_t id_regs[static_cast<unsigned>(Arch::Id_reg::Count)];
extern std::vector<Event> events;
// Called as each event is recorded, while the loader is still inside the
// call: a test can look at memory at that moment (what was written before
// the barrier, what after).
extern std::function<void(Event const &)> on_event;
extern std::vector<Icache_sync> icache_syncs;
extern std::vector<Ram_map> ram_maps;
// Where the stand-in translation tables end: map_ram maps nothing from
// here on (all ones: everything is mapped).
extern uint64_t ram_map_end;
extern std::vector<uint64_t> entered;
extern uint64_t counter_value;
extern uint64_t thread_pointer;

// For the register fakes: a device register write, into the same log.
void record_mmio_write(uint64_t addr, uint64_t value);

// The recorded events of one kind, in order.
std::vector<Event> events_of(Event::Kind kind);

// Back to the defaults: EL1, distinct made-up register values (no EL2 or
// EL3 in ID_AA64PFR0_EL1), nothing recorded, no observer.
void reset();

} // namespace Host_state
