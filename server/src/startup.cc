// The boot, in its fixed order: console and banner, memory lists, the
// loader's options, both passes over the binaries, each node's pages, and
// the jump into the kernel.
#include "startup.h"
#include "boot_modules/boot_modules.h"
#include "boot_platform.h"
#include "console.h"
#include "kernel_pages/init_kip.h"
#include "kernel_pages/kernel_options.h"
#include "kernel_pages/kip_strings.h"
#include "elf/load_binary.h"
#include "loader_image.h"
#include "loader_options.h"
#include "boot_modules/mbi.h"
#include "memory/memory_lists.h"
#include "panic.h"

#include <string.h>

// The build passes its number as a bare token.
#define ZO_STRINGIFY2(x) #x
#define ZO_STRINGIFY(x) ZO_STRINGIFY2(x)

constinit uint64_t mod_addr = 0x41100000;

namespace {

// Node numbers are one byte in the kernel info page; the two per-node
// offset tables on the stack are sized for all of them.
constexpr unsigned Max_nodes = 256;

Region loader_region(Boot_platform *plat)
{
  return Region(plat->to_phys(loader_image_start()), plat->to_phys(loader_image_end()) - 1,
                ".bootstrap", Region::Boot);
}

void wait_for_key()
{
  kprintf("\nZo Bootstrapper is waiting for key input to continue...\n");
  if (console_getchar() == -1)
    kprintf("   ...no key input available.\n");
  else
    kprintf("    ...going on.\n");
}

} // namespace

void startup(char const *cmdline)
{
  if (!cmdline)
    cmdline = "";

  if (find_option(cmdline, "-noserial")) {
    set_console(nullptr);
    kopt_flags |= 4;
  }

  Boot_platform *const plat = current_platform;
  if (!plat) {
    kprintf("No platform found, hangup.");
    for (;;)
      ;
  }

  if (find_option(cmdline, "-wait"))
    wait_for_key();

  kprintf("\nZo Bootstrapper\n");
  kprintf("  Build: #%s %s, %s\n", ZO_STRINGIFY(ZO_BUILD_NUMBER), __DATE__ " " __TIME__,
          __VERSION__);

  Internal_module_list internal_modules;
  plat->init_dt(internal_modules);

  init_regions_list();
  init_ram_list(maxmem_limit(cmdline));
  if (!add_mem_options(cmdline, ram))
    plat->setup_memory_map();
  dump_ram(true);

  plat->post_memory_setup();

  regions.add(loader_region(plat));
  plat->reserve_cpu_boot();
  plat->modules()->reserve();

  mod_addr = modaddr_option(cmdline, mod_addr);
  Preset_request const preset = presetmem_option(cmdline);

  Boot_modules *mods = plat->modules();
  int const kernel_index = mods->find_module(Mod_kind::Kernel, 0);
  unsigned const first_node = plat->first_node();
  unsigned const num_nodes = plat->num_nodes();
  zo_assert(num_nodes <= Max_nodes);
  uint64_t zeltor_offset[Max_nodes];
  uint64_t roottask_offset[Max_nodes];

  if (kernel_index < 0)
    panic("No kernel module available");

  uint64_t kernel_offset = 0;
  reserve_binary(mods->module(static_cast<unsigned>(kernel_index)), Region::Kern, kernel_offset,
                 first_node, 0x200000);

  for (unsigned i = 0; i < num_nodes; ++i) {
    unsigned const node = first_node + i;
    int const z = mods->find_module(Mod_kind::Zeltor, node);
    if (z >= 0)
      reserve_binary(mods->module(static_cast<unsigned>(z)), Region::Zeltor, zeltor_offset[i],
                     node, 0);
    int const r = mods->find_module(Mod_kind::Roottask, node);
    if (r >= 0)
      reserve_binary(mods->module(static_cast<unsigned>(r)), Region::Root, roottask_offset[i],
                     node, 0);
  }

  zoutil_zomod_info *const mbi = plat->modules()->construct_mbi(mod_addr, internal_modules);
  // The root task's record holds at most 128 entries.
  zo_assert(mbi->mods_count <= 128);
  zo_assert(plat->current_node() == first_node);
  char const *const kernel_cmdline =
      mbi->mods_count ? reinterpret_cast<char const *>(mbi->entries()[0].cmdline) : nullptr;
  regions.optimize();

  // Taken only now: construct_mbi has moved the kernel's file.
  Module const kernel = mods->module(static_cast<unsigned>(kernel_index));
  boot_info_t info{};
  info.kernel_entry = load_binary(kernel, "[KERNEL]", kernel_offset);
  zo_kernel_info_t *const kip = find_kip(kernel, kernel_offset, first_node);
  if (!kip)
    panic("No KIP found!");

  for (unsigned i = 0; i < num_nodes; ++i) {
    unsigned const node = first_node + i;
    zo_kernel_info_t *node_kip = kip;
    if (i > 0) {
      node_kip = find_kip(kernel, kernel_offset, node);
      if (!node_kip)
        continue;
      if (node_kip != kip)
        copy_kip_strings(kip, node_kip);
    }

    plat->setup_kernel_config(node_kip);

    info.zeltor_entry = 0;
    info.roottask_entry = 0;
    int const z = mods->find_module(Mod_kind::Zeltor, node);
    if (z < 0)
      kprintf("  WARNING: No zeltor module for node %d -- setup might not boot!\n", node);
    else
      info.zeltor_entry = load_binary(mods->module(static_cast<unsigned>(z)), "[ZELTOR]",
                                      zeltor_offset[i]);
    int const r = mods->find_module(Mod_kind::Roottask, node);
    if (r < 0)
      kprintf("  WARNING: No roottask module for node %d -- setup might not boot!\n", node);
    else
      info.roottask_entry = load_binary(mods->module(static_cast<unsigned>(r)), "[ROOTTASK]",
                                        roottask_offset[i]);

    plat->check_kernel_config(node_kip);

    zo_kernel_options_t *const kopt = find_kernel_options(kernel, kernel_offset, node, node_kip);
    transfer_kernel_options(kernel_cmdline, kopt);
    memcpy(kopt->raw + zo_kernel_options_t::Uart_off, kernel_uart_config.raw,
           sizeof(kernel_uart_config.raw));
    kopt->or_flags(kopt_flags);

    if (char const *utest = find_option(kernel_cmdline, "-utest_opts="))
      fill_feature_placeholders(node_kip, utest + 12);

    init_kip(node_kip, &info, mbi, ram, regions);
    plat->setup_kernel_options(kopt);
  }

  // The loader's image is still recorded here: presetting leaves it alone.
  if (preset.requested)
    preset_free_ram(ram, regions, preset.value);

  regions.sub(loader_region(plat));
  regions.optimize();
  regions.dump();

  kprintf("  Starting kernel ");
  print_module_name(kernel_cmdline, "[KERNEL]");
  kprintf(" at %08lx\n", static_cast<unsigned long>(info.kernel_entry));
  plat->boot_kernel(info.kernel_entry);
}
