// Where EDK2 (Debian's qemu-efi-aarch64) on QEMU's virt board loads a boot
// image, as measured with zo-run across RAM sizes from 128 MiB to 4 GiB
// and images from 400 KiB to 64 MiB. The firmware reads the file into a
// buffer and loads the image below its own allocations at the top of RAM;
// a large file's buffer no longer fits into a hole lower down and takes the
// place under them too, so the image moves down by its size once more.
#include "boot_plan.h"

uint64_t default_load_addr(uint64_t ram_size, uint64_t image_size)
{
  constexpr uint64_t Ram_base = 0x40000000;
  uint64_t const top = Ram_base + ram_size;
  uint64_t const pages = (image_size + 0xfff) & ~0xfffull;

  // Below 192 MiB the firmware's own allocations leave a hole low in RAM
  // that ends at the same offset as the top one.
  if (ram_size < (192ull << 20) && pages <= 0x330000)
    return Ram_base + 0x430000 - pages;
  uint64_t const below = pages < (30ull << 20) ? pages : 2 * pages + 0x1000;
  uint64_t const firmware = 0x3bd0000;
  return top > Ram_base + firmware + below ? top - firmware - below : Ram_base + 0x100000;
}
