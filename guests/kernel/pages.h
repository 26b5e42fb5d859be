// The stand-in kernel's info page and options page, in the segments the
// loader finds them by (kernel.ld).
#pragma once

#include "zo/boot_protocol.h"

#include <stdint.h>

#ifndef KERNEL_FEATURE
#define KERNEL_FEATURE "zo:plain"
#endif

#define KIP_STRINGS_AT 0x300
#define KIP_MD_AT 0x400

// The kernel info page: the loader's fields, then the string area, then
// room for the memory descriptors up to the end of the page.
struct Kip_image
{
  zo_kernel_info_t info;
  uint8_t kernel_own[KIP_STRINGS_AT - sizeof(zo_kernel_info_t)];
  char strings[KIP_MD_AT - KIP_STRINGS_AT];
  zo_memory_descriptor descriptors[(4096 - KIP_MD_AT) / sizeof(zo_memory_descriptor)];
};

extern struct Kip_image kip_image;
extern zo_kernel_options_t kopt_page;
#define kip_page ((uint8_t *)&kip_image)
