/* The root task, position independent; linked inside RAM so that only the
   "reloc" attribute moves it. */
ENTRY(_start)
SECTIONS
{
  . = 0x40280000;
  .text : { *(.text .text.*) *(.rodata .rodata.*) }
  .dynamic : { *(.dynamic) }
  .dynsym : { *(.dynsym) }
  .dynstr : { *(.dynstr) }
  .hash : { *(.hash) *(.gnu.hash) }
  .rela.dyn : { *(.rela.dyn) *(.rela.*) }
  .data : { *(.data .data.*) *(.got) *(.got.plt) *(.bss .bss.*) *(COMMON) }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.interp) }
}
