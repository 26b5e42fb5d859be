// The kernels' header against the loader: the records the loader lays out
// itself have the header's layouts, and what init_kip writes reads back
// through the header's records.
#include "zo/boot_protocol.h"

#include "ARCH-host/machine/host_state.h"
#include "boot_image/mod_kind.h"
#include "boot_modules/mbi.h"
#include "elf/elf.h"
#include "kernel_pages/init_kip.h"
#include "kernel_pages/kernel_options.h"
#include "kernel_pages/kernel_pages.h"
#include "memory/memory_lists.h"
#include "qemu/ramfb.h"
#include "support/arm_platform.h"
#include "ARCH-host/machine/guest_ram.h"
#include "support/kip_page.h"
#include "support/recording_uart.h"
#include "support/test_platform.h"

#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

// The header compiled as strict C11 (boot_protocol_c11.c).
extern "C" unsigned zo_c11_record_sizes(void);

namespace {

namespace zb = zo_boot;
using Kip = ::zo_kernel_info_t;
using Kopt = ::zo_kernel_options_t;

// The records the loader writes take their layouts from the header
// (kernel_pages.h, mbi.h, ramfb.h); what it writes is read back here
// through the header's records.

TEST(Boot_protocol, KernelReadsWhatInitKipWrites)
{
  // Guest memory answers at its own addresses: the page written through guest.ptr(at) is the same
  // one that the casts of at below reach.
  Guest_ram guest{16ull << 20};
  Test_platform platform;
  Platform_scope scope{&platform};
  Console_capture cap;
  // Both lists are shared state that outlives a test. They start empty here, so the descriptors
  // come from the entries added below and nothing else.
  init_regions_list();
  init_ram_list(Region_list::No_limit);

  uint64_t const at = 0x40201000;
  write_kip(guest.ptr(at), Kip_layout{});
  // This RAM starts inside a KiB block. Descriptors count in whole KiB, and RAM is rounded inwards
  // so that the kernel is not offered bytes outside it: 0x40000100 reads back as 0x40000400.
  ram.add(Region(0x40000100, 0x7fffffff, ".ram", Region::Ram));
  regions.add(Region(0x40200000, 0x40203fff, "kernel", Region::Kern));
  regions.add(Region(0x41000000, 0x41000fff, ".mbi_rt", Region::Root, 7, true));
  // A Boot region gets no descriptor, so want has no row for it.
  regions.add(Region(0x41001000, 0x41001fff, ".bootstrap", Region::Boot));
  boot_info_t const info{0x40200000, 0x40400010, 0x40500020};
  init_kip(reinterpret_cast<Kip *>(at), &info, reinterpret_cast<::zoutil_zomod_info *>(0x41000000),
           ram, regions);

  auto const *kip = reinterpret_cast<zb::zo_kernel_info_t const *>(at);
  EXPECT_EQ(kip->zeltor_ip, 0x40400010u);
  EXPECT_EQ(kip->roottask_ip, 0x40500020u);
  EXPECT_EQ(kip->mbi_addr, 0x41000000u);
  EXPECT_STREQ(kip->platform_name, "arm_virt");

  struct Want { unsigned type, sub, flag; uint64_t start, last; };
  Want const want[] = {
    {zb::ZO_MD_RAM, 0, 0, 0x40000400, 0x7fffffff},
    {zb::ZO_MD_KERNEL, 0, 0, 0x40200000, 0x40203fff},
    {zb::ZO_MD_ROOT, zb::ZO_MD_ROOT_MODULES, 1, 0x41000000, 0x41000fff},
  };
  // md_offset counts bytes from the start of the info page, so it is added to the address before
  // the cast.
  auto const *md = reinterpret_cast<zb::zo_memory_descriptor const *>(at + kip->md_offset);
  unsigned n = 0;
  // A descriptor with both words zero ends the list. The assertion leaves the test before want is
  // indexed past its end if there are too many descriptors; the count after the loop catches too
  // few.
  for (; md[n].first || md[n].last; ++n) {
    ASSERT_LT(n, std::size(want));
    SCOPED_TRACE(n);
    EXPECT_EQ(ZO_MD_TYPE(md[n]), want[n].type);
    EXPECT_EQ(ZO_MD_SUB_TYPE(md[n]), want[n].sub);
    EXPECT_EQ(ZO_MD_FLAG(md[n]), want[n].flag);
    // Address and attributes share a word. The root region's first word, 0x4100017e, holds the
    // start 0x41000000 and, in its low ten bits, type 0xe, sub type 7 and the flag.
    EXPECT_EQ(ZO_MD_START(md[n]), want[n].start);
    EXPECT_EQ(ZO_MD_LAST(md[n]), want[n].last);
  }
  EXPECT_EQ(n, std::size(want));
}

TEST(Boot_protocol, KernelReadsTheOptionsTheLoaderTransfers)
{
  Heap_page page;
  // Both pointers name the same bytes: the loader writes through its own record type and the
  // checks read through the header's, so a field at a different offset shows up as a wrong value.
  auto *kopt = reinterpret_cast<Kopt *>(page.bytes());
  auto const *view = reinterpret_cast<zb::zo_kernel_options_t const *>(page.bytes());

  struct Case { char const *cmdline; uint32_t bit; };
  Case const cases[] = {
    {"k -wait", ZO_KOPT_WAIT}, {"k -serial_esc", ZO_KOPT_SERIAL_ESC},
    {"k -noserial", ZO_KOPT_NOSERIAL}, {"k -noscreen", ZO_KOPT_NOSCREEN},
    {"k -esc", ZO_KOPT_ESC}, {"k -nokmon", ZO_KOPT_NOKMON}, {"k -nohlt", ZO_KOPT_NOHLT},
    {"k -apic", ZO_KOPT_APIC}, {"k -loadcnt", ZO_KOPT_LOADCNT},
    {"k -watchdog", ZO_KOPT_WATCHDOG}, {"k -irq0", ZO_KOPT_IRQ0}, {"k -nosfn", ZO_KOPT_NOSFN},
    {"k -kmon_never_stop", ZO_KOPT_KMON_NEVER_STOP}, {"k -kmemsize=1", ZO_KOPT_KMEMSIZE},
    {"k -tbuf_entries=1", ZO_KOPT_TBUF_ENTRIES}, {"k -out_buf=1", ZO_KOPT_OUT_BUF},
    {"k -kmon_cmd=x", ZO_KOPT_KMON_CMD},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.cmdline);
    // A fresh record for each case keeps the preceding case's bit out of the comparison.
    write_kopt(page.bytes(), 0);
    transfer_kernel_options(c.cmdline, kopt);
    // Comparing the whole word also catches an option that sets a second bit. Options that take a
    // value are held to this too: -kmemsize=1 has a flag besides its field.
    EXPECT_EQ(view->flags, c.bit);
  }

  write_kopt(page.bytes(), 3);
  // A value may follow an equals sign or a blank, and may be decimal or hex: -out_buf=0x9 reads
  // back as 9.
  transfer_kernel_options("k -kmemsize=2048 -tbuf_entries 7 -out_buf=0x9 -kmon_cmd=bt", kopt);
  // Eight different bytes, so a truncated or swapped address cannot compare equal.
  set_cpu_spin_addr(kopt, 0x1122334455667788ull);
  EXPECT_EQ(view->magic, ZO_KERNEL_OPTIONS_MAGIC);
  EXPECT_EQ(view->version, ZO_KERNEL_OPTIONS_VERSION);
  EXPECT_EQ(view->node, 3u);
  EXPECT_EQ(view->kmemsize, 2048u);
  EXPECT_EQ(view->tbuf_entries, 7u);
  EXPECT_EQ(view->out_buf, 9u);
  EXPECT_STREQ(view->kmon_cmd, "bt");
  EXPECT_EQ(view->cpu_spin_addr, 0x1122334455667788ull);
}

TEST(Boot_protocol, CpuIdentificationSlotsHoldTheirRegisters)
{
  Bare_arm_platform platform;
  Platform_scope scope{&platform};
  Console_capture cap;
  Heap_page page;
  Host_state::reset();
  // Gives each register its own value, so that two swapped slots are noticed: register 3 reads
  // 0x5a00000000000103. The set bits in the upper half reveal a slot filled with 32 bits.
  for (unsigned i = 0; i < static_cast<unsigned>(Arch::Id_reg::Count); ++i)
    Host_state::id_regs[i] = 0x5a00000000000000ull | (0x100u + i);
  Kip_layout layout;
  layout.strings = {"v"};
  write_kip(page.bytes(), layout);

  // Needs the register values and the written info page from above, since it fills the cpu_id
  // slots of that page.
  platform.setup_kernel_config(page.kip());

  using R = Arch::Id_reg;
  struct Slot { zb::zo_cpu_id_slot slot; R reg; };
  Slot const slots[] = {
    {zb::ZO_CPU_MIDR, R::MIDR_EL1}, {zb::ZO_CPU_MPIDR, R::MPIDR_EL1},
    {zb::ZO_CPU_REVIDR, R::REVIDR_EL1}, {zb::ZO_CPU_ID_PFR0, R::ID_PFR0_EL1},
    {zb::ZO_CPU_ID_PFR1, R::ID_PFR1_EL1}, {zb::ZO_CPU_ID_DFR0, R::ID_DFR0_EL1},
    {zb::ZO_CPU_ID_AFR0, R::ID_AFR0_EL1}, {zb::ZO_CPU_ID_MMFR0, R::ID_MMFR0_EL1},
    {zb::ZO_CPU_ID_MMFR1, R::ID_MMFR1_EL1}, {zb::ZO_CPU_ID_MMFR2, R::ID_MMFR2_EL1},
    {zb::ZO_CPU_ID_MMFR3, R::ID_MMFR3_EL1}, {zb::ZO_CPU_ID_ISAR0, R::ID_ISAR0_EL1},
    {zb::ZO_CPU_ID_ISAR1, R::ID_ISAR1_EL1}, {zb::ZO_CPU_ID_ISAR2, R::ID_ISAR2_EL1},
    {zb::ZO_CPU_ID_ISAR3, R::ID_ISAR3_EL1}, {zb::ZO_CPU_ID_ISAR4, R::ID_ISAR4_EL1},
    {zb::ZO_CPU_ID_ISAR5, R::ID_ISAR5_EL1}, {zb::ZO_CPU_ID_ISAR6, R::ID_ISAR6_EL1},
    {zb::ZO_CPU_ID_AA64DFR0, R::ID_AA64DFR0_EL1}, {zb::ZO_CPU_ID_AA64DFR1, R::ID_AA64DFR1_EL1},
    {zb::ZO_CPU_ID_AA64ISAR0, R::ID_AA64ISAR0_EL1}, {zb::ZO_CPU_ID_AA64ISAR1, R::ID_AA64ISAR1_EL1},
    {zb::ZO_CPU_ID_AA64ISAR2, R::ID_AA64ISAR2_EL1}, {zb::ZO_CPU_ID_AA64MMFR0, R::ID_AA64MMFR0_EL1},
    {zb::ZO_CPU_ID_AA64MMFR1, R::ID_AA64MMFR1_EL1}, {zb::ZO_CPU_ID_AA64PFR0, R::ID_AA64PFR0_EL1},
    {zb::ZO_CPU_ID_AA64PFR1, R::ID_AA64PFR1_EL1},
  };
  // Ties the table's length to the enum: a register added to Id_reg without a row here stops the
  // build.
  static_assert(std::size(slots) == static_cast<unsigned>(R::Count), "every register has a slot");
  auto const *kip = reinterpret_cast<zb::zo_kernel_info_t const *>(page.bytes());
  for (Slot const &s : slots)
    EXPECT_EQ(kip->cpu_id[s.slot], Host_state::id_regs[static_cast<unsigned>(s.reg)]) << s.slot;
}

TEST(Boot_protocol, HeaderBuildsAsStrictC11WithTheSameSizes)
{
  // The left side was summed by the C compiler and the right side by the C++ compiler, so a record
  // that one of them pads differently changes the comparison.
  EXPECT_EQ(zo_c11_record_sizes(),
            sizeof(zb::zo_kernel_info_t) + sizeof(zb::zo_kernel_options_t)
                + sizeof(zb::zoutil_zomod_info) + sizeof(zb::zoutil_zomod_entry)
                + sizeof(zb::zo_memory_descriptor) + sizeof(zb::zo_vbe_controller_info)
                + sizeof(zb::zo_vbe_mode_info));
}

} // namespace
