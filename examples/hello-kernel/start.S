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
