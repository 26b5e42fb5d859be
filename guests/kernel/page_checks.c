// What the loader wrote into the kernel's own pages: the options page and
// the platform's fields of the info page.
#include "checks.h"
#include "handover.h"
#include "machine.h"
#include "pages.h"
#include "report.h"
#include "text.h"

void check_options(char const *cmdline)
{
  zo_kernel_uart_config const u = kopt_page.uart;
  int zero = 1;
  // One nonzero reserved element clears the flag for good.
  for (int i = 0; i < 8; ++i)
    zero &= u.reserved[i] == 0;
  check(zero && u.clock == 23990400 && u.baud == 115200 && u.irq == 33 && u.byte18 == 0
        && u.byte19 == 2 && u.base_address == UART_BASE,
        "UART record: PL011 at 0x09000000, 23990400 Hz, 115200 baud, irq 33");
  uint32_t const flags = kopt_page.flags;
  // Compared with the full mask, since a plain AND would pass with just one of the bits set.
  check((flags & ZO_KOPT_UART) == ZO_KOPT_UART, "options flags carry the board's bits 20-22");
  // Both sides are reduced to 0 or 1, so a flag bit can be compared with a pointer; a flag set
  // without the argument fails too.
  check_arg(!!(flags & ZO_KOPT_NOSERIAL) == !!arg(cmdline, "noserial"),
            "options flag -noserial as expected", "noserial (with the loader's -noserial)");
  check(kopt_page.cpu_spin_addr == 0, "cpu_spin_addr 0 (CPUs start through PSCI)");

  zo_kernel_info_t const *kip = &kip_image.info;
  static char const name[16] = "arm_virt";
  check(str_eq_n(kip->platform_name, name, 16), "platform_name \"arm_virt\"");
  // Read on the CPU running now, so the values in the info page must come from this same CPU.
  uint64_t midr, mpidr;
  asm volatile("mrs %0, midr_el1" : "=r"(midr));
  asm volatile("mrs %0, mpidr_el1" : "=r"(mpidr));
  check(kip->cpu_id[ZO_CPU_MIDR] == midr && kip->cpu_id[ZO_CPU_MPIDR] == mpidr,
        "CPU identification: MIDR_EL1 and MPIDR_EL1");
  check(mbi->flags == 0 || mbi->flags == ZO_MOD_INFO_VIDEO, "record flags");
  // The record is 48 bytes long, hence 47 for its last byte.
  check(covered((uint64_t)mbi, (uint64_t)mbi + 47, ZO_MD_ROOT, ZO_MD_ROOT_MODULES),
        "module record recorded (root, 7)");
}
