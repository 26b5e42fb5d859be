#include "ARCH-arm64/safe_ground.h"

#include <stdint.h>

extern "C" {
void zo_run_on_stack(void (*boot)(), uint64_t stack_top);
void zo_switch_mmu(uint64_t ttbr0, uint64_t tcr, uint64_t mair, uint64_t vbar);
extern char zo_exception_vectors[];
}

namespace {

// Inside the image, so nothing the loader places can land on them.
constexpr unsigned Stack_size = 64 * 1024;
alignas(16) uint8_t loader_stack[Stack_size];

// One first-level table of 1 GiB blocks covers a 39-bit address space.
// The virt board's RAM window is [1 GiB, 256 GiB); below it and above it
// lie devices (flash, GIC, UART, fw_cfg, PCIe, the high MMIO windows).
constexpr unsigned Va_bits = 39;
constexpr uint64_t Gib = 1ull << 30;
constexpr uint64_t Ram_window_start = 1 * Gib;
constexpr uint64_t Ram_window_end = 256 * Gib;
alignas(4096) uint64_t loader_tables[512];

// Attribute index 0: Device-nGnRE; index 1: Normal, write-back cacheable.
constexpr uint64_t Mair = 0x04ull | (0xffull << 8);

enum : uint64_t {
  Desc_block = 1,
  Attr_device = 0 << 2,
  Attr_normal = 1 << 2,
  Inner_shareable = 3 << 8,
  Access_flag = 1 << 10,
  Pxn = 1ull << 53,
  Xn = 1ull << 54,   // UXN in the EL1&0 regime, XN in the EL2 regime
};

#define ZO_MRS(reg) ({ uint64_t v; asm volatile("mrs %0, " #reg : "=r"(v)); v; })

void build_and_switch()
{
  bool const el2 = ((ZO_MRS(CurrentEL) >> 2) & 3) == 2;
  // With E2H the EL2 regime uses the EL1 register and descriptor formats.
  bool const el2_format = el2 && !((ZO_MRS(hcr_el2) >> 34) & 1);
  uint64_t const device_xn = el2_format ? Xn : (Xn | Pxn);

  for (unsigned i = 0; i < 512; ++i) {
    uint64_t const base = i * Gib;
    bool const ram = base >= Ram_window_start && base < Ram_window_end;
    loader_tables[i] = base | Desc_block | Access_flag
                       | (ram ? (Attr_normal | Inner_shareable) : (Attr_device | device_xn));
  }

  uint64_t const pa_range = ZO_MRS(id_aa64mmfr0_el1) & 0xf;
  uint64_t const ps = pa_range > 5 ? 5 : pa_range;
  uint64_t const walk = (64 - Va_bits)          // T0SZ
                        | (1ull << 8)           // inner write-back walks
                        | (1ull << 10)          // outer write-back walks
                        | (3ull << 12);         // inner shareable, 4 KiB granule
  uint64_t const tcr = el2_format ? (walk | (ps << 16) | (1ull << 23) | (1ull << 31))
                                  : (walk | (ps << 32) | (1ull << 23) /* no TTBR1 walks */);

  asm volatile("dsb ish" ::: "memory");
  zo_switch_mmu(reinterpret_cast<uint64_t>(loader_tables), tcr, Mair,
                reinterpret_cast<uint64_t>(zo_exception_vectors));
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
