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
  // "  bench: loader ticks %lu (counter %lu to %lu, %lu Hz)", one console
  // line.
  Console_line()
    .text("  bench: loader ticks ").dec(now - entry_ticks).text(" (counter ").dec(entry_ticks)
    .text(" to ").dec(now).text(", ").dec(Arch::counter_frequency()).text(" Hz)")
    .end();
}

} // namespace Boot_timing
