// Kernels whose program headers name an info page or an options record
// outside the loaded image (found by the ELF fuzzer as a read through a null
// page): the loader reads those pages only inside the kernel's own regions.
#include "kernel_pages/init_kip.h"
#include "memory/memory_lists.h"
#include "support/elf_builder.h"
#include "support/kip_page.h"
#include "support/module_env.h"

#include <string.h>
#include <string>
#include <vector>

namespace {

struct Kip_regression : Module_env
{
  static constexpr uint64_t Kernel_addr = Guest_ram::Board_base + 0x200000;

  std::vector<uint8_t> file;
  Module mod{};

  // A kernel of two pages at Kernel_addr, "loaded": the info page in the
  // second page, an options record right behind it, the pages recorded as
  // the kernel's region.
  void load(uint64_t kip_addr, uint64_t kip_size, uint64_t kopt_addr)
  {
    uint8_t *const img = guest.ptr(Kernel_addr);
    memset(img, 0, 0x2000);
    write_kip(img + 0x1000, Kip_layout{});
    write_kopt(img + 0x1400, 0);
    regions.add(Region(Kernel_addr, Kernel_addr + 0x1fff, "kernel", Region::Kern));

    Elf_builder e;
    e.segment(Elf_segment::Load, Elf_segment::R, Kernel_addr, std::vector<uint8_t>(16), 0x2000);
    e.segment(Elf_segment::Kip, Elf_segment::R, kip_addr, {}, kip_size);
    if (kopt_addr)
      e.segment(Elf_segment::Kopt, Elf_segment::R, kopt_addr, {}, 0xc0);
    file = e.build();
    uint64_t const s = reinterpret_cast<uint64_t>(file.data());
    mod = {s, s + file.size(), "kernel", {}};
  }
};

TEST_F(Kip_regression, InfoPageOutsideTheKernelIsNotFound)
{
  struct Case { char const *what; uint64_t addr, size; };
  Case const cases[] = {
    {"at address 0", 0, 0x1000},
    {"below the kernel", Kernel_addr - 0x10000, 0x1000},
    {"runs past the kernel's end", Kernel_addr + 0x1f00, 0x1000},
    {"a segment of 2^63 bytes past the image (no endless walk)", Kernel_addr + 0x2000,
     1ull << 63},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    init_regions_list();
    load(c.addr, c.size, 0);
    EXPECT_EQ(find_kip(mod, 0, 0), nullptr);
  }
  // The same header pointing inside the image finds the page.
  init_regions_list();
  load(Kernel_addr + 0x1000, 0x1000, 0);
  EXPECT_EQ(reinterpret_cast<uint64_t>(find_kip(mod, 0, 0)), Kernel_addr + 0x1000);
}

TEST_F(Kip_regression, OptionsRecordOutsideTheKernelStopsTheBoot)
{
  struct Case { char const *what; uint64_t kopt_addr; char const *message; };
  Case const cases[] = {
    {"record at address 0", 0x10, "Cannot find node in kernel options page"},
    {"record past the kernel", Kernel_addr + 0x1fc0, "Cannot find node in kernel options page"},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    init_regions_list();
    cap.clear();
    load(Kernel_addr + 0x1000, 0x1000, c.kopt_addr);
    auto *kip = reinterpret_cast<zo_kernel_info_t *>(guest.ptr(Kernel_addr + 0x1000));
    EXPECT_TRUE(ends_in_reboot([&] { find_kernel_options(mod, 0, 0, kip); }));
    EXPECT_EQ(cap.text(), std::string(c.message) + "\n" + reboot_prompt());
  }

  // Without an options header the record is assumed on the page after the
  // info page, which here lies behind the kernel's last byte: a record
  // there belongs to someone else.
  init_regions_list();
  cap.clear();
  load(Kernel_addr + 0x1000, 0x1000, 0);
  write_kopt(guest.ptr(Kernel_addr + 0x2000), 0);
  auto *kip = reinterpret_cast<zo_kernel_info_t *>(guest.ptr(Kernel_addr + 0x1000));
  EXPECT_TRUE(ends_in_reboot([&] { find_kernel_options(mod, 0, 0, kip); }));
  EXPECT_EQ(cap.text(), "  assuming kernel options directly following the KIP.\n"
                        "Could not find kernel options page\n" + reboot_prompt());
}

} // namespace
