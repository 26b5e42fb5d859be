// Entry of the stand-in kernel: the loader calls it like a function, with
// its own identity map and vectors still in place.
  .section .text.entry, "ax"
  .global _start
_start:
  msr daifset, #0xf
  // Where the loader called from and its stack: both lie in the loader's
  // own image, which the checks of free RAM must leave out.
  adrp x0, loader_caller
  str x30, [x0, :lo12:loader_caller]
  mov x1, sp
  adrp x0, loader_stack
  str x1, [x0, :lo12:loader_stack]
  adrp x0, kernel_stack_top
  add x0, x0, :lo12:kernel_stack_top
  mov sp, x0
  bl kernel_main
1:
  wfe
  b 1b

  // In .data: nothing may clear them before the checks read them.
  .data
  .balign 8
  .global loader_caller, loader_stack
loader_caller:
  .quad 0
loader_stack:
  .quad 0

  .bss
  .balign 16
  .space 16384
kernel_stack_top:
