// The boot sequence from the loader's command line to the kernel.
#pragma once

#include <stdint.h>

// Lowest address for moved boot modules.
extern uint64_t mod_addr;

void startup(char const *cmdline);
