// The stand-in kernel's checks of what it was handed, each against the
// expectations on its command line (kernel.c lists them).
#pragma once

#include <stdint.h>

// RAM descriptors against "ram=".
void check_ram(char const *cmdline);
// The options page and the loader's fields of the info page.
void check_options(char const *cmdline);
// Module entries: order, count, bytes, placement, the device tree.
void check_modules(char const *cmdline);
// The root pager, the root task and the kernel where the loader put them.
void check_binaries(char const *cmdline);
// Free RAM against "preset=".
void check_preset(char const *cmdline);
// The frame buffer against "fb="; draws the test pattern.
void check_video(char const *cmdline);
// Calls the root pager or the root task and checks its answer.
void run_task(char const *what, uint64_t entry, unsigned hello);
// "bench": times the copies the loader could not avoid.
void measure_floor(void);
