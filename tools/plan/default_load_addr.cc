// Where EDK2 (qemu-efi-aarch64) on QEMU's virt board puts a boot image.
#include "boot_plan.h"

uint64_t default_load_addr(uint64_t ram_size, uint64_t image_size)
{
  uint64_t const top = 0x40000000 + ram_size;
  uint64_t const pages = (image_size + 0xfff) & ~0xfffull;
  return top - 0x3bd0000 - pages;
}
