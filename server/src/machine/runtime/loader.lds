/* Layout of the loader image. The PE header of the start-up code sits at
   address 0; the image is relocated by itself at start. Everything the
   firmware must load ends on a 4 KiB boundary at _edata, where the image
   builder appends the boot-image area.

   The image keeps fixed bounds: its data starts at Loader_data_start and
   it ends at Loader_image_size, however much smaller its code and data
   become. The firmware places the image by its size, so every address a
   boot log shows stays where it was when the loader's code changes; a
   loader that outgrows a bound stops the link, and raising the bound is
   a change of every boot log's addresses. */
Loader_data_start = 0x27000;
Loader_image_size = 0x74000;
OUTPUT_FORMAT("elf64-littleaarch64", "elf64-littleaarch64", "elf64-littleaarch64")
OUTPUT_ARCH(aarch64)
ENTRY(_start)
SECTIONS
{
  .text 0x0 : {
    _text = .;
    *(.text.head)
    *(.text)
    *(.text.*)
    *(.gnu.linkonce.t.*)
    *(.srodata)
    *(.rodata*)
    . = ALIGN(16);
  }
  _etext = .;
  _text_size = . - _text;
  .dynamic : { *(.dynamic) }
  ASSERT(. <= Loader_data_start, "the loader's code has outgrown Loader_data_start")
  .data Loader_data_start :
  {
    _data = .;
    *(.sdata)
    *(.data)
    *(.data1)
    *(.data.*)
    *(.got.plt)
    *(.got)

    . = ALIGN(8);
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;

    /* The platform registry: one pointer per platform, in link order. */
    . = ALIGN(8);
    __start_zo_platforms = .;
    KEEP(*(zo_platforms))
    __stop_zo_platforms = .;

    /* Zero-initialised data is file-backed: the firmware does not clear
       a .bss section for us. */
    . = ALIGN(16);
    _bss = .;
    *(.sbss)
    *(.scommon)
    *(.dynbss)
    *(.bss)
    *(.bss.*)
    *(COMMON)
    . = ALIGN(16);
    _bss_end = .;
  }

  /* Thread-local data (the C library's errno): the initial image of the
     boot CPU's block. The block itself lives in .data (see tls.cc). */
  .tdata : ALIGN(16) { __tdata_start = .; *(.tdata .tdata.* .gnu.linkonce.td.*) __tdata_end = .; }
  .tbss : ALIGN(16) { *(.tbss .tbss.* .gnu.linkonce.tb.*) *(.tcommon) __tls_end = .; }
  /* tls.cc assumes the thread pointer's 16-byte control block needs no
     further padding. */
  ASSERT(MAX(ALIGNOF(.tdata), ALIGNOF(.tbss)) <= 16, "thread-local data aligned beyond 16 bytes")

  /* One table of dynamic relocations, so that the link sorts the
     relative ones first and counts them for the image's relocation. */
  .rela.dyn : { *(.rela.dyn) *(.rela.plt) *(.rela.got) *(.rela.data) *(.rela.data*) }
  ASSERT(. <= Loader_image_size, "the loader's image has outgrown Loader_image_size")
  . = Loader_image_size;
  _edata = .;
  _loader_end = .;
  _data_size = . - _data;

  . = ALIGN(4096);
  .dynsym : { *(.dynsym) }
  . = ALIGN(4096);
  .dynstr : { *(.dynstr) }
  . = ALIGN(4096);
  .note.gnu.build-id : { *(.note.gnu.build-id) }
  /DISCARD/ :
  {
    *(.rel.reloc)
    *(.eh_frame)
    *(.eh_frame_hdr)
    *(.note.GNU-stack)
    *(.fini_array*)
  }
  .comment 0 : { *(.comment) }
}
