// The machine side of the switch to the loader's own ground.

  .text

// zo_run_on_stack(boot x0, stack top x1): masks IRQ and FIQ, selects the
// exception level's own stack pointer, moves to the new stack and calls
// boot; if boot returns, the firmware's stack comes back.
  .global zo_run_on_stack
  .type zo_run_on_stack, %function
zo_run_on_stack:
  stp x29, x30, [sp, #-32]!
  stp x19, x20, [sp, #16]
  mov x29, sp
  mov x19, sp
  mrs x20, spsel
  msr daifset, #3
  msr spsel, #1
  mov sp, x1
  blr x0
  msr spsel, x20
  mov sp, x19
  ldp x19, x20, [sp, #16]
  ldp x29, x30, [sp], #32
  ret
  .size zo_run_on_stack, . - zo_run_on_stack

// zo_switch_mmu(ttbr0 x0, tcr x1, mair x2, vbar x3): installs tables and
// vectors at the current level (EL1 or EL2). The MMU goes off while the
// registers change, so no access ever sees a mix of old tables and new
// attributes; the code runs identity-mapped under both, and nothing is
// read or written in between.
  .global zo_switch_mmu
  .type zo_switch_mmu, %function
zo_switch_mmu:
  mrs x4, CurrentEL
  cmp x4, #8
  b.eq 2f
  dsb sy
  mrs x5, sctlr_el1
  bic x6, x5, #1
  msr sctlr_el1, x6
  isb
  msr mair_el1, x2
  msr tcr_el1, x1
  msr ttbr0_el1, x0
  msr vbar_el1, x3
  isb
  tlbi vmalle1
  dsb sy
  isb
  orr x5, x5, #1
  orr x5, x5, #(1 << 2)
  orr x5, x5, #(1 << 12)
  msr sctlr_el1, x5
  isb
  ret
2:
  dsb sy
  mrs x5, sctlr_el2
  bic x6, x5, #1
  msr sctlr_el2, x6
  isb
  msr mair_el2, x2
  msr tcr_el2, x1
  msr ttbr0_el2, x0
  msr vbar_el2, x3
  isb
  tlbi alle2
  dsb sy
  isb
  orr x5, x5, #1
  orr x5, x5, #(1 << 2)
  orr x5, x5, #(1 << 12)
  msr sctlr_el2, x5
  isb
  ret
  .size zo_switch_mmu, . - zo_switch_mmu
