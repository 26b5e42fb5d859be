// The floor of a boot: the cost of one pass over the bytes, with loops at
// least as good as the loader's own block loops, so that the loader can
// only come out above it. Copies run 128 bytes a turn in 11 instructions
// (eight paired 16-byte loads and stores, the first load moving the source
// on); clears run 128 bytes a turn in 7, and from eight blocks on eight DC
// ZVA a turn where DCZID_EL0 allows it, as the loader's zero fill does.
  .text

// One piece of a tail: size bytes when bit of the count is set.
  .macro tail_copy bit, reg, load, store, size
  tbz x2, #\bit, 1f
  \load \reg, [x1], #\size
  \store \reg, [x0], #\size
1:
  .endm

  .macro tail_zero bit, reg, store, size
  tbz x1, #\bit, 1f
  \store \reg, [x0], #\size
1:
  .endm

// floor_copy(dst x0, src x1, n x2): forward, no shortcut when dst == src.
  .global floor_copy
  .type floor_copy, %function
floor_copy:
  ands x3, x2, #~127
  b.eq 2f
  add x3, x0, x3
1:
  ldp q0, q1, [x1], #128
  ldp q2, q3, [x1, #-96]
  ldp q4, q5, [x1, #-64]
  ldp q6, q7, [x1, #-32]
  stp q0, q1, [x0]
  stp q2, q3, [x0, #32]
  stp q4, q5, [x0, #64]
  stp q6, q7, [x0, #96]
  add x0, x0, #128
  cmp x0, x3
  b.ne 1b
2:
  // The tail (below 128 bytes) in one piece per bit of its size, as the
  // loader's copy takes it.
  tbz x2, #6, 3f
  ldp q0, q1, [x1], #64
  ldp q2, q3, [x1, #-32]
  stp q0, q1, [x0], #64
  stp q2, q3, [x0, #-32]
3:
  tbz x2, #5, 4f
  ldp q0, q1, [x1], #32
  stp q0, q1, [x0], #32
4:
  tail_copy 4, q0, ldr, str, 16
  tail_copy 3, x3, ldr, str, 8
  tail_copy 2, w3, ldr, str, 4
  tail_copy 1, w3, ldrh, strh, 2
  tail_copy 0, w3, ldrb, strb, 1
  ret
  .size floor_copy, . - floor_copy

// floor_zero(dst x0, n x1).
  .global floor_zero
  .type floor_zero, %function
floor_zero:
  movi v0.2d, #0
  // DC ZVA for eight blocks and more, as the loader's fill: the block is
  // 4 << DCZID_EL0[3:0] bytes, bit 4 forbids the instruction.
  mrs x4, dczid_el0
  tbnz x4, #4, 3f
  and x4, x4, #15
  mov x5, #4
  lsl x5, x5, x4
  cmp x5, #16
  b.lo 3f
  lsl x7, x5, #3
  cmp x1, x7
  b.lo 3f
  tst x0, #15
  b.ne 3f
  sub x6, x5, #1
  // Up to the first block boundary in 16-byte stores.
20:
  tst x0, x6
  b.eq 22f
  str q0, [x0], #16
  sub x1, x1, #16
  b 20b
22:
  // Eight blocks a turn while a whole eight lie ahead: x3 is the end, x8
  // the last start of eight (18 instructions a turn; the loader's take 19).
  add x3, x0, x1
  sub x8, x3, x7
  cmp x0, x8
  b.hi 24f
23:
  .rept 8
  dc zva, x0
  add x0, x0, x5
  .endr
  cmp x0, x8
  b.ls 23b
24:
  sub x1, x3, x0
3:
  ands x3, x1, #~127
  b.eq 2f
  add x3, x0, x3
1:
  stp q0, q0, [x0]
  stp q0, q0, [x0, #32]
  stp q0, q0, [x0, #64]
  stp q0, q0, [x0, #96]
  add x0, x0, #128
  cmp x0, x3
  b.ne 1b
2:
  tbz x1, #6, 3f
  stp q0, q0, [x0], #64
  stp q0, q0, [x0, #-32]
3:
  tbz x1, #5, 4f
  stp q0, q0, [x0], #32
4:
  tail_zero 4, q0, str, 16
  tail_zero 3, xzr, str, 8
  tail_zero 2, wzr, str, 4
  tail_zero 1, wzr, strh, 2
  tail_zero 0, wzr, strb, 1
  ret
  .size floor_zero, . - floor_zero
