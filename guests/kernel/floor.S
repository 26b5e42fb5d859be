// The floor of a boot: the cost of one pass over the bytes at memory speed,
// in the shape of an optimised C library's large-copy loop (two 32-byte
// register pairs per 64 bytes, 6 instructions per step; 4 for a fill).
  .text

// floor_copy(dst x0, src x1, n x2): forward, no shortcut when dst == src.
  .global floor_copy
  .type floor_copy, %function
floor_copy:
  subs x2, x2, #64
  b.lo 2f
1:
  ldp q2, q3, [x1, #32]
  ldp q0, q1, [x1], #64
  stp q2, q3, [x0, #32]
  stp q0, q1, [x0], #64
  subs x2, x2, #64
  b.hs 1b
2:
  adds x2, x2, #64
  b.eq 4f
3:
  ldrb w3, [x1], #1
  strb w3, [x0], #1
  subs x2, x2, #1
  b.ne 3b
4:
  ret
  .size floor_copy, . - floor_copy

// floor_zero(dst x0, n x1).
  .global floor_zero
  .type floor_zero, %function
floor_zero:
  movi v0.2d, #0
  subs x1, x1, #64
  b.lo 2f
1:
  stp q0, q0, [x0, #32]
  stp q0, q0, [x0], #64
  subs x1, x1, #64
  b.hs 1b
2:
  adds x1, x1, #64
  b.eq 4f
3:
  strb wzr, [x0], #1
  subs x1, x1, #1
  b.ne 3b
4:
  ret
  .size floor_zero, . - floor_zero
