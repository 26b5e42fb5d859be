// The first instructions. The loader calls _start like a C function, on
// its own stack, with its identity map and exception vectors in place:
// take a stack of our own before anything else, then go to C, telling it
// where the loader's code and stack were.
  .section .text.entry, "ax"
  .global _start
_start:
  mov x0, x30           // where the loader's code called from
  mov x1, sp            // the loader's stack
  adrp x2, stack_top
  add x2, x2, :lo12:stack_top
  mov sp, x2
  bl hello_main
  // hello_main powers off; should that fail, stay here.
1:
  wfe
  b 1b

  .bss
  .balign 16
  .space 16384
stack_top:

  .text
// A secondary CPU, started through PSCI CPU_ON, begins here: at the level at
// which the machine starts CPUs, its MMU and caches off, x0 = the context
// value (the boot CPU's struct cpu_report). It writes down how it arrived,
// straight to memory, and waits.
  .global secondary_entry, secondary_entry_end
secondary_entry:
  mrs x1, CurrentEL
  mrs x2, sctlr_el1
  cmp x1, #(1 << 2)     // at EL1: SCTLR_EL1, else SCTLR_EL2
  b.eq 1f
  mrs x2, sctlr_el2
1:
  mrs x3, daif
  stp x1, x2, [x0]      // current_el, sctlr
  stp x0, x3, [x0, #16] // x0, daif
  dmb sy
  mov x1, #1
  str x1, [x0, #32]     // arrived
  dsb sy
2:
  wfe
  b 2b
secondary_entry_end:

// Leaves EL2 for EL1 and returns there, on the same stack, with the
// loader's identity map: its tables serve at EL1 too (but a device block's
// execute-never bit means EL0 only there), and TCR_EL2's fields become
// TCR_EL1's (T0SZ to TG0 in place, PS as IPS, no TTBR1 walks). EL1 gets no
// vectors: a fault there stops the CPU. A kernel that stays at EL1 builds
// its own tables and vectors first.
  .global drop_to_el1
drop_to_el1:
  mrs x0, mair_el2
  msr mair_el1, x0
  mrs x0, tcr_el2
  ubfx x1, x0, #16, #3  // PS
  and x0, x0, #0xffff   // T0SZ, IRGN0, ORGN0, SH0, TG0
  orr x0, x0, x1, lsl #32
  orr x0, x0, #(1 << 23)  // EPD1
  msr tcr_el1, x0
  mrs x0, ttbr0_el2
  msr ttbr0_el1, x0
  ldr x0, =0x30d0180d   // SCTLR_EL1: its RES1 bits, M, C, SA and I
  msr sctlr_el1, x0
  mov x0, #(1 << 31)    // HCR_EL2: EL1 is AArch64; no traps, no stage 2
  msr hcr_el2, x0
  mov x0, sp
  msr sp_el1, x0
  mov x0, #0x3c5        // EL1 with SP_EL1, DAIF masked
  msr spsr_el2, x0
  msr elr_el2, x30
  isb
  eret
