// What the host stand-ins for the processor and the loader image report,
// and what they recorded. Tests set and inspect it directly.
#pragma once

#include "arch.h"

#include <stdint.h>
#include <vector>

namespace Host_state {

struct Psci_call { Arch::Conduit conduit; uint64_t function; };
struct Icache_sync { uint64_t addr; uint64_t size; };

extern uint64_t loader_start;
extern uint64_t loader_end;
extern uint64_t current_el;
extern uint64_t id_regs[static_cast<unsigned>(Arch::Id_reg::Count)];
extern unsigned barriers;
extern std::vector<Psci_call> psci_calls;
extern std::vector<Icache_sync> icache_syncs;
extern std::vector<uint64_t> entered;
extern uint64_t counter_value;
extern uint64_t thread_pointer;

// Back to the defaults: EL1, distinct made-up register values, nothing recorded.
void reset();

} // namespace Host_state
