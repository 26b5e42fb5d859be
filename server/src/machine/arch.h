// The thin layer between generic loader code and the processor: system
// registers, barriers, cache maintenance, firmware calls, the loader's own
// translation tables, the jump into the kernel. ARCH-arm64 implements it for
// the board (cpu.cc, psci.cc, safe_ground.cc); ARCH-host/cpu.cc is a
// recording fake for host tests.
#pragma once

#include <stdint.h>

namespace Arch {

// The identification registers the kernel info page carries, in the order
// of their slots.
enum class Id_reg : unsigned {
  MIDR_EL1, MPIDR_EL1, REVIDR_EL1,
  ID_PFR0_EL1, ID_PFR1_EL1, ID_DFR0_EL1, ID_AFR0_EL1,
  ID_MMFR0_EL1, ID_MMFR1_EL1, ID_MMFR2_EL1, ID_MMFR3_EL1,
  ID_ISAR0_EL1, ID_ISAR1_EL1, ID_ISAR2_EL1, ID_ISAR3_EL1, ID_ISAR4_EL1,
  ID_ISAR5_EL1, ID_ISAR6_EL1,
  ID_AA64DFR0_EL1, ID_AA64DFR1_EL1, ID_AA64ISAR0_EL1, ID_AA64ISAR1_EL1,
  ID_AA64ISAR2_EL1, ID_AA64MMFR0_EL1, ID_AA64MMFR1_EL1,
  ID_AA64PFR0_EL1, ID_AA64PFR1_EL1,
  Count
};

constexpr unsigned Id_reg_count = static_cast<unsigned>(Id_reg::Count);

// All of them at once, in that order; or one.
void read_id_regs(uint64_t (&values)[Id_reg_count]);
uint64_t read_id_reg(Id_reg reg);

// The CurrentEL register (the level sits in bits 2-3).
uint64_t current_el();

// Data memory barrier, inner shareable.
void dmb_ish();

// Data memory barrier, outer shareable: orders memory against devices that
// read and write it (DMA).
void dmb_osh();

// Makes [addr, addr + size) visible to instruction fetch after it was
// written as data.
void sync_icache(uint64_t addr, uint64_t size);

enum class Conduit { Smc, Hvc };

// A PSCI call; returns x0.
uint64_t psci_call(Conduit conduit, uint64_t function, uint64_t a1 = 0,
                   uint64_t a2 = 0, uint64_t a3 = 0);

// The conduit to the firmware that the processor itself implies, for when
// no firmware description has been read: from EL2 only the secure monitor
// lies above; from EL1 the hypervisor call, unless the processor has EL3
// and no EL2.
Conduit firmware_conduit();

// PSCI SYSTEM_RESET; returns only if the firmware refuses.
void system_reset(Conduit conduit);

// Stops the processor for good.
[[noreturn]] void halt();

// The loader's own translation tables hold a table for this many 512 GiB
// ranges of RAM besides the first: as many as the RAM list has slots, so
// that each RAM region gets at least the range it starts in.
constexpr unsigned Ram_ranges_mapped = 32;

// Makes [first, last] ordinary cacheable memory in the loader's own
// translation tables (in whole 1 GiB blocks): RAM the tables did not yet
// know. Returns the first address of [first, last] that stays unmapped
// (beyond the processor's physical addresses, or in a 512 GiB range for
// which no table is left), and 0 when all of it is mapped.
uint64_t map_ram(uint64_t first, uint64_t last);

// Calls fn(arg) for a firmware service after the switch to the loader's own
// ground, with the firmware's exception vectors in place: the firmware may
// unmask interrupts and take its own while it works. The loader's vectors
// and interrupt mask come back before it returns fn's result.
uint64_t call_firmware(uint64_t (*fn)(void *), void *arg);

// Calls the kernel's entry like a function without arguments; returns only
// if the kernel does.
void enter(uint64_t entry);

// The thread pointer (TPIDR_EL0) through which thread-local data is found.
void set_thread_pointer(uint64_t tp);

// Virtual counter and its frequency, for measurements.
uint64_t counter();
uint64_t counter_frequency();

} // namespace Arch
