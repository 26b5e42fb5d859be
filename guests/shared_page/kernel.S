// A kernel whose loaded image ends 1 KiB into its info page: a root task
// (roottask.S) has its segment right behind it, in the same page. Its pages
// are pages.c's; the loader must stop rather than write its descriptors
// over the root task. It never runs: the entry is a loop.
  .section .text, "ax"
  .global _start
_start:
  b _start
