#include "ARCH-arm64/machine/safe_ground.h"
#include "arch.h"
#include "loader_image.h"

#include <stdint.h>

extern "C" {
void zo_run_on_stack(void (*boot)(), uint64_t stack_top);
void zo_switch_mmu(uint64_t ttbr0, uint64_t tcr, uint64_t mair, uint64_t vbar);
void zo_flush_translations();
extern char zo_exception_vectors[];
}

namespace {

// Inside the image, so nothing the loader places can land on them.
constexpr unsigned Stack_size = 64 * 1024;
alignas(16) uint8_t loader_stack[Stack_size];

// Identity mapping in 1 GiB blocks with the 4 KiB granule. The address
// space is as wide as the processor's physical addresses (at least 39
// bits, one level-1 table; above that a level-0 table with one level-1
// table per 512 GiB that holds RAM). The first 512 GiB are always
// described: the virt board's devices lie below 1 GiB and RAM starts
// there; everything that is not RAM is Device memory. Further 512 GiB
// ranges get a table once RAM is known to lie there; until then they fault.
// The pool has one for each RAM region the RAM list can hold.
constexpr uint64_t Gib = 1ull << 30;
constexpr uint64_t Level0_span = 512 * Gib;
constexpr unsigned Min_va_bits = 39, Max_va_bits = 48;
constexpr uint64_t Ram_window_start = 1 * Gib;
constexpr uint64_t Ram_window_end = 256 * Gib;
constexpr unsigned Level1_tables = 1 + Arch::Ram_ranges_mapped;

// Attribute index 0: Device-nGnRE; index 1: Normal, write-back cacheable.
constexpr uint64_t Mair = 0x04ull | (0xffull << 8);

enum : uint64_t {
  Desc_block = 1,
  Desc_table = 3,
  Attr_device = 0 << 2,
  Attr_normal = 1 << 2,
  Inner_shareable = 3 << 8,
  Access_flag = 1 << 10,
  Pxn = 1ull << 53,
  Xn = 1ull << 54,   // UXN in the EL1&0 regime, XN in the EL2 regime
};

constexpr uint64_t normal_block(uint64_t base) { return base | Desc_block | Access_flag | Attr_normal | Inner_shareable; }
constexpr uint64_t device_block(uint64_t base, uint64_t xn) { return base | Desc_block | Access_flag | Attr_device | xn; }

struct alignas(4096) Table { uint64_t e[512]; };

// The first 512 GiB: Device blocks but for the RAM window's, which are
// Normal, in the EL1 regime's format (which the EL2 regime with E2H uses
// too). It is the same on every machine, so the compiler writes it.
constexpr unsigned Ram_first = Ram_window_start / Gib, Ram_end = Ram_window_end / Gib;
constexpr Table window_table()
{
  Table t{};
  for (unsigned i = 0; i < 512; ++i)
    t.e[i] = i >= Ram_first && i < Ram_end ? normal_block(i * Gib) : device_block(i * Gib, Xn | Pxn);
  return t;
}

// The image holds them as they start (its zeros are file-backed).
constinit Table level0{};
constinit Table level1[Level1_tables] = {window_table()};
unsigned level1_used;
unsigned va_bits;
uint64_t device_xn;
// The firmware's exception vectors, for the firmware calls made later.
uint64_t firmware_vbar;
bool at_el2;

#define ZO_MRS(reg) ({ uint64_t v; asm volatile("mrs %0, " #reg : "=r"(v)); v; })

// ID_AA64MMFR0_EL1.PARange, up to 48 bits (52 would need the larger
// descriptor format).
uint64_t pa_range()
{
  uint64_t const range = ZO_MRS(id_aa64mmfr0_el1) & 0xf;
  return range > 5 ? 5 : range;
}

unsigned pa_bits(uint64_t range)
{
  static constexpr unsigned bits[] = {32, 36, 40, 42, 44, 48};
  return bits[range];
}

uint64_t space_end() { return 1ull << va_bits; }

// The level-1 table for the 512 GiB range holding addr; nullptr outside the
// address space or when the tables are used up. A new one starts empty.
uint64_t *level1_for(uint64_t addr)
{
  if (addr >= space_end())
    return nullptr;
  if (va_bits <= Min_va_bits)
    return level1[0].e;
  uint64_t const i = addr / Level0_span;
  if (level0.e[i] & 1)
    return reinterpret_cast<uint64_t *>(level0.e[i] & 0x0000fffffffff000ull);
  if (level1_used == Level1_tables)
    return nullptr;
  uint64_t *const t = level1[level1_used++].e;
  for (unsigned k = 0; k < 512; ++k)
    t[k] = 0;
  asm volatile("dsb ishst" ::: "memory");
  level0.e[i] = reinterpret_cast<uint64_t>(t) | Desc_table;
  return t;
}

// Normal memory for the blocks that [first, last] touches, as far as the
// address space and the tables reach; returns the first address left
// unmapped, 0 when none is. live: the tables are in use, so a block that
// changes type is removed and its translation dropped first.
uint64_t map_normal(uint64_t first, uint64_t last, bool live)
{
  if (last < first)
    return 0;
  uint64_t unmapped = 0;
  for (uint64_t base = first & ~(Gib - 1); base <= last; base += Gib) {
    uint64_t *const t = level1_for(base);
    if (!t) {
      unmapped = base < first ? first : base;
      break;
    }
    uint64_t &e = t[(base % Level0_span) / Gib];
    uint64_t const want = normal_block(base);
    if (e != want) {
      if (live && (e & 1)) {
        e = 0;
        zo_flush_translations();
      }
      e = want;
    }
    if (base + Gib < base)
      break;
  }
  asm volatile("dsb ish\n\tisb" ::: "memory");
  return unmapped;
}

void build_and_switch()
{
  bool const el2 = ((ZO_MRS(CurrentEL) >> 2) & 3) == 2;
  at_el2 = el2;
  firmware_vbar = el2 ? ZO_MRS(vbar_el2) : ZO_MRS(vbar_el1);
  // With E2H the EL2 regime uses the EL1 register and descriptor formats.
  bool const el2_format = el2 && !((ZO_MRS(hcr_el2) >> 34) & 1);
  device_xn = el2_format ? Xn : (Xn | Pxn);

  uint64_t const ps = pa_range();
  unsigned const pa = pa_bits(ps);
  va_bits = pa < Min_va_bits ? Min_va_bits : (pa > Max_va_bits ? Max_va_bits : pa);
  level1_used = 1;
  // The EL2 regime's own format has no PXN bit.
  if (device_xn != (Xn | Pxn)) {
    for (unsigned i = 0; i < Ram_first; ++i)
      level1[0].e[i] = device_block(i * Gib, device_xn);
    for (unsigned i = Ram_end; i < 512; ++i)
      level1[0].e[i] = device_block(i * Gib, device_xn);
  }
  level0.e[0] = reinterpret_cast<uint64_t>(level1[0].e) | Desc_table;

  // RAM reaches from 1 GiB to beyond the loaded image, which may lie above
  // the window: so do its vectors, its stack and the module information
  // that follows it. One block beyond holds a boot-image area that crosses
  // into the next; what lies further is mapped once the RAM is known.
  map_normal(Ram_window_end, loader_image_end() + Gib, false);

  uint64_t const walk = (64 - va_bits)          // T0SZ
                        | (1ull << 8)           // inner write-back walks
                        | (1ull << 10)          // outer write-back walks
                        | (3ull << 12);         // inner shareable, 4 KiB granule
  uint64_t const tcr = el2_format ? (walk | (ps << 16) | (1ull << 23) | (1ull << 31))
                                  : (walk | (ps << 32) | (1ull << 23) /* no TTBR1 walks */);
  uint64_t const root = va_bits <= Min_va_bits ? reinterpret_cast<uint64_t>(level1[0].e)
                                               : reinterpret_cast<uint64_t>(level0.e);

  asm volatile("dsb ish" ::: "memory");
  zo_switch_mmu(root, tcr, Mair, reinterpret_cast<uint64_t>(zo_exception_vectors));
  // SErrors are reported from here on.
  asm volatile("msr daifclr, #4" ::: "memory");
}

void (*boot_fn)();

void on_loader_stack()
{
  build_and_switch();
  boot_fn();
}

} // namespace

void run_on_safe_ground(void (*boot)())
{
  boot_fn = boot;
  zo_run_on_stack(on_loader_stack, reinterpret_cast<uint64_t>(loader_stack + Stack_size));
}

namespace Arch {

uint64_t call_firmware(uint64_t (*fn)(void *), void *arg)
{
  if (!va_bits)
    return fn(arg);  // still on the firmware's ground
  uint64_t const daif = ZO_MRS(daif);
  uint64_t const own = reinterpret_cast<uint64_t>(zo_exception_vectors);
  if (at_el2)
    asm volatile("msr vbar_el2, %0\n\tisb" ::"r"(firmware_vbar) : "memory");
  else
    asm volatile("msr vbar_el1, %0\n\tisb" ::"r"(firmware_vbar) : "memory");
  uint64_t const result = fn(arg);
  asm volatile("msr daifset, #3\n\tisb" ::: "memory");
  if (at_el2)
    asm volatile("msr vbar_el2, %0\n\tisb" ::"r"(own) : "memory");
  else
    asm volatile("msr vbar_el1, %0\n\tisb" ::"r"(own) : "memory");
  asm volatile("msr daif, %0\n\tisb" ::"r"(daif) : "memory");
  return result;
}

uint64_t map_ram(uint64_t first, uint64_t last)
{
  // Before the switch the firmware's tables are in use; the switch maps
  // what the loader needs by then.
  return va_bits ? map_normal(first, last, true) : 0;
}

} // namespace Arch
