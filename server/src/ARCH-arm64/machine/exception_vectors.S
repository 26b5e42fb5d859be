// The loader's exception vectors: every entry saves the registers and
// reports; nothing is expected to arrive, so nothing returns.

  .macro vector index
  .balign 128
  sub sp, sp, #(32 * 8)
  stp x0, x1, [sp]
  mov x0, #\index
  b zo_exception_entry
  .endm

  .text
  .balign 2048
  .global zo_exception_vectors
zo_exception_vectors:
  vector 0
  vector 1
  vector 2
  vector 3
  vector 4
  vector 5
  vector 6
  vector 7
  vector 8
  vector 9
  vector 10
  vector 11
  vector 12
  vector 13
  vector 14
  vector 15

zo_exception_entry:
  stp x2, x3, [sp, #16]
  stp x4, x5, [sp, #32]
  stp x6, x7, [sp, #48]
  stp x8, x9, [sp, #64]
  stp x10, x11, [sp, #80]
  stp x12, x13, [sp, #96]
  stp x14, x15, [sp, #112]
  stp x16, x17, [sp, #128]
  stp x18, x19, [sp, #144]
  stp x20, x21, [sp, #160]
  stp x22, x23, [sp, #176]
  stp x24, x25, [sp, #192]
  stp x26, x27, [sp, #208]
  stp x28, x29, [sp, #224]
  str x30, [sp, #240]
  mov x1, sp
  bl zo_exception_report
1:
  wfe
  b 1b
