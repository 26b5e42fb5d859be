// A stand-in kernel: checks what the loader handed over against what the
// image and the machine should give, runs the root pager and the root task,
// draws a test pattern on a frame buffer, prints a report and powers off.
//
// Expectations come from its own command line (the first module entry):
//   ram=BASE+SIZE[,BASE+SIZE...]  RAM descriptors the kernel must see
//   mods=N        number of module entries in the record
//   modaddr=A     lowest address of a moved module
//   fb=WxH        a frame buffer of that size must be described
//   preset=V      free RAM must hold the byte V
//   noserial      the options flags must carry the -noserial bit
//   reloc         the root task must have been moved from its link address
//   nozeltor      no root pager: its entry must be 0
//   bench         time the copies the loader could not avoid (the floor)
//   fault         read an unmapped address (the loader's vectors report it)
// Every other module carries ck=HEX, the CRC-32 of its bytes.
#include "../lib/print.h"
#include "../lib/zo_pages.h"

#include <stddef.h>
#include <stdint.h>

#ifndef KERNEL_FEATURE
#define KERNEL_FEATURE "zo:plain"
#endif

#define KIP_STRINGS_AT 0x300
#define KIP_MD_AT 0x400

extern char _kernel_start[], _kernel_end[];

// The kernel info page: header fields, then the string area, then room
// for the memory descriptors up to the end of the page.
struct Kip_image
{
  uint8_t head[KIP_STRINGS_AT];
  char strings[KIP_MD_AT - KIP_STRINGS_AT];
  uint8_t descriptors[4096 - KIP_MD_AT];
};

__attribute__((section(".kip"), aligned(4096), used))
struct Kip_image kip_image = {
  .head = {
    [0] = 0x5a, [1] = 0x6f, [2] = 0xe6, [3] = 0x4b,
    [8] = 0x44, [9] = 0x44, [10] = 0x01, [11] = 0x87,
    [16] = KIP_STRINGS_AT / 16,
    [25] = 0,
    [172] = KIP_MD_AT & 0xff, [173] = KIP_MD_AT >> 8,
  },
  .strings = "zo-kernel stand-in\0"
             "utest_opts=................\0"
             KERNEL_FEATURE "\0",
};
#define kip_page ((uint8_t *)&kip_image)

__attribute__((section(".kopt"), aligned(8), used))
uint8_t kopt_page[KOPT_SIZE] = {
  [0] = 0x43, [1] = 0x4b, [2] = 0x6f, [3] = 0x5a,
  [4] = 4,
  [188] = 0,
};

// ---- serial line and machine ----

#define UART_BASE 0x09000000ul

static void uart_putc(char c)
{
  volatile uint32_t *const dr = (volatile uint32_t *)UART_BASE;
  volatile uint32_t *const fr = (volatile uint32_t *)(UART_BASE + 0x18);
  if (c == '\n')
    uart_putc('\r');
  while (*fr & (1u << 5))
    ;
  *dr = (uint8_t)c;
}

static int uart_key_within(uint64_t ms)
{
  volatile uint32_t *const dr = (volatile uint32_t *)UART_BASE;
  volatile uint32_t *const fr = (volatile uint32_t *)(UART_BASE + 0x18);
  uint64_t freq, start, now;
  asm volatile("mrs %0, cntfrq_el0" : "=r"(freq));
  asm volatile("isb; mrs %0, cntvct_el0" : "=r"(start));
  do {
    if (!(*fr & (1u << 4))) {
      (void)*dr;
      return 1;
    }
    asm volatile("isb; mrs %0, cntvct_el0" : "=r"(now));
  } while (now - start < freq / 1000 * ms);
  return 0;
}

static uint64_t current_el(void)
{
  uint64_t v;
  asm volatile("mrs %0, CurrentEL" : "=r"(v));
  return (v >> 2) & 3;
}

static void psci_system_off(void)
{
  register uint64_t x0 asm("x0") = 0x84000008;
  // QEMU's PSCI answers the hypervisor call when the firmware runs at EL1
  // and the secure monitor call when the machine has EL2.
  if (current_el() >= 2)
    asm volatile("smc #0" : "+r"(x0) :: "memory");
  else
    asm volatile("hvc #0" : "+r"(x0) :: "memory");
}

// ---- small helpers ----

static void puts_(char const *s) { print_str(uart_putc, s); }
static void hex(uint64_t v) { print_hex(uart_putc, v, 8); }
static void hex16(uint64_t v) { print_hex(uart_putc, v, 16); }
static void dec(uint64_t v) { print_dec(uart_putc, v); }

static size_t str_len(char const *s)
{
  size_t n = 0;
  while (s[n])
    ++n;
  return n;
}

static int str_eq_n(char const *a, char const *b, size_t n)
{
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i])
      return 0;
  return 1;
}

static uint64_t parse_num(char const *s, char const **end)
{
  uint64_t v = 0;
  unsigned base = 10;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s += 2;
  }
  for (;; ++s) {
    unsigned d;
    if (*s >= '0' && *s <= '9')
      d = (unsigned)(*s - '0');
    else if (base == 16 && *s >= 'a' && *s <= 'f')
      d = (unsigned)(*s - 'a' + 10);
    else if (base == 16 && *s >= 'A' && *s <= 'F')
      d = (unsigned)(*s - 'A' + 10);
    else
      break;
    v = v * base + d;
  }
  if (end)
    *end = s;
  return v;
}

// Finds "key=" (or the bare word key) as a word of cmdline; returns the
// text after the "=", or after the word, or null.
static char const *arg(char const *cmdline, char const *key)
{
  size_t const n = str_len(key);
  for (char const *p = cmdline; p && *p; ++p) {
    if (p != cmdline && p[-1] != ' ')
      continue;
    if (!str_eq_n(p, key, n))
      continue;
    if (p[n] == '=')
      return p + n + 1;
    if (p[n] == ' ' || p[n] == 0)
      return p + n;
  }
  return 0;
}

// CRC-32 as zlib computes it, so the tools can produce it cheaply.
static uint32_t crc32(uint8_t const *p, uint64_t n)
{
  static uint32_t table[256];
  if (!table[1])
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k)
        c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
  uint32_t c = 0xffffffffu;
  for (uint64_t i = 0; i < n; ++i)
    c = table[(c ^ p[i]) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

// ---- checks ----

static unsigned checks, failures;

static int check(int ok, char const *what)
{
  ++checks;
  if (!ok) {
    ++failures;
    puts_("  FAIL: ");
  } else
    puts_("  ok:   ");
  puts_(what);
  puts_("\n");
  return ok;
}

struct Desc { uint64_t first, last; unsigned type, sub; };

enum { MAX_DESC = (4096 - KIP_MD_AT) / 16 };
static struct Desc descs[MAX_DESC];
static unsigned ndesc;

static void read_descriptors(void)
{
  uint32_t const off = (uint32_t)rd_le(kip_page + KIP_MD_OFFSET, 4);
  for (unsigned i = 0; off + 16 * (i + 1) <= 4096; ++i) {
    uint64_t const w0 = rd_le(kip_page + off + 16 * i, 8);
    uint64_t const w1 = rd_le(kip_page + off + 16 * i + 8, 8);
    if (!w0 && !w1)
      break;
    descs[ndesc].first = w0 & ~0x3ffull;
    descs[ndesc].last = w1;
    descs[ndesc].type = w0 & 0xf;
    descs[ndesc].sub = (w0 >> 4) & 0xf;
    ++ndesc;
  }
}

// True if [first, last] lies in one descriptor of the type (sub-type
// ignored when sub < 0); type 0 means any used (non-RAM) type.
static int covered(uint64_t first, uint64_t last, unsigned type, int sub)
{
  for (unsigned i = 0; i < ndesc; ++i) {
    struct Desc const *d = &descs[i];
    if (type ? d->type != type : d->type == 1)
      continue;
    if (sub >= 0 && d->sub != (unsigned)sub)
      continue;
    if (d->first <= first && last <= d->last)
      return 1;
  }
  return 0;
}

static int used_at(uint64_t a)
{
  for (unsigned i = 0; i < ndesc; ++i)
    if (descs[i].type != 1 && descs[i].first <= a && a <= descs[i].last)
      return 1;
  return 0;
}

static void check_ram(char const *cmdline)
{
  char const *p = arg(cmdline, "ram");
  unsigned expect = 0, ram = 0;
  for (unsigned i = 0; i < ndesc; ++i)
    ram += descs[i].type == 1;
  if (!p) {
    check(ram > 0, "RAM descriptors present");
    return;
  }
  int ok = 1;
  for (;;) {
    uint64_t const base = parse_num(p, &p);
    uint64_t size = 0;
    if (*p == '+')
      size = parse_num(p + 1, &p);
    ++expect;
    if (!covered(base, base + size - 1, 1, -1)) {
      ok = 0;
      puts_("        missing RAM ");
      hex(base);
      puts_(" size ");
      hex(size);
      puts_("\n");
    }
    if (*p != ',')
      break;
    ++p;
  }
  check(ok && expect == ram, "RAM descriptors match the machine's RAM");
}

// Walks the program headers of an ELF module and checks that every loaded
// segment sits at its address plus off with the file's bytes and a cleared
// tail, inside a descriptor of the given type.
static int check_elf_loaded(uint8_t const *elf, uint64_t size, uint64_t off, unsigned type,
                            uint64_t *entry)
{
  if (size < 64 || rd_le(elf, 4) != 0x464c457f)
    return 0;
  *entry = rd_le(elf + 24, 8);
  uint64_t const phoff = rd_le(elf + 32, 8);
  unsigned const phnum = (unsigned)rd_le(elf + 56, 2);
  if (phoff > size || phnum * 56ull > size - phoff)
    return 0;
  for (unsigned i = 0; i < phnum; ++i) {
    uint8_t const *ph = elf + phoff + 56ull * i;
    if (rd_le(ph, 4) != 1)
      continue;
    uint64_t const foff = rd_le(ph + 8, 8), paddr = rd_le(ph + 24, 8);
    uint64_t const fsz = rd_le(ph + 32, 8), msz = rd_le(ph + 40, 8);
    if (!msz)
      continue;
    if (foff > size || fsz > size - foff || fsz > msz)
      return 0;
    uint8_t const *mem = (uint8_t const *)(paddr + off);
    for (uint64_t b = 0; b < fsz; ++b)
      if (mem[b] != elf[foff + b])
        return 0;
    for (uint64_t b = fsz; b < msz; ++b)
      if (mem[b])
        return 0;
    if (!covered(paddr + off, paddr + off + msz - 1, type, -1))
      return 0;
  }
  return 1;
}

static uint8_t const *mbi;
static uint32_t mods_count;

static uint8_t const *entry_at(unsigned i)
{
  return (uint8_t const *)rd_le(mbi + MBI_MODS, 8) + MOD_SIZE * i;
}

static char const *entry_cmdline(uint8_t const *e) { return (char const *)rd_le(e + MOD_CMDLINE, 8); }

static uint8_t const *find_kind(unsigned kind)
{
  for (unsigned i = 0; i < mods_count; ++i)
    if (rd_le(entry_at(i) + MOD_FLAGS, 8) == kind)
      return entry_at(i);
  return 0;
}

static void check_modules(char const *cmdline)
{
  char const *p = arg(cmdline, "mods");
  if (p)
    check(mods_count == parse_num(p, 0), "module count as expected");
  uint64_t const modaddr = arg(cmdline, "modaddr") ? parse_num(arg(cmdline, "modaddr"), 0) : 0;

  // Kernel, root pager and root task first, plain modules next, the
  // device tree last.
  int order = 1;
  unsigned last_kind = 1;
  for (unsigned i = 0; i < mods_count; ++i) {
    unsigned const kind = (unsigned)rd_le(entry_at(i) + MOD_FLAGS, 8);
    if (i == 0 && kind != 1)
      order = 0;
    if (i > 0 && kind != 0 && (last_kind == 0 || kind < last_kind))
      order = 0;
    last_kind = kind;
  }
  check(order, "module entries in order: kernel, root pager, root task, others");

  unsigned plain = 0, intact = 0, placed = 0;
  for (unsigned i = 0; i < mods_count; ++i) {
    uint8_t const *e = entry_at(i);
    char const *cl = entry_cmdline(e);
    char const *ck = arg(cl, "ck");
    uint64_t const start = rd_le(e + MOD_START, 8), end = rd_le(e + MOD_END, 8);
    if (!ck || rd_le(e + MOD_FLAGS, 8) != 0)
      continue;
    ++plain;
    uint32_t const want = (uint32_t)parse_num(ck, 0);
    uint32_t const got = crc32((uint8_t const *)start, end - start);
    if (want == got)
      ++intact;
    else {
      puts_("        bad bytes in ");
      puts_(cl);
      puts_("\n");
    }
    if ((start & 0xfff) == 0 && start >= modaddr && end > start
        && covered(start, end - 1, 0xe, 7))
      ++placed;
  }
  if (plain) {
    puts_("        ");
    dec(plain);
    puts_(" modules with checksums\n");
    check(intact == plain, "every module's bytes match its checksum");
    check(placed == plain, "modules page-aligned, above the module address, recorded");
  }

  uint8_t const *last = mods_count ? entry_at(mods_count - 1) : 0;
  if (check(last && rd_le(last + MOD_FLAGS, 8) == 0 && str_eq_n(entry_cmdline(last), ".fdt", 5),
            "device tree is the last module (.fdt)")) {
    uint8_t const *fdt = (uint8_t const *)rd_le(last + MOD_START, 8);
    uint64_t const size = rd_le(last + MOD_END, 8) - (uint64_t)fdt;
    uint32_t const magic = (uint32_t)fdt[0] << 24 | fdt[1] << 16 | fdt[2] << 8 | fdt[3];
    uint32_t const total = (uint32_t)fdt[4] << 24 | fdt[5] << 16 | fdt[6] << 8 | fdt[7];
    check(magic == 0xd00dfeed && total == size && covered((uint64_t)fdt, (uint64_t)fdt + size - 1, 0, -1),
          "device tree valid, its size matches, its memory recorded");
  }
}

static void check_binaries(char const *cmdline)
{
  // The loader gives the module files of loaded binaries back to free RAM,
  // so presetting overwrites them: nothing to compare against then.
  if (arg(cmdline, "preset")) {
    puts_("        binaries' module files were given back and preset: not compared\n");
    return;
  }
  uint64_t const zeltor_ip = rd_le(kip_page + KIP_ZELTOR_IP, 8);
  uint64_t const roottask_ip = rd_le(kip_page + KIP_ROOTTASK_IP, 8);
  uint8_t const *z = find_kind(2), *r = find_kind(3);

  if (arg(cmdline, "nozeltor"))
    check(!z && zeltor_ip == 0, "no root pager: its entry is 0");
  else if (check(z != 0, "root pager module present")) {
    uint64_t entry = 0;
    uint8_t const *elf = (uint8_t const *)rd_le(z + MOD_START, 8);
    int const ok = check_elf_loaded(elf, rd_le(z + MOD_END, 8) - (uint64_t)elf, 0, 3, &entry);
    check(ok && entry == zeltor_ip, "root pager loaded at its link address, entry matches");
  }

  if (check(r != 0, "root task module present")) {
    uint64_t entry = 0;
    uint8_t const *elf = (uint8_t const *)rd_le(r + MOD_START, 8);
    uint64_t const size = rd_le(r + MOD_END, 8) - (uint64_t)elf;
    // The root task's offset is what its entry moved by.
    check_elf_loaded(elf, size, 0, 0, &entry);
    uint64_t const off = roottask_ip - entry;
    int const ok = check_elf_loaded(elf, size, off, 0xe, &entry);
    puts_("        root task entry ");
    hex(roottask_ip);
    puts_(" (offset ");
    hex16(off);
    puts_(")\n");
    check(ok && (off & 0xfff) == 0, "root task segments copied to entry offset, recorded");
    if (arg(cmdline, "reloc"))
      check(off != 0, "root task relocated");
    else
      check(off == 0, "root task at its link address");
  }
  check(covered((uint64_t)_kernel_start, (uint64_t)_kernel_end - 1, 2, -1),
        "kernel image recorded as kernel memory");
}

static void check_options(char const *cmdline)
{
  uint8_t const *u = kopt_page + KOPT_UART;
  int zero = 1;
  for (int i = 0; i < 8; ++i)
    zero &= u[i] == 0;
  check(zero && rd_le(u + 8, 4) == 23990400 && rd_le(u + 12, 4) == 115200
        && rd_le(u + 16, 2) == 33 && u[18] == 0 && u[19] == 2 && rd_le(u + 20, 8) == UART_BASE,
        "UART record: PL011 at 0x09000000, 23990400 Hz, 115200 baud, irq 33");
  uint32_t const flags = (uint32_t)rd_le(kopt_page + KOPT_FLAGS, 4);
  check((flags & 0x700000) == 0x700000, "options flags carry the board's bits 20-22");
  check(!!(flags & 4) == !!arg(cmdline, "noserial"), "options flag -noserial as expected");
  check(rd_le(kopt_page + KOPT_SPIN, 8) == 0, "cpu_spin_addr 0 (CPUs start through PSCI)");

  static char const name[16] = "arm_virt";
  check(str_eq_n((char const *)kip_page + KIP_PLATFORM, name, 16), "platform_name \"arm_virt\"");
  uint64_t midr, mpidr;
  asm volatile("mrs %0, midr_el1" : "=r"(midr));
  asm volatile("mrs %0, mpidr_el1" : "=r"(mpidr));
  check(rd_le(kip_page + KIP_MIDR, 8) == midr && rd_le(kip_page + KIP_MPIDR, 8) == mpidr,
        "CPU identification: MIDR_EL1 and MPIDR_EL1");
  check(rd_le(mbi + 0, 8) == 0 || rd_le(mbi + 0, 8) == MBI_VIDEO_VALID, "record flags");
  check(covered((uint64_t)mbi, (uint64_t)mbi + 47, 0xe, 7), "module record recorded (root, 7)");
}

static void draw_pattern(uint32_t *fb, uint32_t w, uint32_t h, uint32_t pitch)
{
  static uint32_t const bars[8] = {0xffffff, 0xffff00, 0x00ffff, 0x00ff00,
                                   0xff00ff, 0xff0000, 0x0000ff, 0x000000};
  for (uint32_t y = 0; y < h; ++y) {
    uint32_t *line = (uint32_t *)((uint8_t *)fb + (uint64_t)y * pitch);
    for (uint32_t x = 0; x < w; ++x)
      line[x] = bars[x * 8 / w];
  }
}

static void check_video(char const *cmdline)
{
  char const *want = arg(cmdline, "fb");
  int const valid = (rd_le(mbi + MBI_FLAGS, 8) & MBI_VIDEO_VALID) != 0;
  if (!want) {
    check(!valid, "no frame buffer described");
    return;
  }
  if (!check(valid, "frame buffer described in the record"))
    return;
  char const *p;
  uint64_t const w = parse_num(want, &p);
  uint64_t const h = *p == 'x' ? parse_num(p + 1, 0) : 0;
  uint8_t const *ctrl = (uint8_t const *)rd_le(mbi + MBI_VBE_CTRL, 8);
  uint8_t const *mode = (uint8_t const *)rd_le(mbi + MBI_VBE_MODE, 8);
  uint64_t const base = rd_le(mode + MODE_BASE, 8);
  uint64_t const memsize = (w * h * 4 + 0x1fffff) & ~0x1fffffull;
  check(mode == ctrl + 0x200 && covered((uint64_t)ctrl, (uint64_t)ctrl + 0x2ff, 0xe, 6),
        "VBE block: mode follows controller, recorded (root, 6)");
  check(rd_le(mode + MODE_XRES, 2) == w && rd_le(mode + MODE_YRES, 2) == h
        && rd_le(mode + MODE_PITCH, 2) == w * 4 && mode[MODE_BPP] == 32,
        "VBE mode: resolution, pitch, 32 bits per pixel");
  check(mode[MODE_RED_SIZE] == 8 && mode[MODE_RED_POS] == 16 && mode[MODE_GREEN_SIZE] == 8
        && mode[MODE_GREEN_POS] == 8 && mode[MODE_BLUE_SIZE] == 8 && mode[MODE_BLUE_POS] == 0,
        "VBE mode: XRGB8888 masks");
  check(rd_le(ctrl + VBE_TOTAL_MEM, 2) == memsize / 65536 && (base & 0x1fffff) == 0
        && covered(base, base + memsize - 1, 0xf, 0),
        "frame buffer 2 MiB aligned, size in the controller block, recorded (arch)");
  draw_pattern((uint32_t *)base, (uint32_t)w, (uint32_t)h, (uint32_t)(w * 4));
  puts_("zo-kernel: test pattern on screen\n");
  uart_key_within(3000);
}

// Free RAM (inside RAM, outside every used descriptor) must hold the fill.
// The loader's own image is taken out of the used list only after it
// filled memory, so one run of at most 4 MiB may differ.
static void check_preset(char const *cmdline)
{
  char const *p = arg(cmdline, "preset");
  if (!p)
    return;
  uint8_t const fill = (uint8_t)parse_num(p, 0);
  uint64_t samples = 0, bad_runs = 0, bad_first = 0, bad_last = 0, run_open = 0;
  for (unsigned i = 0; i < ndesc; ++i) {
    if (descs[i].type != 1)
      continue;
    for (uint64_t a = descs[i].first; a <= descs[i].last && a >= descs[i].first; a += 0x10000) {
      if (used_at(a))
        continue;
      ++samples;
      if (*(uint8_t volatile *)a == fill) {
        run_open = 0;
        continue;
      }
      if (!run_open) {
        ++bad_runs;
        bad_first = a;
        run_open = 1;
      }
      bad_last = a;
    }
  }
  puts_("        ");
  dec(samples);
  puts_(" samples of free RAM");
  if (bad_runs) {
    puts_(", unfilled ");
    hex(bad_first);
    puts_(" - ");
    hex(bad_last);
  }
  puts_("\n");
  check(samples > 0 && bad_runs <= 1 && bad_last - bad_first < 0x400000,
        "free RAM holds the preset fill");
}

static void run_task(char const *what, uint64_t entry, unsigned hello)
{
  if (!entry)
    return;
  puts_("zo-kernel: calling ");
  puts_(what);
  puts_(" at ");
  hex(entry);
  puts_("\n");
  unsigned (*fn)(uint8_t const *, Putc_fn) = (unsigned (*)(uint8_t const *, Putc_fn))entry;
  unsigned const r = fn(kip_page, uart_putc);
  if (hello == ROOTTASK_HELLO)
    check(r == ROOTTASK_HELLO + mods_count, "root task ran and saw every module");
  else
    check(r == hello, "root pager ran");
}

// ---- measurement ----

// With "bench" on its command line the kernel times the copies the loader
// cannot avoid, worked out from what it was handed: every module moved once
// (the device tree copied once), the file bytes of every loaded segment
// copied, the segment tails, module page tails and the frame buffer
// cleared. Under QEMU's -icount the counter counts instructions, and where
// a copy runs does not change its count: the moves run in place over the
// modules, the rest over the packed modules once nothing needs them.
void floor_copy(void *dst, void const *src, uint64_t n);
void floor_zero(void *dst, uint64_t n);

static uint64_t ticks(void)
{
  uint64_t v;
  asm volatile("isb; mrs %0, cntvct_el0" : "=r"(v) :: "memory");
  return v;
}

static uint64_t page_up(uint64_t v) { return (v + 0xfff) & ~0xfffull; }

// ELF program headers: file bytes copied and bytes cleared by loading.
static void elf_load_bytes(uint8_t const *elf, uint64_t size, uint64_t *copied, uint64_t *cleared)
{
  if (size < 64 || rd_le(elf, 4) != 0x464c457f)
    return;
  uint64_t const phoff = rd_le(elf + 32, 8);
  unsigned const phnum = (unsigned)rd_le(elf + 56, 2);
  if (phoff > size || phnum * 56ull > size - phoff)
    return;
  for (unsigned i = 0; i < phnum; ++i) {
    uint8_t const *ph = elf + phoff + 56ull * i;
    uint64_t const fsz = rd_le(ph + 32, 8), msz = rd_le(ph + 40, 8);
    if (rd_le(ph, 4) != 1 || !msz || fsz > msz)
      continue;
    *copied += fsz;
    *cleared += msz - fsz;
  }
}

// Runs a copy (zero = 0) or a clear of n bytes over the scratch run, one
// scratch-sized piece after the other.
static void over_scratch(uint8_t *base, uint64_t room, int zero, uint64_t n)
{
  while (n && room) {
    uint64_t const k = n < room ? n : room;
    if (zero)
      floor_zero(base, k);
    else
      floor_copy(base, base, k);
    n -= k;
  }
}

static void measure_floor(void)
{
  uint64_t moved = 0, copied = 0, cleared = 0, lo = ~0ull, hi = 0;
  for (unsigned i = 0; i < mods_count; ++i) {
    uint8_t const *e = entry_at(i);
    uint64_t const start = rd_le(e + MOD_START, 8), end = rd_le(e + MOD_END, 8);
    unsigned const kind = (unsigned)rd_le(e + MOD_FLAGS, 8);
    moved += end - start;
    if (i + 1 == mods_count)
      break; // the device tree: copied, not moved into the packed run
    cleared += page_up(end) - end;
    if (kind >= 1 && kind <= 3)
      elf_load_bytes((uint8_t const *)start, end - start, &copied, &cleared);
    if (start < lo)
      lo = start;
    if (end > hi)
      hi = end;
  }
  if (rd_le(mbi + MBI_FLAGS, 8) & MBI_VIDEO_VALID)
    cleared += rd_le((uint8_t const *)rd_le(mbi + MBI_VBE_CTRL, 8) + VBE_TOTAL_MEM, 2) * 65536ull;

  uint64_t const t0 = ticks();
  for (unsigned i = 0; i < mods_count; ++i) {
    uint8_t const *e = entry_at(i);
    uint64_t const start = rd_le(e + MOD_START, 8), end = rd_le(e + MOD_END, 8);
    floor_copy((void *)start, (void const *)start, end - start);
  }
  uint64_t const t1 = ticks();
  over_scratch((uint8_t *)lo, hi > lo ? hi - lo : 0, 0, copied);
  uint64_t const t2 = ticks();
  over_scratch((uint8_t *)lo, hi > lo ? hi - lo : 0, 1, cleared);
  uint64_t const t3 = ticks();

  puts_("zo-kernel: bench floor ticks ");
  dec(t3 - t0);
  puts_(" (move ");
  dec(moved);
  puts_(" bytes in ");
  dec(t1 - t0);
  puts_(", copy ");
  dec(copied);
  puts_(" bytes in ");
  dec(t2 - t1);
  puts_(", clear ");
  dec(cleared);
  puts_(" bytes in ");
  dec(t3 - t2);
  puts_(")\n");
}

void kernel_main(void)
{
  puts_("\nzo-kernel: stand-in kernel (" KERNEL_FEATURE ") at EL");
  dec(current_el());
  puts_("\n");
  puts_("zo-kernel: features:");
  char const *f = kip_image.strings;
  for (f += str_len(f) + 1; *f; f += str_len(f) + 1) {
    puts_(" ");
    puts_(f);
  }
  puts_("\n");
  mbi = (uint8_t const *)rd_le(kip_page + KIP_MBI, 8);
  if (!mbi) {
    check(0, "module record address in the kernel info page");
  } else {
    mods_count = (uint32_t)rd_le(mbi + MBI_COUNT, 4);
    char const *cmdline = mods_count ? entry_cmdline(entry_at(0)) : "";
    puts_("zo-kernel: command line: ");
    puts_(cmdline);
    puts_("\n");
    if (arg(cmdline, "fault")) {
      puts_("zo-kernel: reading an unmapped address\n");
      (void)*(uint32_t volatile *)(1ull << 40);
    }
    read_descriptors();
    puts_("zo-kernel: ");
    dec(ndesc);
    puts_(" memory descriptors, ");
    dec(mods_count);
    puts_(" modules\n");
    check_ram(cmdline);
    check_options(cmdline);
    check_modules(cmdline);
    check_binaries(cmdline);
    check_preset(cmdline);
    check_video(cmdline);
    run_task("root pager", rd_le(kip_page + KIP_ZELTOR_IP, 8), ZELTOR_HELLO);
    run_task("root task", rd_le(kip_page + KIP_ROOTTASK_IP, 8), ROOTTASK_HELLO);
    if (arg(cmdline, "bench"))
      measure_floor();
  }
  puts_("zo-kernel: ");
  dec(checks);
  puts_(" checks, ");
  dec(failures);
  puts_(failures ? " failed\nzo-kernel: CHECKS FAILED\n" : " failed\nzo-kernel: ALL CHECKS PASSED\n");
  puts_("zo-kernel: powering off\n");
  psci_system_off();
  puts_("zo-kernel: power off failed\n");
}
