// Where the firmwares on QEMU's virt board load a boot image, as measured
// with zo-run (Debian 12's qemu-efi-aarch64 and u-boot-qemu) across RAM
// sizes from 128 MiB to 4 GiB and images from 400 KiB to 64 MiB.
#include "boot_plan.h"

namespace {

constexpr uint64_t Ram_base = 0x40000000;
constexpr uint64_t Page = 0x1000;

uint64_t pages_of(uint64_t size) { return (size + Page - 1) & ~(Page - 1); }

// Below its own allocations at the top of RAM, or where the RAM runs out.
uint64_t below(uint64_t top, uint64_t taken)
{
  return top > Ram_base + taken + Page ? top - taken : Ram_base + 0x100000;
}

// EDK2 reads the file into a buffer and loads the image below its own
// allocations at the top of RAM; a large file's buffer no longer fits into
// a hole lower down and takes the place under them too, so the image moves
// down by its size once more. Below 192 MiB the firmware leaves a hole low
// in RAM that ends at the same offset as the top one. With a ramfb display
// its own driver's frame buffer (800x600) takes 3 MiB more at the top.
uint64_t edk2(uint64_t ram_size, uint64_t pages, bool ramfb)
{
  if (ram_size < (192ull << 20) && pages <= 0x330000)
    return Ram_base + 0x430000 - pages;
  uint64_t const image = pages < (30ull << 20) ? pages : 2 * pages + Page;
  return below(Ram_base + ram_size, 0x3bd0000 + (ramfb ? 0x300000 : 0) + image);
}

// U-Boot relocates itself to the top of RAM and loads the image below its
// heap; with RAM beyond 4 GiB one page less lies above it. A ramfb display
// changes nothing.
uint64_t u_boot(uint64_t ram_size, uint64_t pages)
{
  uint64_t const top = Ram_base + ram_size;
  uint64_t const above = top > (4ull << 30) ? 0x2262000 : 0x2263000;
  return below(top, above + pages);
}

} // namespace

uint64_t default_load_addr(Plan_firmware fw, uint64_t ram_size, uint64_t image_size, bool ramfb)
{
  uint64_t const pages = pages_of(image_size);
  return fw == Plan_firmware::U_boot ? u_boot(ram_size, pages) : edk2(ram_size, pages, ramfb);
}
