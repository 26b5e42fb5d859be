// Entry of the stand-in kernel: the loader calls it like a function, with
// its own identity map and vectors still in place.
  .section .text.entry, "ax"
  .global _start
_start:
  msr daifset, #0xf
  adrp x0, kernel_stack_top
  add x0, x0, :lo12:kernel_stack_top
  mov sp, x0
  bl kernel_main
1:
  wfe
  b 1b

  .bss
  .balign 16
  .space 16384
kernel_stack_top:
