#include "boot_timing.h"
#include "arch.h"
#include "console.h"
#include "option_reader.h"

namespace {

// Written before the static constructors run, hence constant-initialised.
constinit uint64_t entry_ticks = 0;
constinit bool report = false;

} // namespace

namespace Boot_timing {

void mark_entry() { entry_ticks = Arch::counter(); }

void configure(Loader_options const &options) { report = options.bench; }

void mark_kernel_entry()
{
  uint64_t const now = Arch::counter();
  if (!report)
    return;
  kprintf("  bench: loader ticks %lu (counter %lu to %lu, %lu Hz)\n",
          static_cast<unsigned long>(now - entry_ticks), static_cast<unsigned long>(entry_ticks),
          static_cast<unsigned long>(now),
          static_cast<unsigned long>(Arch::counter_frequency()));
}

} // namespace Boot_timing
