/* One loaded segment from 0x40200000 to 0x402013ff: code, the options
   page and the first KiB of the info page at 0x40201000. */
ENTRY(_start)
PHDRS
{
  image PT_LOAD FLAGS(5);
  kip 16;
  kopt 17;
}
SECTIONS
{
  . = 0x40200000;
  .text : { *(.text) } :image
  .kopt : { KEEP(*(.kopt)) } :image :kopt
  . = ALIGN(4096);
  .kip : { KEEP(*(.kip)) } :image :kip
  /DISCARD/ : { *(.data) *(.bss) *(.comment) *(.note*) *(.eh_frame*) }
}
