// Where the firmwares on QEMU's virt board load a boot image, as measured
// with zo-run (Debian 12's qemu-efi-aarch64 and u-boot-qemu): RAM from
// 128 MiB (EDK2) or 163 MiB (U-Boot) to 4 GiB, images from 400 KiB to
// 65 MiB. Outside that the answer is the firmware's refusal where it was
// seen or follows from the room both need, and otherwise "not measured".
#include "boot_plan.h"
#include "plan_report.h"
#include "qemu_virt/virt_board.h"

namespace {

constexpr uint64_t Page = 0x1000;
constexpr uint64_t MiB = 1ull << 20;

constexpr uint64_t Max_measured_ram = 4096 * MiB;
constexpr uint64_t Max_measured_image = 65 * MiB;

// What each firmware keeps at the top of RAM below which the image goes.
constexpr uint64_t Edk2_top = 0x3bd0000;
constexpr uint64_t Ramfb_top = 0x300000;  // EDK2's own ramfb driver (800x600)
uint64_t u_boot_top(uint64_t ram_size)
{
  return Virt_board::Ram_base + ram_size > (4ull << 30) ? 0x2262000 : 0x2263000;
}

uint64_t pages_of(uint64_t size) { return (size + Page - 1) & ~(Page - 1); }

Firmware_load loads(uint64_t addr) { return {Firmware_load::Kind::Loads, addr, ""}; }
Firmware_load refuses(std::string why) { return {Firmware_load::Kind::Refuses, 0, why}; }
Firmware_load unmeasured(std::string why) { return {Firmware_load::Kind::Unmeasured, 0, why}; }

// The file's pages and the memory image's.
struct Image_pages
{
  uint64_t file, memory;
};

// Both firmwares read the file into a buffer and then load the image from
// it: while they do, both lie in RAM below the firmware's own allocations.
bool no_room(uint64_t ram_size, Image_pages p, uint64_t top)
{
  return ram_size < top || ram_size - top < p.file || ram_size - top - p.file < p.memory;
}

std::string no_room_why(char const *fw, uint64_t ram_size, Image_pages p)
{
  return std::string(fw) + " has no room for the file of " + human_size(p.file)
         + " and the image of " + human_size(p.memory) + " in " + human_size(ram_size)
         + " of RAM";
}

// Unmeasured unless RAM and image lie in the measured range.
bool measured(uint64_t ram_size, uint64_t pages, uint64_t min_ram, std::string &why)
{
  if (ram_size < min_ram || ram_size > Max_measured_ram)
    why = human_size(ram_size) + " of RAM lies outside the measured " + human_size(min_ram)
          + " to " + human_size(Max_measured_ram);
  else if (pages > Max_measured_image)
    why = "an image of " + human_size(pages) + " lies beyond the measured "
          + human_size(Max_measured_image);
  return why.empty();
}

// EDK2 loads the image below its own allocations at the top of RAM; a
// file of 30 MiB and more takes the place under them first (a smaller one
// fits into a hole lower down), so the image lies lower by the file's
// pages and one page more. Below 192 MiB the firmware leaves a hole low in
// RAM that ends at 0x40430000, where a small image goes. With a ramfb
// display its own driver's frame buffer takes 3 MiB more at the top, and
// up to 160 MiB the low hole ends 3 MiB lower, at 0x40130000, inside the
// megabyte QEMU declares as its tree's size (seen with images up to
// 0x12a000 bytes; from 161 to 191 MiB the image goes elsewhere).
// Below 128 MiB EDK2 stops with an exception of its own before it loads
// anything (seen from 32 to 127 MiB).
Firmware_load edk2(uint64_t ram_size, Image_pages p, bool ramfb)
{
  if (ram_size < 128 * MiB)
    return refuses("EDK2 stops with an exception of its own below 128 MiB of RAM");
  uint64_t const top = Edk2_top + (ramfb ? Ramfb_top : 0);
  if (no_room(ram_size, p, top))
    return refuses(no_room_why("EDK2", ram_size, p));
  std::string why;
  if (!measured(ram_size, p.file, 128 * MiB, why))
    return unmeasured("EDK2: " + why);
  if (ram_size < 192 * MiB && ramfb) {
    if (ram_size <= 160 * MiB && p.memory <= 0x12a000)
      return loads(Virt_board::Ram_base + 0x130000 - p.memory);
    return unmeasured("EDK2: with ramfb, an image of " + human_size(p.memory) + " in "
                      + human_size(ram_size) + " of RAM was not measured");
  }
  if (ram_size < 192 * MiB && p.memory <= 0x330000)
    return loads(Virt_board::Ram_base + 0x430000 - p.memory);
  uint64_t const taken = top + p.memory + (p.file < 30 * MiB ? 0 : p.file + Page);
  if (ram_size < taken + Page)
    return unmeasured("EDK2: an image of " + human_size(p.file) + " in " + human_size(ram_size)
                      + " of RAM was not measured");
  return loads(Virt_board::Ram_base + ram_size - taken);
}

// U-Boot relocates itself to the top of RAM and loads the image below its
// heap; with RAM beyond 4 GiB one page less lies above it. A ramfb display
// changes nothing. Below 48 MiB it refuses to read the file (seen at 32
// and 40 MiB); up to 162 MiB it places the image lower again, which was
// measured for one image size only.
Firmware_load u_boot(uint64_t ram_size, Image_pages p)
{
  if (ram_size < 48 * MiB)
    return refuses("U-Boot does not read the file below 48 MiB of RAM");
  uint64_t const top = u_boot_top(ram_size);
  if (no_room(ram_size, p, top))
    return refuses(no_room_why("U-Boot", ram_size, p));
  std::string why;
  if (!measured(ram_size, p.file, 163 * MiB, why))
    return unmeasured("U-Boot: " + why);
  return loads(Virt_board::Ram_base + ram_size - top - p.memory);
}

} // namespace

Firmware_load default_load_addr(Plan_firmware fw, uint64_t ram_size, uint64_t file_size,
                                uint64_t memory_size, bool ramfb)
{
  Image_pages const p{pages_of(file_size), pages_of(memory_size)};
  return fw == Plan_firmware::U_boot ? u_boot(ram_size, p) : edk2(ram_size, p, ramfb);
}
