/* The root pager at a fixed physical address. */
ENTRY(_start)
SECTIONS
{
  . = 0x40240000;
  .text : { *(.text .text.*) *(.rodata .rodata.*) }
  .data : { *(.data .data.*) *(.bss .bss.*) *(COMMON) }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
