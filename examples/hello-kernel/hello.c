// The smallest useful kernel for the Zo Bootstrapper: it prints what the
// loader handed over (the machine's state at entry, the memory map, the
// modules, the device tree, the frame buffer), starts a second CPU when the
// machine has one and prints the state it arrives in, and powers off.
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

// s past prefix, or 0 when s does not start with it.
static char const *after(char const *s, char const *prefix)
{
  while (*prefix)
    if (*s++ != *prefix++)
      return 0;
  return s;
}

static int streq(char const *a, char const *b)
{
  a = after(a, b);
  return a && !*a;
}

// Whether one of the space-separated words of s is word.
static int has_word(char const *s, char const *word)
{
  for (char const *w = s; *w; ++w)
    if (w == s || w[-1] == ' ') {
      char const *end = after(w, word);
      if (end && (!*end || *end == ' '))
        return 1;
    }
  return 0;
}

static uint32_t be32(uint8_t const *p)
{
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// ---- The machine at entry -------------------------------------------------

#define SYSREG(name) ({ uint64_t v_; asm volatile("mrs %0, " #name : "=r"(v_)); v_; })

static uint64_t current_el(void)
{
  return (SYSREG(CurrentEL) >> 2) & 3;
}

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
  uint64_t const el = current_el();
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

// Prints the modules; returns the device tree (0 without one).
static uint8_t const *print_modules(zoutil_zomod_info const *mbi)
{
  zoutil_zomod_entry const *e = (zoutil_zomod_entry const *)mbi->mods;
  uint8_t const *tree = 0;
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
    if (streq(cmdline, ZO_MODULE_DEVICE_TREE_CMDLINE)) {
      tree = (uint8_t const *)e[i].start;
      if (be32(tree) != 0xd00dfeed)
        tree = 0;
      puts_(tree ? "device tree at " : "no device-tree header at ");
      hex(e[i].start);
      puts_("\n");
    }
  }
  return tree;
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

// ---- PSCI and a secondary CPU, from the device tree -------------------------

// What the kernel takes from the tree: how to call PSCI (the "method" of
// /psci: "smc" or "hvc") and the MPIDR affinity (the "reg" of a
// /cpus/cpu@N node) of a CPU other than this one.
static int psci_smc;
static uint64_t secondary = ~0ull;  // none

static void read_tree(uint8_t const *fdt)
{
  uint8_t const *p = fdt + be32(fdt + 8);               // the structure block
  char const *strings = (char const *)fdt + be32(fdt + 12);
  uint64_t const self = SYSREG(mpidr_el1) & 0xff00ffffffull;
  char const *top = "";  // the name of the root's child we are in
  int depth = 0, in_cpu = 0;
  for (;;) {
    uint32_t const token = be32(p);
    p += 4;
    if (token == 1) {  // a node begins: its name, padded to 4 bytes
      char const *name = (char const *)p;
      unsigned n = 0;
      while (name[n])
        ++n;
      p += (n + 4) & ~3u;
      if (++depth == 2)
        top = name;
      in_cpu = depth == 3 && streq(top, "cpus") && after(name, "cpu@");
    } else if (token == 2) {  // the node ends
      --depth;
      in_cpu = 0;
    } else if (token == 3) {  // a property: length, name, value padded to 4 bytes
      uint32_t const len = be32(p);
      char const *name = strings + be32(p + 4);
      uint8_t const *value = p + 8;
      p += 8 + ((len + 3) & ~3u);
      if (depth == 2 && streq(top, "psci") && streq(name, "method"))
        psci_smc = streq((char const *)value, "smc");
      if (in_cpu && streq(name, "reg") && secondary == ~0ull) {
        uint64_t const mpidr = len == 8 ? (uint64_t)be32(value) << 32 | be32(value + 4)
                                        : be32(value);
        if (mpidr != self)
          secondary = mpidr;
      }
    } else if (token != 4) {  // not a no-op: the end
      break;
    }
  }
}

// A PSCI call through the conduit the tree names. QEMU's virt board answers
// it itself: "hvc" when the kernel may run at EL1 only, "smc" when the
// machine has EL2 (the hypervisor call would be the kernel's own then).
#define PSCI_CLOBBERS "x4", "x5", "x6", "x7", "x8", "x9", "x10", "x11", "x12", "x13", \
    "x14", "x15", "x16", "x17", "memory"
static int64_t psci(uint64_t fn, uint64_t a1, uint64_t a2, uint64_t a3)
{
  register uint64_t x0 asm("x0") = fn, x1 asm("x1") = a1, x2 asm("x2") = a2, x3 asm("x3") = a3;
  if (psci_smc)
    asm volatile("smc #0" : "+r"(x0), "+r"(x1), "+r"(x2), "+r"(x3) :: PSCI_CLOBBERS);
  else
    asm volatile("hvc #0" : "+r"(x0), "+r"(x1), "+r"(x2), "+r"(x3) :: PSCI_CLOBBERS);
  return (int64_t)x0;
}

// Cleans and invalidates [start, start + size) to the point of coherency:
// what a CPU with its caches off reads or writes there.
static void clean_to_poc(void const volatile *start, uint64_t size)
{
  uint64_t const line = 4ull << ((SYSREG(ctr_el0) >> 16) & 0xf);  // DminLine
  for (uint64_t a = (uint64_t)start & ~(line - 1); a < (uint64_t)start + size; a += line)
    asm volatile("dc civac, %0" :: "r"(a) : "memory");
  asm volatile("dsb sy" ::: "memory");
}

// What the secondary CPU writes at its entry (start.S), its caches off, with
// the context value it got, which is this record's address. A cache line
// of its own, so that no line of the boot CPU's covers it.
struct cpu_report {
  uint64_t current_el, sctlr, x0, daif, arrived;
};
static volatile struct cpu_report report __attribute__((aligned(64)));
extern char secondary_entry[], secondary_entry_end[];
void drop_to_el1(void);

// Starts the secondary CPU at secondary_entry, waits for its report (up to ten
// seconds of the counter) and prints it.
static void start_secondary(void)
{
  uint64_t const el = current_el();
  if (secondary == ~0ull) {
    puts_("no secondary CPU in the device tree\n");
    return;
  }
  clean_to_poc(secondary_entry, (uint64_t)(secondary_entry_end - secondary_entry));
  clean_to_poc(&report, sizeof report);
  puts_("CPU_ON through ");
  puts_(psci_smc ? "smc" : "hvc");
  puts_(" from EL");
  dec(el);
  puts_(": CPU ");
  hex(secondary);
  puts_(", entry ");
  hex((uint64_t)secondary_entry);
  puts_(", context ");
  hex((uint64_t)&report);
  puts_("\n");
  int64_t const status = psci(0xc4000003, secondary, (uint64_t)secondary_entry,
                              (uint64_t)&report);
  if (status) {
    puts_("CPU_ON failed: ");
    hex((uint64_t)status);
    puts_("\n");
    return;
  }
  uint64_t const until = SYSREG(cntpct_el0) + 10 * SYSREG(cntfrq_el0);
  do
    clean_to_poc(&report, sizeof report);
  while (!report.arrived && SYSREG(cntpct_el0) < until);
  if (!report.arrived) {
    puts_("the secondary CPU did not report\n");
    return;
  }
  uint64_t const its_el = (report.current_el >> 2) & 3;
  puts_("secondary CPU's entry state at EL");
  dec(its_el);
  puts_(":\n");
  reg(its_el == 1 ? "SCTLR_EL1" : "SCTLR_EL2", report.sctlr);
  reg("x0", report.x0);
  reg("DAIF", report.daif);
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
  uint8_t const *tree = print_modules(mbi);
  print_frame_buffer(mbi);
  psci_smc = current_el() == 2;  // the board's conduit, unless the tree says
  if (tree)
    read_tree(tree);
  // The kernel's own command line, "drop-to-el1": at EL2, go on at EL1.
  char const *cmdline = (char const *)((zoutil_zomod_entry const *)mbi->mods)[0].cmdline;
  if (has_word(cmdline, "drop-to-el1") && current_el() == 2) {
    drop_to_el1();
    puts_("dropped to EL1\n");
  }
  start_secondary();
  puts_("hello-kernel: powering off\n");
  psci(0x84000008, 0, 0, 0);  // SYSTEM_OFF
}
