/* Linked where the loader can copy it: low in the virt board's RAM,
   which starts at 0x40000000. The kernel info page gets a program header
   of type 16 and the kernel options page one of type 17, both inside the
   loaded data, so the loader finds them without searching. */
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
  .text : { *(.text.entry) *(.text .text.*) } :text
  .rodata : { *(.rodata .rodata.*) } :text
  . = ALIGN(4096);
  .kip : { KEEP(*(.kip)) } :data :kip
  .kopt : { KEEP(*(.kopt)) } :data :kopt
  .data : { *(.data .data.*) } :data
  .bss : { *(.bss .bss.*) *(COMMON) } :data
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
