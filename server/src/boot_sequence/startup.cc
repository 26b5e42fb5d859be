// The boot, in its fixed order: console and banner, memory, reservations
// (the loader, the modules, both passes' first half over the binaries),
// each node's pages, and the hand-over to the kernel.
#include "startup.h"
#include "boot_modules/boot_modules.h"
#include "boot_modules/boot_modules_image_mode.h"
#include "boot_platform.h"
#include "boot_timing.h"
#include "console.h"
#include "kernel_pages/init_kip.h"
#include "kernel_pages/kernel_options.h"
#include "kernel_pages/kip_strings.h"
#include "elf/load_binary.h"
#include "loader_image.h"
#include "loader_options.h"
#include "measured_boot/measure_boot.h"
#include "measured_boot/tpm_log.h"
#include "boot_modules/mbi.h"
#include "memory/memory_lists.h"
#include "panic.h"
#include "qemu_virt/virt_board.h"

#include <string.h>

// The build passes its number as a bare token.
#define ZO_STRINGIFY2(x) #x
#define ZO_STRINGIFY(x) ZO_STRINGIFY2(x)

constinit uint64_t mod_addr = Virt_board::Default_mod_addr;

namespace {

// Node numbers are one byte in the kernel info page; the per-node records
// on the stack are sized for all of them.
constexpr unsigned Max_nodes = 256;

// Where phase one placed a node's Zeltor and root task; phase two loads
// them with the same offsets. Set for each node as phase one reaches it
// (no initialiser: clearing the records for all 256 nodes would cost the
// boot more than the rest of this function).
struct Node_binaries
{
  uint64_t zeltor_offset;
  uint64_t roottask_offset;
};

// What the reservations decided for the loading that follows.
struct Reservations
{
  int kernel_index = -1;
  uint64_t kernel_offset = 0;
  Node_binaries nodes[Max_nodes];
};

// The loaded kernel and what every node's pages get from it.
struct Kernel
{
  Module module;
  uint64_t offset;
  char const *cmdline;
  zoutil_zomod_info *mbi;
  boot_info_t info;
};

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

// The console as the command line wants it, then the banner. Without a
// platform there is nothing to boot on.
Boot_platform *banner(Loader_options const &options)
{
  if (options.noserial) {
    set_console(nullptr);
    kopt_flags |= Kopt_noserial;
  }

  Boot_platform *const plat = current_platform;
  if (!plat) {
    kprintf("No platform found, hangup.");
    console_flush();  // the message has no line feed to send it
    for (;;)
      ;
  }

  if (options.wait)
    wait_for_key();

  // "\nZo Bootstrapper\n": an empty console line, then the name; the
  // banner's lines in one write.
  Console_batch const batch;
  Console_line().end();
  Console_line().text("Zo Bootstrapper").end();
  // "  Build: #%s %s, %s" of the build number, its date and time and the
  // compiler's version: all literals, so one piece.
  Console_line()
    .text("  Build: #" ZO_STRINGIFY(ZO_BUILD_NUMBER) " " __DATE__ " " __TIME__ ", " __VERSION__)
    .end();
  return plat;
}

// The device tree, then the two region lists and the RAM they start from.
void set_up_memory(Boot_platform *plat, Loader_options const &options,
                   Internal_module_list &internal)
{
  plat->init_dt(internal);

  init_regions_list();
  init_ram_list(options.ram_limit);
  if (!add_mem_options(options, ram))
    plat->setup_memory_map();
  dump_ram(true);

  plat->post_memory_setup();
}

// What must stay where it is: the loader, the CPU boot code, the module
// information and the payloads.
void reserve(Boot_platform *plat, Boot_modules *mods)
{
  regions.add(loader_region(plat));
  plat->reserve_cpu_boot();
  mods->reserve();
}

// Phase one over the binaries: the kernel's segments and each node's
// Zeltor and root task, relocated where they do not fit.
void reserve_binaries(Boot_platform *plat, Boot_modules *mods, Reservations &res)
{
  res.kernel_index = mods->find_module(Mod_kind::Kernel, 0);
  unsigned const first_node = plat->first_node();
  unsigned const num_nodes = plat->num_nodes();
  zo_assert(num_nodes <= Max_nodes);

  if (res.kernel_index < 0)
    panic("No kernel module available");

  reserve_binary(mods->module(static_cast<unsigned>(res.kernel_index)), Region::Kern,
                 res.kernel_offset, first_node, 0x200000);

  for (unsigned i = 0; i < num_nodes; ++i) {
    unsigned const node = first_node + i;
    Node_binaries &n = res.nodes[i];
    n = Node_binaries{0, 0};
    int const z = mods->find_module(Mod_kind::Zeltor, node);
    if (z >= 0)
      reserve_binary(mods->module(static_cast<unsigned>(z)), Region::Zeltor, n.zeltor_offset,
                     node, 0);
    int const r = mods->find_module(Mod_kind::Roottask, node);
    if (r >= 0)
      reserve_binary(mods->module(static_cast<unsigned>(r)), Region::Root, n.roottask_offset,
                     node, 0);
  }
}

// One binary of a node, looked up again: the query reports an invalid
// "nodes" entry each time it meets it. 0 when the node has none.
uint64_t load_node_binary(Boot_modules *mods, Mod_kind kind, unsigned node, uint64_t offset)
{
  bool const zeltor = kind == Mod_kind::Zeltor;
  int const index = mods->find_module(kind, node);
  if (index < 0) {
    if (zeltor)
      kprintf("  WARNING: No zeltor module for node %d -- setup might not boot!\n", node);
    else
      kprintf("  WARNING: No roottask module for node %d -- setup might not boot!\n", node);
    return 0;
  }
  return load_binary(mods->module(static_cast<unsigned>(index)),
                     zeltor ? "[ZELTOR]" : "[ROOTTASK]", offset);
}

// A node's kernel pages: its info page (a copy of the first node's strings),
// its Zeltor and root task, and its options page.
void set_up_node(Boot_platform *plat, Boot_modules *mods, Kernel &k, zo_kernel_info_t *node_kip,
                 unsigned node, Node_binaries const &n)
{
  plat->setup_kernel_config(node_kip);

  k.info.zeltor_entry = load_node_binary(mods, Mod_kind::Zeltor, node, n.zeltor_offset);
  k.info.roottask_entry = load_node_binary(mods, Mod_kind::Roottask, node, n.roottask_offset);

  plat->check_kernel_config(node_kip);

  zo_kernel_options_t *const kopt = find_kernel_options(k.module, k.offset, node, node_kip);
  transfer_kernel_options(k.cmdline, kopt);
  memcpy(kopt->raw + zo_kernel_options_t::Uart_off, kernel_uart_config.raw,
         sizeof(kernel_uart_config.raw));
  kopt->or_flags(kopt_flags);

  if (char const *utest = find_option(k.cmdline, Utest_opts_option))
    fill_feature_placeholders(node_kip, utest + Utest_opts_option_len);

  init_kip(node_kip, &k.info, k.mbi, ram, regions);
  plat->setup_kernel_options(kopt);
}

// The last words of the loader, then the kernel.
void hand_over(Boot_platform *plat, Loader_options const &options, char const *kernel_cmdline,
               uint64_t kernel_entry)
{
  // The loader's image is still recorded here: presetting leaves it alone.
  if (options.preset)
    preset_free_ram(ram, regions, options.preset_value);

  regions.sub(loader_region(plat));
  regions.optimize();
  {
    // The list and the last line in one write, sent before the kernel
    // takes the console over.
    Console_batch const batch;
    regions.dump();

    // "  Starting kernel %s at %08lx", one console line.
    size_t len = 0;
    char const *const name = module_name(kernel_cmdline, "[KERNEL]", len);
    Console_line().text("  Starting kernel ").text<Module_name_max>(name, len).text(" at ")
      .hex<8, '0'>(kernel_entry).end();
  }
  plat->boot_kernel(kernel_entry);
}

} // namespace

void startup(Loader_options const &options)
{
  // 1. Console and banner.
  Boot_platform *const plat = banner(options);

  // The modules are measured where the image holds them, and before the
  // loader writes anything into RAM the firmware may still use (the device
  // tree's copy below the loader is the first such write): the firmware's
  // TPM protocol runs on that memory.
  Boot_modules *const mods = plat->modules();
  measure_boot(tpm_log(), loader_cmdline(), mods->num_modules());

  // 2. Memory.
  Internal_module_list internal_modules;
  set_up_memory(plat, options, internal_modules);

  // 3. Reservations, then the modules move out of the way.
  Reservations res;
  reserve(plat, mods);
  mod_addr = modaddr_option(options, mod_addr);
  reserve_binaries(plat, mods, res);

  // The assertion texts name these variables as they are here.
  zoutil_zomod_info *const mbi = mods->construct_mbi(mod_addr, internal_modules);
  // The root task's record holds at most 128 entries (the assertion's text
  // names the number).
  static_assert(ZO_MOD_INFO_MAX_ENTRIES == 128);
  zo_assert(mbi->mods_count <= 128);
  unsigned const first_node = plat->first_node();
  zo_assert(plat->current_node() == first_node);
  Kernel k{};
  k.mbi = mbi;
  k.cmdline = mbi->mods_count ? reinterpret_cast<char const *>(mbi->entries()[0].cmdline)
                              : nullptr;
  regions.optimize();

  // 4. The kernel, then each node's pages. The kernel's descriptor is
  // taken only now: construct_mbi has moved its file.
  k.module = mods->module(static_cast<unsigned>(res.kernel_index));
  k.offset = res.kernel_offset;
  k.info.kernel_entry = load_binary(k.module, "[KERNEL]", k.offset);
  zo_kernel_info_t *const kip = find_kip(k.module, k.offset, first_node);
  if (!kip)
    panic("No KIP found!");

  unsigned const num_nodes = plat->num_nodes();
  for (unsigned i = 0; i < num_nodes; ++i) {
    unsigned const node = first_node + i;
    zo_kernel_info_t *node_kip = kip;
    if (i > 0) {
      node_kip = find_kip(k.module, k.offset, node);
      if (!node_kip)
        continue;
      if (node_kip != kip)
        copy_kip_strings(kip, node_kip);
    }
    set_up_node(plat, mods, k, node_kip, node, res.nodes[i]);
  }

  // 5. Hand-over.
  hand_over(plat, options, k.cmdline, k.info.kernel_entry);
}

void enter_boot(Boot_entry const &entry)
{
  if (entry.platforms)
    select_platform(entry.platforms, entry.platforms_end);
  else
    select_platform();
  if (entry.image_info)
    init_modules_infos(entry.image_info, entry.load_addr, entry.image_end);
  else
    init_modules_infos();
  if (entry.modules_found)
    entry.modules_found(entry.context);
  // The loader's options, read once: the boot's timing and each step of
  // startup take theirs from this record.
  Loader_options const options = read_loader_options(loader_cmdline(), loader_cmdline_len());
  Boot_timing::configure(options);
  startup(options);
}
