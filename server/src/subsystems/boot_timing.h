// Counter readings around the loader's own run, for measurements: one at
// the firmware's entry, one just before the branch into the kernel. They
// are reported only when the loader's command line carries "-bench", so the
// boot log of every other boot stays as it is.
#pragma once

#include <stdint.h>

struct Loader_options;

namespace Boot_timing {

// First thing at the entry from the firmware.
void mark_entry();

// Takes the loader's options: "-bench" turns the report on.
void configure(Loader_options const &options);

// Reads the counter and, when the report is on, prints the loader's time
// as the line "  bench: loader ticks T (counter A to B, F Hz)".
void mark_kernel_entry();

} // namespace Boot_timing
