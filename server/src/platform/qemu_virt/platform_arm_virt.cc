#include "qemu_virt/platform_arm_virt.h"
#include "console.h"
#include "kernel_pages/kernel_pages.h"
#include "kernel_pages/kip_strings.h"
#include "lib/bytes.h"
#include "lib/page.h"
#include "memory/memory_lists.h"
#include "loader_image.h"
#include "boot_modules/mbi.h"
#include "panic.h"
#include "qemu/fw_cfg.h"
#include "qemu/ramfb.h"
#include "uart/uart_pl011.h"

#include <libfdt.h>
#include <string.h>

// Constant-initialised: the tree's node and property lists are large, and
// a run-time constructor would clear them byte by byte at start-up.
constinit Platform_arm_virt platform_arm_virt;
ZO_REGISTER_PLATFORM(platform_arm_virt);

namespace {

// Set by init once the tree is copied; 0 without a tree.
constinit uint64_t fdt_addr = 0;

} // namespace

void Platform_arm_virt::fill_kernel_uart_config()
{
  using Bytes::set_field_le;
  auto &u = kernel_uart_config.raw;
  set_field_le<uint32_t, Kernel_uart_config::Clock_off>(u, Uart_clock);
  set_field_le<uint32_t, Kernel_uart_config::Baud_off>(u, Uart_baud);
  set_field_le<uint16_t, Kernel_uart_config::Irq_off>(u, Uart_irq);
  set_field_le<uint8_t, Kernel_uart_config::Byte18_off>(u, 0);
  set_field_le<uint8_t, Kernel_uart_config::Byte19_off>(u, 2);
  set_field_le<uint64_t, Kernel_uart_config::Base_address_off>(u, Uart_base);
  kopt_flags |= Kopt_board_flags;
}

uint64_t Platform_arm_virt::copy_device_tree(uint64_t src)
{
  void const *const tree = reinterpret_cast<void const *>(src);
  if (fdt_check_header(tree) != 0)
    return 0;
  uint64_t const code = loader_image_start();
  if (code <= src)
    return 0;
  uint64_t const room = code - src;
  uint64_t size = fdt_totalsize(tree);
  // QEMU declares more than its tree holds, room for the tree to grow, and
  // the firmware may load the loader into that rest: then only the tree's
  // blocks are copied, and the copy's total size is theirs. Blocks that
  // reach into the loader's image do not describe a tree: copying them
  // would read the loader and overwrite everything below it.
  bool const cut = size > room;
  if (cut) {
    size = Dt::blocks_end(tree, room);
    if (!size) {
      kprintf("  WARNING: device tree at 0x%lx reaches into the loader at 0x%lx, not used\n",
              static_cast<unsigned long>(src), static_cast<unsigned long>(code));
      return 0;
    }
  }
  uint64_t const dst = page_down(code - size);
  memmove(reinterpret_cast<void *>(dst), tree, size);
  if (cut) {
    bool const sized = Byte_span::at(dst, size).put_be32(4, static_cast<uint32_t>(size));
    zo_assert(sized);
  }
  return dst;
}

void Platform_arm_virt::start_console()
{
  // Built on the first call; they live until program exit.
  static Mmio_register_block uart_regs(Uart_base, 0);
  static Uart_pl011 uart(
      Bytes::field_le<uint32_t, Kernel_uart_config::Clock_off>(kernel_uart_config.raw));
  uart.start(&uart_regs);
  set_console(&uart);
}

void Platform_arm_virt::start_fw_cfg(uint64_t base) { fw_cfg_init(base); }

void Platform_arm_virt::init()
{
  fill_kernel_uart_config();
  start_console();
  fdt_addr = copy_device_tree(Virt_board::Qemu_fdt_addr);
}

uint64_t Platform_arm_virt::fdt_address() const { return fdt_addr; }

void Platform_arm_virt::init_dt(Internal_module_list &list)
{
  take_tree(fdt_address(), list);
}

void Platform_arm_virt::take_tree(uint64_t at, Internal_module_list &list)
{
  // Nothing lies in use yet below the tree's copy, which lies right below
  // the loader, as RAM does: a tree too big for the node list's own arrays
  // takes its list from there, right below the copy (recorded with the
  // tree), within the few MiB that hold the list of any tree QEMU writes.
  constexpr uint64_t List_room = 4ull << 20;
  uint64_t const floor = at - Virt_board::Ram_base > List_room ? at - List_room
                                                               : Virt_board::Ram_base;
  Byte_span const room = at > Virt_board::Ram_base ? Byte_span::at(floor, at - floor)
                                                   : Byte_span();
  dt.init(reinterpret_cast<void const *>(at), room);
  if (dt.have_fdt()) {
    list.push_front(&fdt_module);
    tree_conduit = tree_psci_conduit();
    have_tree_conduit = true;
  }
}

void Platform_arm_virt::setup_memory_map()
{
  dt.check_for_dt();
  dt.setup_memory();
}

// Runs whether or not the RAM came from "-mem=" options: the tree the loader
// goes on reading and hands to the root task must be recorded either way.
void Platform_arm_virt::post_memory_setup()
{
  dt.record_tree();
  // The loader's tables know only the RAM below 256 GiB and what holds the
  // loader itself; RAM above that is placed into like any other. What the
  // tables cannot map leaves the RAM list, so that nothing is placed there.
  static_assert(Arch::Ram_ranges_mapped >= Ram_list_slots, "a table for each RAM region");
  for (unsigned i = 0; i < ram.count();) {
    Region const r = ram.begin()[i];
    uint64_t const from = Arch::map_ram(r.begin(), r.end());
    if (!from) {
      ++i;
      continue;
    }
    kprintf("  WARNING: RAM %016lx - %016lx lies beyond the loader's translation tables,"
            " not used\n", from, r.end());
    ram.sub(Region(from, r.end()));
    if (from > r.begin())
      ++i;
  }
}

void Platform_arm_virt::Fdt_module::fill_entry(zoutil_zomod_entry &entry)
{
  uint64_t const start = reinterpret_cast<uint64_t>(dt->fdt());
  entry.start = start;
  entry.end = start ? start + dt->size() : 0;
}

void Platform_arm_virt::check_kernel_config(zo_kernel_info_t *kip)
{
  // A tree walk costs as much as moving a megabyte: only when it matters.
  if (!kip_has_feature(kip, "arm,smmu-v3"))
    return;
  if (!dt.have_fdt() || !dt.node_by_compatible("arm,smmu-v3").is_valid())
    panic("Error: Microkernel uses SMMU-v3 but QEMU missing '-M virt,iommu=smmuv3'");
}

void Platform_arm_virt::setup_kernel_options(zo_kernel_options_t *kopt)
{
  if (dt.have_fdt()) {
    uint64_t const v = dt.cpu_release_addr();
    if (v != ~0ull) {
      set_cpu_spin_addr(kopt, v);
      return;
    }
  }
  Boot_platform::setup_kernel_options(kopt);
}

zoutil_zomod_info *Platform_arm_virt::construct_mbi(unsigned long mod_addr,
                                                    Internal_module_list const &list)
{
  zoutil_zomod_info *const mbi = Boot_modules_image_mode::construct_mbi(mod_addr, list);

  if (dt.have_fdt()) {
    Dt::Node const node = dt.node_by_compatible("qemu,fw-cfg-mmio");
    if (node.is_valid()) {
      Dt::Array_prop<2> reg;
      uint64_t base = 0;
      Dt::Node const parent = dt.parent(node);
      if (node.get_reg(parent, &reg) && dt.get_reg_val(parent, reg, 0, &base, nullptr))
        start_fw_cfg(base);
    }
  }
  ramfb_setup(mbi);
  return mbi;
}

Arch::Conduit Platform_arm_virt::tree_psci_conduit() const
{
  if (dt.have_fdt()) {
    Dt::Node const psci = dt.node_by_path("/psci");
    char const *method = psci.is_valid() ? psci.get_prop_str("method") : nullptr;
    if (method && !strcmp(method, "hvc"))
      return Arch::Conduit::Hvc;
    if (method && !strcmp(method, "smc"))
      return Arch::Conduit::Smc;
  }
  return Arch::firmware_conduit();
}

// The tree is read once, when it is taken in; the failure path must not
// walk a tree that may be what failed.
Arch::Conduit Platform_arm_virt::psci_conduit() const
{
  return have_tree_conduit ? tree_conduit : Arch::firmware_conduit();
}

void Platform_arm_virt::reboot()
{
  Arch::system_reset(psci_conduit());
}
