// Host stand-in for the processor layer: reports the values in Host_state
// and records what the loader asked of the hardware.
#include "arch.h"
#include "ARCH-host/machine/host_state.h"

#include <stdio.h>
#include <stdlib.h>

namespace Host_state {

uint64_t loader_start;
uint64_t loader_end;
uint64_t image_end;
uint64_t current_el;
uint64_t id_regs[static_cast<unsigned>(Arch::Id_reg::Count)];
std::vector<Event> events;
std::function<void(Event const &)> on_event;
std::vector<Icache_sync> icache_syncs;
std::vector<Ram_map> ram_maps;
// The first address map_ram treats as out of reach. At this default, a range ending below the
// topmost address counts as fully mapped.
uint64_t ram_map_end = ~0ull;
std::vector<uint64_t> entered;
uint64_t counter_value;
uint64_t thread_pointer;

namespace {

// The event is stored before the hook runs, so the hook finds it as the last entry of events. The
// hook gets the caller's object, not the vector's element, so it stays valid even if the hook
// records more events and the vector reallocates.
void record(Event const &e)
{
  events.push_back(e);
  if (on_event)
    on_event(e);
}

} // namespace

void record_mmio_write(uint64_t addr, uint64_t value) { record(Event::mmio_write(addr, value)); }

std::vector<Event> events_of(Event::Kind kind)
{
  std::vector<Event> out;
  for (Event const &e : events)
    if (e.kind == kind)
      out.push_back(e);
  return out;
}

std::string to_string(Event const &e)
{
  // The longest text, a PSCI call with four 18-character numbers, needs under 100 bytes. A zero
  // prints as plain 0, because %#llx adds the prefix to nonzero values only.
  char buf[160];
  switch (e.kind) {
  case Event::Kind::Dmb_ish: return "dmb ish";
  case Event::Kind::Dmb_osh: return "dmb osh";
  case Event::Kind::Mmio_write:
    snprintf(buf, sizeof(buf), "mmio write %#llx = %#llx",
             static_cast<unsigned long long>(e.addr), static_cast<unsigned long long>(e.value));
    return buf;
  case Event::Kind::Psci_call:
    snprintf(buf, sizeof(buf), "psci %s %#llx (%#llx, %#llx, %#llx)",
             e.conduit == Arch::Conduit::Hvc ? "hvc" : "smc",
             static_cast<unsigned long long>(e.function),
             static_cast<unsigned long long>(e.args[0]),
             static_cast<unsigned long long>(e.args[1]),
             static_cast<unsigned long long>(e.args[2]));
    return buf;
  }
  return "?";
}

void reset()
{
  loader_start = loader_end = image_end = 0;
  current_el = 1u << 2;
  for (unsigned i = 0; i < static_cast<unsigned>(Arch::Id_reg::Count); ++i)
    id_regs[i] = 0x1000000000000000ull + i;
  events.clear();
  // Dropped so that events recorded after a reset don't call into state an earlier test's hook had
  // captured.
  on_event = nullptr;
  icache_syncs.clear();
  ram_maps.clear();
  ram_map_end = ~0ull;
  entered.clear();
  counter_value = 0;
}

} // namespace Host_state

namespace Arch {

void read_id_regs(uint64_t (&values)[Id_reg_count])
{
  for (unsigned i = 0; i < Id_reg_count; ++i)
    values[i] = Host_state::id_regs[i];
}
uint64_t read_id_reg(Id_reg reg) { return Host_state::id_regs[static_cast<unsigned>(reg)]; }
uint64_t current_el() { return Host_state::current_el; }
void dmb_ish() { Host_state::record(Host_state::Event::dmb_ish()); }
void dmb_osh() { Host_state::record(Host_state::Event::dmb_osh()); }
void sync_icache(uint64_t addr, uint64_t size) { Host_state::icache_syncs.push_back({addr, size}); }

// The event, and with it the hook, comes before the result, so a hook can act as the called
// firmware would. The result is PSCI's success code whatever the function.
uint64_t psci_call(Conduit conduit, uint64_t function, uint64_t a1, uint64_t a2, uint64_t a3)
{
  Host_state::record(Host_state::Event::psci(conduit, function, a1, a2, a3));
  return 0;
}

// A stopped machine ends the test process: nothing after it may run.
void halt()
{
  fprintf(stderr, "Arch::halt: the machine stopped\n");
  abort();
}

// Returns the first address left unmapped, or 0 when the whole range fits; the request is recorded
// either way. With ram_map_end at 0x80000000, the range 0x40000000 to 0xbfffffff gives 0x80000000,
// while one starting at 0x90000000 gives its own start.
uint64_t map_ram(uint64_t first, uint64_t last)
{
  Host_state::ram_maps.push_back({first, last});
  uint64_t const end = Host_state::ram_map_end;
  return last < end ? 0 : (first > end ? first : end);
}
void set_thread_pointer(uint64_t tp) { Host_state::thread_pointer = tp; }
void enter(uint64_t entry) { Host_state::entered.push_back(entry); }
// The host has no exception vectors to exchange around the call, so the function runs directly.
uint64_t call_firmware(uint64_t (*fn)(void *), void *arg) { return fn(arg); }
uint64_t counter() { return Host_state::counter_value++; }
uint64_t counter_frequency() { return 62500000; }

} // namespace Arch
