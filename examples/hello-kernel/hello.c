// The smallest useful kernel for the Zo Bootstrapper: it prints what the
// loader handed over (the machine's state at entry, the memory map, the
// modules, the device tree, the frame buffer) and powers the machine off.
// Everything it knows of the loader comes from <zo/boot_protocol.h>.
#include <stdint.h>
#include <zo/boot_protocol.h>

// ---- The two pages the loader fills -------------------------------------

// The kernel info page: the part the loader knows, our string area (the
// version string, no feature strings), then room for the memory
// descriptors to the end of the page. The loader writes no end marker:
// the array ships zeroed and ends at the first all-zero descriptor.
#define STRINGS_AT 768
#define MD_AT 1024
#define MD_SLOTS ((4096 - MD_AT) / sizeof(zo_memory_descriptor))

struct kip_page {
  zo_kernel_info_t info;
  uint8_t pad[STRINGS_AT - sizeof(zo_kernel_info_t)];
  char strings[MD_AT - STRINGS_AT];
  zo_memory_descriptor md[MD_SLOTS];
};

__attribute__((section(".kip"), aligned(4096), used))
struct kip_page kip = {
  .info = {
    .magic = ZO_KERNEL_INFO_MAGIC,
    .version = ZO_KERNEL_INFO_VERSION,
    .strings_offset = STRINGS_AT / 16,
    .node = 0,
    .md_offset = MD_AT,
  },
  .strings = "hello-kernel\0",  // the empty string after it ends the area
};

__attribute__((section(".kopt"), aligned(8), used))
zo_kernel_options_t kopt = {
  .magic = ZO_KERNEL_OPTIONS_MAGIC,
  .version = ZO_KERNEL_OPTIONS_VERSION,
  .node = 0,
};

// ---- Output on the PL011 the loader used ----------------------------------

static volatile uint32_t *uart;

static void putc_(char c)
{
  if (!uart)
    return;
  if (c == '\n')
    putc_('\r');
  while (uart[0x18 / 4] & (1u << 5))  // FR.TXFF: the transmit FIFO is full
    ;
  uart[0] = (uint8_t)c;
}

static void puts_(char const *s)
{
  while (*s)
    putc_(*s++);
}

static void hex(uint64_t v)
{
  puts_("0x");
  for (int i = 60; i >= 0; i -= 4)
    putc_("0123456789abcdef"[(v >> i) & 0xf]);
}

static void dec(uint64_t v)
{
  char b[21];
  int n = 0;
  do
    b[n++] = (char)('0' + v % 10);
  while (v /= 10);
  while (n)
    putc_(b[--n]);
}

// ---- The machine at entry -------------------------------------------------

#define SYSREG(name) ({ uint64_t v_; asm volatile("mrs %0, " #name : "=r"(v_)); v_; })

static void reg(char const *name, uint64_t v)
{
  puts_("  ");
  puts_(name);
  puts_(" = ");
  hex(v);
  puts_("\n");
}

// The loader's identity map: the level-1 entry (a 1 GiB block) that maps
// addr, found from the translation base and the address-space size.
static void print_mapping(char const *what, uint64_t addr, uint64_t ttbr, uint64_t tcr)
{
  uint64_t const table_bits = 0x0000fffffffff000ull;
  uint64_t const *t = (uint64_t const *)(ttbr & table_bits);
  if (64 - (tcr & 0x3f) > 39) {  // more than 39 bits: a level-0 table first
    uint64_t const l0 = t[(addr >> 39) & 0x1ff];
    t = (l0 & 3) == 3 ? (uint64_t const *)(l0 & table_bits) : 0;
  }
  reg(what, t ? t[(addr >> 30) & 0x1ff] : 0);
}

// The registers a kernel inherits, printed before anything changes them.
// lr and sp are the loader's: its code and its stack.
static void print_entry_state(uint64_t lr, uint64_t sp)
{
  uint64_t const el = (SYSREG(CurrentEL) >> 2) & 3;
  uint64_t ttbr, tcr;
  puts_("entry state at EL");
  dec(el);
  puts_(":\n");
  reg("lr", lr);
  reg("sp", sp);
  reg("DAIF", SYSREG(daif));
  reg("SPSel", SYSREG(spsel));
  reg("CNTFRQ_EL0", SYSREG(cntfrq_el0));
  reg("ID_AA64PFR0_EL1", SYSREG(id_aa64pfr0_el1));
  reg("ID_AA64MMFR0_EL1", SYSREG(id_aa64mmfr0_el1));
  reg("CPACR_EL1", SYSREG(cpacr_el1));
  if (el == 1) {
    reg("SCTLR_EL1", SYSREG(sctlr_el1));
    reg("TCR_EL1", tcr = SYSREG(tcr_el1));
    reg("MAIR_EL1", SYSREG(mair_el1));
    reg("TTBR0_EL1", ttbr = SYSREG(ttbr0_el1));
    reg("VBAR_EL1", SYSREG(vbar_el1));
    reg("CNTKCTL_EL1", SYSREG(cntkctl_el1));
  } else {
    reg("SCTLR_EL2", SYSREG(sctlr_el2));
    reg("TCR_EL2", tcr = SYSREG(tcr_el2));
    reg("MAIR_EL2", SYSREG(mair_el2));
    reg("TTBR0_EL2", ttbr = SYSREG(ttbr0_el2));
    reg("VBAR_EL2", SYSREG(vbar_el2));
    reg("HCR_EL2", SYSREG(hcr_el2));
    reg("CPTR_EL2", SYSREG(cptr_el2));
    reg("CNTHCTL_EL2", SYSREG(cnthctl_el2));
    reg("CNTVOFF_EL2", SYSREG(cntvoff_el2));
    // The GIC's system-register interface exists only with a GICv3.
    if ((SYSREG(id_aa64pfr0_el1) >> 24) & 0xf)
      reg("ICC_SRE_EL2", SYSREG(S3_4_C12_C9_5));
  }
  print_mapping("block of the kernel", (uint64_t)&kip, ttbr, tcr);
  print_mapping("block of the UART", kopt.uart.base_address, ttbr, tcr);
}

// ---- What the loader handed over ------------------------------------------

static char const *md_type_name(unsigned t)
{
  switch (t) {
  case ZO_MD_RAM: return "RAM   ";
  case ZO_MD_KERNEL: return "kernel";
  case ZO_MD_ZELTOR: return "zeltor";
  case ZO_MD_INFO: return "info  ";
  case ZO_MD_ROOT: return "root  ";
  case ZO_MD_ARCH: return "arch  ";
  default: return "?     ";
  }
}

static void print_memory(void)
{
  puts_("memory (RAM first, then what is in use):\n");
  for (unsigned i = 0; i < MD_SLOTS; ++i) {
    zo_memory_descriptor const d = kip.md[i];
    if (!d.first && !d.last)
      break;
    puts_("  ");
    puts_(md_type_name(ZO_MD_TYPE(d)));
    puts_(" ");
    hex(ZO_MD_START(d));
    puts_(" .. ");
    hex(ZO_MD_LAST(d));
    puts_(" sub-type ");
    dec(ZO_MD_SUB_TYPE(d));
    puts_(ZO_MD_FLAG(d) ? " flag\n" : "\n");
  }
}

static void print_modules(zoutil_zomod_info const *mbi)
{
  zoutil_zomod_entry const *e = (zoutil_zomod_entry const *)mbi->mods;
  puts_("modules: ");
  dec(mbi->mods_count);
  puts_("\n");
  for (uint32_t i = 0; i < mbi->mods_count; ++i) {
    char const *cmdline = (char const *)e[i].cmdline;
    puts_("  ");
    dec(i);
    puts_(" kind ");
    dec(e[i].flags);
    puts_(" ");
    hex(e[i].start);
    puts_(" .. ");
    hex(e[i].end);
    puts_(" '");
    puts_(cmdline);
    puts_("'\n");
    // The device tree is the entry with the command line ".fdt".
    char const *fdt = ZO_MODULE_DEVICE_TREE_CMDLINE;
    unsigned k = 0;
    while (fdt[k] && cmdline[k] == fdt[k])
      ++k;
    if (!fdt[k] && !cmdline[k]) {
      uint8_t const *tree = (uint8_t const *)e[i].start;
      puts_(tree[0] == 0xd0 && tree[1] == 0x0d && tree[2] == 0xfe && tree[3] == 0xed
                ? "device tree at " : "no device-tree header at ");
      hex(e[i].start);
      puts_("\n");
    }
  }
}

static void print_frame_buffer(zoutil_zomod_info const *mbi)
{
  if (!(mbi->flags & ZO_MOD_INFO_VIDEO)) {
    puts_("no frame buffer\n");
    return;
  }
  zo_vbe_mode_info const *mode = (zo_vbe_mode_info const *)mbi->vbe_mode_info;
  puts_("frame buffer at ");
  hex(mode->phys_base);
  puts_(": ");
  dec(mode->x_resolution);
  puts_("x");
  dec(mode->y_resolution);
  puts_(", ");
  dec(mode->bytes_per_line);
  puts_(" bytes a line, XRGB8888\n");
  // A blue screen with a white border.
  volatile uint32_t *fb = (volatile uint32_t *)mode->phys_base;
  for (uint32_t y = 0; y < mode->y_resolution; ++y)
    for (uint32_t x = 0; x < mode->x_resolution; ++x) {
      int const edge = x < 8 || y < 8 || x + 8 >= mode->x_resolution
                       || y + 8 >= mode->y_resolution;
      fb[y * (mode->bytes_per_line / 4) + x] = edge ? 0xffffff : 0x2050a0;
    }
}

// PSCI SYSTEM_OFF. QEMU answers the hypervisor call when the kernel runs at
// EL1 and the secure monitor call when it runs at EL2 (the device tree's
// "/psci" node says which).
static void power_off(void)
{
  register uint64_t x0 asm("x0") = 0x84000008;
  if (((SYSREG(CurrentEL) >> 2) & 3) >= 2)
    asm volatile("smc #0" : "+r"(x0) :: "memory");
  else
    asm volatile("hvc #0" : "+r"(x0) :: "memory");
}

void hello_main(uint64_t loader_lr, uint64_t loader_sp)
{
  if ((kopt.flags & ZO_KOPT_UART) && !(kopt.flags & ZO_KOPT_NOSERIAL))
    uart = (volatile uint32_t *)kopt.uart.base_address;
  puts_("\nhello-kernel: hello from the kernel, platform ");
  puts_(kip.info.platform_name);
  puts_("\n");
  print_entry_state(loader_lr, loader_sp);
  print_memory();
  zoutil_zomod_info const *mbi = (zoutil_zomod_info const *)kip.info.mbi_addr;
  print_modules(mbi);
  print_frame_buffer(mbi);
  puts_("hello-kernel: powering off\n");
  power_off();
}
