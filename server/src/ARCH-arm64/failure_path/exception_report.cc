// What the loader's exception vectors do with an exception: it was not
// expected, so its syndrome, fault address and return address go to the
// console and the boot ends in the failure path.
#include "arch.h"
#include "console.h"
#include "loader_image.h"
#include "machine_reset.h"
#include "panic.h"

#include <stdint.h>

namespace {

char const *const vector_names[4] = {"synchronous", "IRQ", "FIQ", "SError"};
char const *const origin_names[4] = {"current level, SP0", "current level, SPx",
                                     "lower level, AArch64", "lower level, AArch32"};

char const *exception_class(uint64_t ec)
{
  switch (ec) {
  case 0x00: return "unknown reason / undefined instruction";
  case 0x0e: return "illegal execution state";
  case 0x15: return "SVC";
  case 0x16: return "HVC";
  case 0x17: return "SMC";
  case 0x18: return "system register access";
  case 0x20: case 0x21: return "instruction abort";
  case 0x22: return "PC alignment fault";
  case 0x24: case 0x25: return "data abort";
  case 0x26: return "SP alignment fault";
  case 0x2f: return "SError";
  case 0x3c: return "BRK";
  default: return "other";
  }
}

constinit unsigned faults_while_resetting = 0;

#define ZO_MRS(reg) ({ uint64_t v; asm volatile("mrs %0, " #reg : "=r"(v)); v; })

} // namespace

extern "C" [[noreturn]] void zo_exception_report(unsigned index, uint64_t const *regs)
{
  // A fault inside the reset: the installed way failed, the machine
  // layer's own is left; should that fault too, the processor stops.
  // A fault elsewhere in the failure path (its report, the console):
  // straight to the reset, without a second report.
  if (reset_in_progress()) {
    if (faults_while_resetting++ == 0)
      machine_reset_fallback();
    Arch::halt();
  }
  if (in_failure_path())
    machine_reset();

  uint64_t esr, far, elr, spsr;
  if (((ZO_MRS(CurrentEL) >> 2) & 3) == 2) {
    esr = ZO_MRS(esr_el2); far = ZO_MRS(far_el2); elr = ZO_MRS(elr_el2); spsr = ZO_MRS(spsr_el2);
  } else {
    esr = ZO_MRS(esr_el1); far = ZO_MRS(far_el1); elr = ZO_MRS(elr_el1); spsr = ZO_MRS(spsr_el1);
  }
  kprintf("\nUnexpected exception: %s (%s)\n", vector_names[index & 3], origin_names[(index >> 2) & 3]);
  kprintf("  ESR: %016lx (%s)  FAR: %016lx\n", static_cast<unsigned long>(esr),
          exception_class(esr >> 26), static_cast<unsigned long>(far));
  kprintf("  ELR: %016lx  SPSR: %08lx  LR: %016lx\n", static_cast<unsigned long>(elr),
          static_cast<unsigned long>(spsr), static_cast<unsigned long>(regs[30]));
  // ELR and LR less this are addresses in the loader's ELF file.
  kprintf("  Loader image base: %016lx\n", static_cast<unsigned long>(loader_image_start()));
  panic("Unexpected exception");
}
