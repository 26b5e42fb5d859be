// The processor layer on AArch64.
#include "arch.h"
#include "ARCH-arm64/machine/cache_upkeep.h"

namespace Arch {

// The register name is pasted into the instruction text, so both symbolic names and s3_...
// encodings work; volatile makes each use a fresh read.
#define ZO_READ_SYSREG(name)                                                  \
  ({ uint64_t v; asm volatile("mrs %0, " #name : "=r"(v)); v; })

// Each Id_reg value is its register's index in the array. Slots without an assignment here keep
// what the caller had, and read_id_reg passes an uninitialised array, so a new Id_reg value needs
// its own line.
void read_id_regs(uint64_t (&values)[Id_reg_count])
{
  values[unsigned(Id_reg::MIDR_EL1)] = ZO_READ_SYSREG(midr_el1);
  values[unsigned(Id_reg::MPIDR_EL1)] = ZO_READ_SYSREG(mpidr_el1);
  values[unsigned(Id_reg::REVIDR_EL1)] = ZO_READ_SYSREG(revidr_el1);
  values[unsigned(Id_reg::ID_PFR0_EL1)] = ZO_READ_SYSREG(id_pfr0_el1);
  values[unsigned(Id_reg::ID_PFR1_EL1)] = ZO_READ_SYSREG(id_pfr1_el1);
  values[unsigned(Id_reg::ID_DFR0_EL1)] = ZO_READ_SYSREG(id_dfr0_el1);
  values[unsigned(Id_reg::ID_AFR0_EL1)] = ZO_READ_SYSREG(id_afr0_el1);
  values[unsigned(Id_reg::ID_MMFR0_EL1)] = ZO_READ_SYSREG(id_mmfr0_el1);
  values[unsigned(Id_reg::ID_MMFR1_EL1)] = ZO_READ_SYSREG(id_mmfr1_el1);
  values[unsigned(Id_reg::ID_MMFR2_EL1)] = ZO_READ_SYSREG(id_mmfr2_el1);
  values[unsigned(Id_reg::ID_MMFR3_EL1)] = ZO_READ_SYSREG(id_mmfr3_el1);
  values[unsigned(Id_reg::ID_ISAR0_EL1)] = ZO_READ_SYSREG(id_isar0_el1);
  values[unsigned(Id_reg::ID_ISAR1_EL1)] = ZO_READ_SYSREG(id_isar1_el1);
  values[unsigned(Id_reg::ID_ISAR2_EL1)] = ZO_READ_SYSREG(id_isar2_el1);
  values[unsigned(Id_reg::ID_ISAR3_EL1)] = ZO_READ_SYSREG(id_isar3_el1);
  values[unsigned(Id_reg::ID_ISAR4_EL1)] = ZO_READ_SYSREG(id_isar4_el1);
  values[unsigned(Id_reg::ID_ISAR5_EL1)] = ZO_READ_SYSREG(id_isar5_el1);
  // The generic encoding of ID_ISAR6_EL1, which assembles even where the assembler lacks the name.
  values[unsigned(Id_reg::ID_ISAR6_EL1)] = ZO_READ_SYSREG(s3_0_c0_c2_7);
  values[unsigned(Id_reg::ID_AA64DFR0_EL1)] = ZO_READ_SYSREG(id_aa64dfr0_el1);
  values[unsigned(Id_reg::ID_AA64DFR1_EL1)] = ZO_READ_SYSREG(id_aa64dfr1_el1);
  values[unsigned(Id_reg::ID_AA64ISAR0_EL1)] = ZO_READ_SYSREG(id_aa64isar0_el1);
  values[unsigned(Id_reg::ID_AA64ISAR1_EL1)] = ZO_READ_SYSREG(id_aa64isar1_el1);
  values[unsigned(Id_reg::ID_AA64ISAR2_EL1)] = ZO_READ_SYSREG(s3_0_c0_c6_2);
  values[unsigned(Id_reg::ID_AA64MMFR0_EL1)] = ZO_READ_SYSREG(id_aa64mmfr0_el1);
  values[unsigned(Id_reg::ID_AA64MMFR1_EL1)] = ZO_READ_SYSREG(id_aa64mmfr1_el1);
  values[unsigned(Id_reg::ID_AA64PFR0_EL1)] = ZO_READ_SYSREG(id_aa64pfr0_el1);
  values[unsigned(Id_reg::ID_AA64PFR1_EL1)] = ZO_READ_SYSREG(id_aa64pfr1_el1);
}

// An mrs instruction has its register fixed in its encoding, so a run-time choice reads them all
// and picks one.
uint64_t read_id_reg(Id_reg reg)
{
  uint64_t values[Id_reg_count];
  read_id_regs(values);
  return values[static_cast<unsigned>(reg)];
}

// The exception level sits in bits 3:2: 8 means EL2, hence the shift in firmware_conduit.
uint64_t current_el() { return ZO_READ_SYSREG(CurrentEL); }

void dmb_ish() { asm volatile("dmb ish" ::: "memory"); }
void dmb_osh() { asm volatile("dmb osh" ::: "memory"); }

// Must run after the last write to the range and before anything executes from it.
void sync_icache(uint64_t addr, uint64_t size)
{
  if (!size)
    return;
  Cache_upkeep const upkeep = Cache_upkeep::of(ZO_READ_SYSREG(ctr_el0));
  if (upkeep.clean) {
    // Sixteen lines a turn, then eight, then one at a time, as the loop's
    // own counting costs as much as the maintenance instruction.
    uint64_t const line = uint64_t{1} << upkeep.line_shift;
    uint64_t a = upkeep.first_line(addr);
    uint64_t n = upkeep.lines(addr, size);
    for (; n >= 16; n -= 16)
#pragma GCC unroll 16
      for (unsigned k = 0; k < 16; ++k, a += line)
        asm volatile("dc cvau, %0" :: "r"(a) : "memory");
    // Of 29 lines, 13 get here: 8 go in this turn and 5 in the last loop.
    if (n >= 8) {
#pragma GCC unroll 8
      for (unsigned k = 0; k < 8; ++k, a += line)
        asm volatile("dc cvau, %0" :: "r"(a) : "memory");
      n -= 8;
    }
    for (; n; --n, a += line)
      asm volatile("dc cvau, %0" :: "r"(a) : "memory");
  }
  // Cleaning must be complete before the invalidation, or fetch could refill the instruction cache
  // with stale bytes.
  asm volatile("dsb ish" ::: "memory");
  // The whole instruction cache of every processor in the domain, rather
  // than line by line: one instruction, and the loader fetches little
  // enough that refilling costs nothing worth counting.
  if (upkeep.invalidate)
    asm volatile("ic ialluis\n\tdsb ish" ::: "memory");
  // Drops instructions this processor has already fetched; it does not do so for others.
  asm volatile("isb" ::: "memory");
}

// Function number in x0, arguments in x1 to x3, result in x0. The call may change x1 to x17, so
// they are outputs or clobbers.
uint64_t psci_call(Conduit conduit, uint64_t function, uint64_t a1, uint64_t a2, uint64_t a3)
{
  register uint64_t x0 asm("x0") = function;
  register uint64_t x1 asm("x1") = a1;
  register uint64_t x2 asm("x2") = a2;
  register uint64_t x3 asm("x3") = a3;
  if (conduit == Conduit::Hvc)
    asm volatile("hvc #0" : "+r"(x0), "+r"(x1), "+r"(x2), "+r"(x3)
                 :: "x4", "x5", "x6", "x7", "x8", "x9", "x10", "x11", "x12", "x13",
                    "x14", "x15", "x16", "x17", "memory");
  else
    asm volatile("smc #0" : "+r"(x0), "+r"(x1), "+r"(x2), "+r"(x3)
                 :: "x4", "x5", "x6", "x7", "x8", "x9", "x10", "x11", "x12", "x13",
                    "x14", "x15", "x16", "x17", "memory");
  return x0;
}

void halt()
{
  // Masks debug, SError, IRQ and FIQ. A pending interrupt can still end wfi, hence the loop.
  asm volatile("msr daifset, #0xf" ::: "memory");
  for (;;)
    asm volatile("wfi" ::: "memory");
}

// A plain call without arguments: an entry that returns comes back to the caller.
void enter(uint64_t entry)
{
  reinterpret_cast<void (*)()>(entry)();
}

void set_thread_pointer(uint64_t tp)
{
  asm volatile("msr tpidr_el0, %0" :: "r"(tp) : "memory");
}

uint64_t counter()
{
  // Keeps the counter from being read ahead of earlier instructions.
  asm volatile("isb" ::: "memory");
  return ZO_READ_SYSREG(cntvct_el0);
}

// Ticks of counter() per second, as the register reports them.
uint64_t counter_frequency() { return ZO_READ_SYSREG(cntfrq_el0); }

} // namespace Arch
