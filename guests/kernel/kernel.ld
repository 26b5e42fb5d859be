/* The stand-in kernel at a fixed physical address, with the kernel info
   page in a program header of type 16 and the kernel options page in one
   of type 17, both inside the loaded data. */
ENTRY(_start)
PHDRS
{
  text PT_LOAD FLAGS(5);
  data PT_LOAD FLAGS(6);
  kip 16;
  kopt 17;
}
SECTIONS
{
  . = 0x40200000;
  _kernel_start = .;
  .text : { *(.text.entry) *(.text .text.*) } :text
  .rodata : { *(.rodata .rodata.*) } :text
  . = ALIGN(4096);
  .kip : { KEEP(*(.kip)) } :data :kip
  .kopt : { KEEP(*(.kopt)) } :data :kopt
  .data : { *(.data .data.*) } :data
  .bss : { *(.bss .bss.*) *(COMMON) } :data
  _kernel_end = .;
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
