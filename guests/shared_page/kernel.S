// A kernel whose loaded image ends 1 KiB into its info page: a root task
// (roottask.S) has its segment right behind it, in the same page. The
// info page leaves room for four memory descriptors before that end, fewer
// than any boot needs, so the loader must stop rather than write over the
// root task. It never runs: the entry is a loop.
  .section .text, "ax"
  .global _start
_start:
  b _start

  // The kernel options page: magic, version 4, node 0.
  .section .kopt, "a"
  .balign 8
kopt:
  .word 0x5a6f4b43
  .word 4
  .org kopt + 188
  .word 0

  .section .kip, "a"
  .balign 4096
kip:
  .word 0x4be66f5a            // magic
  .org kip + 8
  .word 0x87004444            // version
  .org kip + 16
  .byte 0x30                  // strings_offset: the strings at 0x300
  .org kip + 25
  .byte 0                     // node
  .org kip + 172
  .word 0x3c0                 // md_offset: four descriptors up to 0x400
  .org kip + 0x300
  .asciz "shared-page kernel"
  .byte 0                     // no feature strings
  .org kip + 0x400            // the image ends here
