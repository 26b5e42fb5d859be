// Options on the kernel's command line, carried into the kernel options
// page and the kernel info page's placeholder strings.
#pragma once

#include "kernel_pages/kernel_pages.h"

#include <stdint.h>

// The kernel's flag word bit for "-noserial"; the loader sets it when its
// own command line asks for no serial console.
inline constexpr uint32_t Kopt_noserial = ZO_KOPT_NOSERIAL;

// The kernel command-line option whose value fills the placeholders.
inline constexpr char Utest_opts_option[] = "-utest_opts=";
inline constexpr unsigned Utest_opts_option_len = sizeof(Utest_opts_option) - 1;

// Flag, value and text options into kopt; only sets, never clears.
void transfer_kernel_options(char const *cmdline, zo_kernel_options_t *kopt);

// Writes value (up to its first white space) into every "utest_opts="
// placeholder among kip's feature strings, truncated to each one's room.
void fill_feature_placeholders(zo_kernel_info_t *kip, char const *value);
