/*
 * Presets the kernel's fields of both pages and leaves the rest zero, which also ends the string
 * area and the descriptor array.
 */
#include "pages.h"

// strings_offset counts 16-byte units: 0x300 / 16 = 48.
__attribute__((section(".kip"), aligned(4096), used))
struct Kip_image kip_image = {
  .info = {
    .magic = ZO_KERNEL_INFO_MAGIC,
    .version = ZO_KERNEL_INFO_VERSION | 0x010000,  // byte 2 is the kernel's
    .strings_offset = KIP_STRINGS_AT / 16,
    .node = 0,
    .md_offset = KIP_MD_AT,
  },
  .strings = "zo-kernel stand-in\0"
             "utest_opts=................\0"
             KERNEL_FEATURE "\0",
};

__attribute__((section(".kopt"), aligned(8), used))
zo_kernel_options_t kopt_page = {
  .magic = ZO_KERNEL_OPTIONS_MAGIC,
  .version = ZO_KERNEL_OPTIONS_VERSION,
  .node = 0,
};
