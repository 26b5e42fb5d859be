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
// The same sequence at either level; only the register names and the TLB
// invalidation differ.
.macro switch_mmu el, tlbi_all
  dsb sy
  mrs x5, sctlr_\el
  bic x6, x5, #1
  msr sctlr_\el, x6
  isb
  msr mair_\el, x2
  msr tcr_\el, x1
  msr ttbr0_\el, x0
  msr vbar_\el, x3
  isb
  tlbi \tlbi_all
  dsb sy
  isb
  orr x5, x5, #1
  orr x5, x5, #(1 << 2)
  orr x5, x5, #(1 << 12)
  msr sctlr_\el, x5
  isb
  ret
.endm

  .global zo_switch_mmu
  .type zo_switch_mmu, %function
zo_switch_mmu:
  mrs x4, CurrentEL
  cmp x4, #8
  b.eq 2f
  switch_mmu el1, vmalle1
2:
  switch_mmu el2, alle2
  .size zo_switch_mmu, . - zo_switch_mmu

// zo_flush_translations(): drops every cached translation of the current
// level after an entry was removed, so the next access walks the tables.
  .global zo_flush_translations
  .type zo_flush_translations, %function
zo_flush_translations:
  dsb ishst
  mrs x0, CurrentEL
  cmp x0, #8
  b.eq 1f
  tlbi vmalle1is
  b 2f
1:
  tlbi alle2is
2:
  dsb ish
  isb
  ret
  .size zo_flush_translations, . - zo_flush_translations
