/* Right behind the kernel's last byte (kernel.ld): 0x40201400. */
ENTRY(_start)
PHDRS
{
  image PT_LOAD FLAGS(5);
}
SECTIONS
{
  . = 0x40201400;
  .text : { *(.text) } :image
  /DISCARD/ : { *(.data) *(.bss) *(.comment) *(.note*) *(.eh_frame*) }
}
