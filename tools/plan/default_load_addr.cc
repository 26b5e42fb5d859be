// Where the firmwares on QEMU's virt board load a boot image, from the
// places measured for them (firmware_facts.h): RAM sizes between two
// measured ones with the same place have it too; anything else is the
// firmware's refusal where it was seen or follows from the room the file
// and the image need, and otherwise "not measured".
#include "boot_plan.h"
#include "plan_report.h"
#include "lib/page.h"
#include "qemu_virt/virt_board.h"

namespace {



Firmware_load loads(uint64_t addr) { return {Firmware_load::Kind::Loads, addr, ""}; }
Firmware_load refuses(std::string why) { return {Firmware_load::Kind::Refuses, 0, why}; }
Firmware_load unmeasured(std::string why) { return {Firmware_load::Kind::Unmeasured, 0, why}; }

// The first of count entries for this RAM size and display, or null.
template <typename T>
T const *covering(T const *entries, size_t count, uint64_t ram_size, bool ramfb)
{
  for (size_t i = 0; i < count; ++i)
    if (entries[i].ramfb == ramfb && entries[i].ram_first <= ram_size
        && ram_size <= entries[i].ram_last)
      return &entries[i];
  return nullptr;
}

std::string display(bool ramfb) { return ramfb ? " with a ramfb display" : " without a display"; }

} // namespace

Firmware_load default_load_addr(Firmware_facts const &fw, uint64_t ram_size, uint64_t file_size,
                                uint64_t memory_size, bool ramfb)
{
  std::string const title = fw.title;
  uint64_t const file = page_up(file_size), memory = page_up(memory_size);
  if (ram_size <= fw.refused_at_most)
    return refuses(title + " starts no image with " + human_size(ram_size) + " of RAM (seen up to "
                   + human_size(fw.refused_at_most) + "): " + fw.refusal);
  Firmware_hole const *const hole = covering(fw.holes, fw.hole_count, ram_size, ramfb);
  if (hole && memory <= hole->hole_image_max && file <= fw.file_max_measured)
    return loads(Virt_board::Ram_base + hole->hole_end - memory);
  Firmware_top const *const p = covering(fw.tops, fw.top_count, ram_size, ramfb);
  if (!p)
    return unmeasured(title + ": " + human_size(ram_size) + " of RAM" + display(ramfb)
                      + (hole ? " and an image of " + human_size(memory) : std::string())
                      + " was not measured");
  // Both firmwares read the file into a buffer and then load the image
  // from it: while they do, both lie in RAM below the firmware's own.
  if (ram_size < p->top || ram_size - p->top < file || ram_size - p->top - file < memory)
    return refuses(title + " has no room for the file of " + human_size(file) + " and the image of "
                   + human_size(memory) + " in " + human_size(ram_size) + " of RAM");
  if (file > fw.file_max_measured)
    return unmeasured(title + ": an image of " + human_size(file) + " lies beyond the measured "
                      + human_size(fw.file_max_measured));
  bool const apart = fw.large_file_from && file >= fw.large_file_from;
  uint64_t const taken = p->top + memory + (apart ? file + fw.large_file_extra : 0);
  if (ram_size < taken + Page_size)
    return unmeasured(title + ": an image of " + human_size(file) + " in " + human_size(ram_size)
                      + " of RAM was not measured");
  return loads(Virt_board::Ram_base + ram_size - taken);
}
