// The root task that lies behind kernel.S's image, in the page that holds
// its info page. It never runs: the entry is a loop.
  .section .text, "ax"
  .global _start
_start:
  b _start
  .space 0xfc
