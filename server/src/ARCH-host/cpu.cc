// Host stand-in for the processor layer: reports the values in Host_state
// and records what the loader asked of the hardware.
#include "arch.h"
#include "ARCH-host/host_state.h"

namespace Host_state {

uint64_t loader_start;
uint64_t loader_end;
uint64_t current_el;
uint64_t id_regs[static_cast<unsigned>(Arch::Id_reg::Count)];
unsigned barriers;
std::vector<Psci_call> psci_calls;
std::vector<Icache_sync> icache_syncs;
std::vector<uint64_t> entered;
uint64_t counter_value;
uint64_t thread_pointer;

void reset()
{
  loader_start = loader_end = 0;
  // CurrentEL keeps the level in bits 3:2, so 1 << 2 reads as EL1 and a test of bit 3 finds no
  // EL2.
  current_el = 1u << 2;
  // Each register gets its own value, register 3 for example 0x1000000000000003, so a value stored
  // in the wrong slot shows up.
  for (unsigned i = 0; i < static_cast<unsigned>(Arch::Id_reg::Count); ++i)
    id_regs[i] = 0x1000000000000000ull + i;
  barriers = 0;
  psci_calls.clear();
  icache_syncs.clear();
  entered.clear();
  counter_value = 0;
}

} // namespace Host_state

namespace Arch {

uint64_t read_id_reg(Id_reg reg) { return Host_state::id_regs[static_cast<unsigned>(reg)]; }
uint64_t current_el() { return Host_state::current_el; }
// Both barrier kinds raise the same counter, which tells how many ran but not which.
void dmb_ish() { ++Host_state::barriers; }
void dmb_osh() { ++Host_state::barriers; }
void sync_icache(uint64_t addr, uint64_t size) { Host_state::icache_syncs.push_back({addr, size}); }

// The three call arguments are dropped; 0 is PSCI's success code.
uint64_t psci_call(Conduit conduit, uint64_t function, uint64_t, uint64_t, uint64_t)
{
  Host_state::psci_calls.push_back({conduit, function});
  return 0;
}

void set_thread_pointer(uint64_t tp) { Host_state::thread_pointer = tp; }
void enter(uint64_t entry) { Host_state::entered.push_back(entry); }
// Each read moves time on by one tick, so a loop waiting for a later count ends.
uint64_t counter() { return Host_state::counter_value++; }
uint64_t counter_frequency() { return 62500000; }

} // namespace Arch
