/*
 * The records the Zo Bootstrapper hands to a kernel, Zeltor and the root
 * task: the kernel info page and the kernel options page inside the
 * kernel's own image, the memory descriptors, the module-information
 * record and its entries, and the VBE-layout video block. docs/boot-protocol.md
 * says who writes what and when.
 *
 * Every multi-byte field is little-endian. Sizes and offsets are fixed and
 * checked below at compile time. The kernel options page and the UART
 * record inside it are packed: their 32- and 64-bit fields need not be
 * naturally aligned. Freestanding C11 or C++11; in C++ the names live in
 * the namespace zo_boot.
 */
#ifndef ZO_BOOT_PROTOCOL_H
#define ZO_BOOT_PROTOCOL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define ZO_BOOT_STATIC_ASSERT(c, what) static_assert(c, what)
namespace zo_boot {
#else
#define ZO_BOOT_STATIC_ASSERT(c, what) _Static_assert(c, what)
#endif

/* ---- Where the pages lie in the kernel's ELF image ---- */

/* Program-header types of the segments that hold the kernel info pages
 * (one at the start of every 4096-byte step, one per node) and the kernel
 * options pages (192-byte records back to back, one per node). */
#define ZO_PT_KERNEL_INFO 0x10u
#define ZO_PT_KERNEL_OPTIONS 0x11u
#define ZO_KERNEL_INFO_STEP 4096u

/* ---- Kernel info page ---- */

#define ZO_KERNEL_INFO_MAGIC 0x4be66f5au
/* version with byte 2 masked out: the loader boots no other kernel. */
#define ZO_KERNEL_INFO_VERSION_MASK 0xff00ffffu
#define ZO_KERNEL_INFO_VERSION 0x87004444u
/* The part of the page the loader knows; md_offset points past it. */
#define ZO_KERNEL_INFO_SIZE 760u

/* Slots of cpu_id[], each the full 64-bit register value of the boot CPU.
 * Slots 5, 19, 20, 21 and 29 are not written. */
enum zo_cpu_id_slot {
  ZO_CPU_MIDR = 0, ZO_CPU_MPIDR = 1, ZO_CPU_REVIDR = 2,
  ZO_CPU_ID_PFR0 = 3, ZO_CPU_ID_PFR1 = 4,
  ZO_CPU_ID_DFR0 = 6, ZO_CPU_ID_AFR0 = 7,
  ZO_CPU_ID_MMFR0 = 8, ZO_CPU_ID_MMFR1 = 9, ZO_CPU_ID_MMFR2 = 10, ZO_CPU_ID_MMFR3 = 11,
  ZO_CPU_ID_ISAR0 = 12, ZO_CPU_ID_ISAR1 = 13, ZO_CPU_ID_ISAR2 = 14, ZO_CPU_ID_ISAR3 = 15,
  ZO_CPU_ID_ISAR4 = 16, ZO_CPU_ID_ISAR5 = 17, ZO_CPU_ID_ISAR6 = 18,
  ZO_CPU_ID_AA64DFR0 = 22, ZO_CPU_ID_AA64DFR1 = 23,
  ZO_CPU_ID_AA64ISAR0 = 24, ZO_CPU_ID_AA64ISAR1 = 25, ZO_CPU_ID_AA64ISAR2 = 26,
  ZO_CPU_ID_AA64MMFR0 = 27, ZO_CPU_ID_AA64MMFR1 = 28,
  ZO_CPU_ID_AA64PFR0 = 30, ZO_CPU_ID_AA64PFR1 = 31,
  ZO_CPU_ID_SLOTS = 32
};

/* The kernel info page as far as the loader reads or writes it. The
 * reserved bytes are the kernel's: the loader leaves them alone. The page
 * starts on a 4096-byte boundary. */
typedef struct zo_kernel_info_t {
  uint32_t magic;             /* kernel: ZO_KERNEL_INFO_MAGIC */
  uint8_t  reserved0[4];
  uint32_t version;           /* kernel: ZO_KERNEL_INFO_VERSION, byte 2 free */
  uint8_t  reserved1[4];
  uint8_t  strings_offset;    /* kernel: string area at page + 16 * this */
  uint8_t  reserved2[8];
  uint8_t  node;              /* kernel: the node this page is for */
  uint8_t  reserved3[46];
  uint64_t zeltor_ip;         /* loader: Zeltor's entry, 0 if none */
  uint8_t  reserved4[56];
  uint64_t roottask_ip;       /* loader: the root task's entry, 0 if none */
  uint8_t  reserved5[28];
  uint32_t md_offset;         /* kernel: memory descriptors at page + this, >= 760 */
  uint8_t  reserved6[272];
  uint64_t mbi_addr;          /* loader: the zoutil_zomod_info record */
  uint8_t  reserved7[24];
  char     platform_name[16]; /* loader: "arm_virt", NUL-padded, byte 15 always 0 */
  uint8_t  reserved8[8];
  uint64_t cpu_id[ZO_CPU_ID_SLOTS]; /* loader: enum zo_cpu_id_slot */
} zo_kernel_info_t;

ZO_BOOT_STATIC_ASSERT(sizeof(zo_kernel_info_t) == ZO_KERNEL_INFO_SIZE, "kernel info page size");
ZO_BOOT_STATIC_ASSERT(offsetof(zo_kernel_info_t, version) == 8, "version");
ZO_BOOT_STATIC_ASSERT(offsetof(zo_kernel_info_t, strings_offset) == 16, "strings_offset");
ZO_BOOT_STATIC_ASSERT(offsetof(zo_kernel_info_t, node) == 25, "node");
ZO_BOOT_STATIC_ASSERT(offsetof(zo_kernel_info_t, zeltor_ip) == 72, "zeltor_ip");
ZO_BOOT_STATIC_ASSERT(offsetof(zo_kernel_info_t, roottask_ip) == 136, "roottask_ip");
ZO_BOOT_STATIC_ASSERT(offsetof(zo_kernel_info_t, md_offset) == 172, "md_offset");
ZO_BOOT_STATIC_ASSERT(offsetof(zo_kernel_info_t, mbi_addr) == 448, "mbi_addr");
ZO_BOOT_STATIC_ASSERT(offsetof(zo_kernel_info_t, platform_name) == 480, "platform_name");
ZO_BOOT_STATIC_ASSERT(offsetof(zo_kernel_info_t, cpu_id) == 0x1f8, "cpu_id");
ZO_BOOT_STATIC_ASSERT(offsetof(zo_kernel_info_t, cpu_id[ZO_CPU_ID_AA64PFR1]) == 0x2f0,
                      "last CPU identification slot");

/* Feature strings the loader looks for among the strings after the first
 * (the version string) in the string area, which an empty string ends. */
#define ZO_FEATURE_EL2 "arm:hyp"          /* the kernel runs at EL2 */
#define ZO_FEATURE_SMMU_V3 "arm,smmu-v3"  /* the machine must have an SMMU-v3 */
/* A feature string "utest_opts=....": the loader writes the value of the
 * kernel's "-utest_opts=" option over the dots, never past them. */
#define ZO_FEATURE_UTEST_OPTS "utest_opts="

/* ---- Memory descriptors ---- */

/* 16 bytes each, an array at page + md_offset: the RAM first, then every
 * used range the kernel must know of. The loader writes no count and no
 * end marker: a kernel ships the array zeroed and stops at the first
 * descriptor whose two words are 0. */
typedef struct zo_memory_descriptor {
  uint64_t first;  /* bits 0-3 type, 4-7 sub-type, 8 flag, 10-63 first address */
  uint64_t last;   /* last address, inclusive; bits 0-9 always set */
} zo_memory_descriptor;

ZO_BOOT_STATIC_ASSERT(sizeof(zo_memory_descriptor) == 16, "memory descriptor size");

/* A descriptor covers whole blocks of ZO_MD_BLOCK bytes: the low bits of
 * first, which an address leaves free, carry the type, sub-type and flag. */
#define ZO_MD_BLOCK 0x400u
#define ZO_MD_SUB_TYPE_SHIFT 4
#define ZO_MD_FLAG_SHIFT 8

#define ZO_MD_TYPE(d) ((unsigned)((d).first & 0xfu))
#define ZO_MD_SUB_TYPE(d) ((unsigned)(((d).first >> ZO_MD_SUB_TYPE_SHIFT) & 0xfu))
#define ZO_MD_FLAG(d) ((unsigned)(((d).first >> ZO_MD_FLAG_SHIFT) & 1u))
#define ZO_MD_START(d) ((d).first & ~(uint64_t)(ZO_MD_BLOCK - 1))
#define ZO_MD_LAST(d) ((d).last)

enum zo_md_type {
  ZO_MD_RAM = 0x1,      /* whole KiB blocks of RAM */
  ZO_MD_KERNEL = 0x2,   /* the kernel's segments */
  ZO_MD_ZELTOR = 0x3,   /* Zeltor's segments (flag set) */
  ZO_MD_INFO = 0xd,
  ZO_MD_ROOT = 0xe,     /* handed to the root task; sub-type below */
  ZO_MD_ARCH = 0xf      /* the platform's: reserved memory, frame buffer */
};

/* Sub-types of ZO_MD_ROOT ranges. */
enum zo_md_root_sub_type {
  ZO_MD_ROOT_DEVICE_TREE = 0, /* the device tree (also a module, ".fdt") */
  ZO_MD_ROOT_VIDEO = 6,       /* the VBE-layout video block */
  ZO_MD_ROOT_MODULES = 7      /* the module record, the modules, the root task */
};

/* ---- Kernel options page ---- */

#define ZO_KERNEL_OPTIONS_MAGIC 0x5a6f4b43u
#define ZO_KERNEL_OPTIONS_VERSION 4u

/* The serial line the loader used, for the kernel to go on with. */
typedef struct __attribute__((packed)) zo_kernel_uart_config {
  uint8_t  reserved[8];     /* 0 */
  uint32_t clock;           /* reference clock in Hz */
  uint32_t baud;
  uint16_t irq;
  uint8_t  byte18;          /* 0 on arm_virt */
  uint8_t  byte19;          /* 2 on arm_virt */
  uint64_t base_address;    /* physical base of the UART's registers */
} zo_kernel_uart_config;

ZO_BOOT_STATIC_ASSERT(sizeof(zo_kernel_uart_config) == 28, "UART record size");
ZO_BOOT_STATIC_ASSERT(offsetof(zo_kernel_uart_config, clock) == 8, "clock");
ZO_BOOT_STATIC_ASSERT(offsetof(zo_kernel_uart_config, irq) == 16, "irq");
ZO_BOOT_STATIC_ASSERT(offsetof(zo_kernel_uart_config, base_address) == 20, "base_address");

/* One record per node. The kernel fills magic, version and node; the
 * loader only sets bits and fields, it never clears what the image holds. */
typedef struct __attribute__((packed)) zo_kernel_options_t {
  uint32_t magic;           /* kernel: ZO_KERNEL_OPTIONS_MAGIC */
  uint32_t version;         /* kernel: ZO_KERNEL_OPTIONS_VERSION */
  uint32_t flags;           /* loader ORs in ZO_KOPT_* */
  uint32_t kmemsize;        /* " -kmemsize" */
  zo_kernel_uart_config uart;
  uint64_t cpu_spin_addr;   /* release address for secondary CPUs, 0: none (PSCI) */
  char     kmon_cmd[128];   /* " -kmon_cmd", NUL-terminated, no spaces */
  uint32_t tbuf_entries;    /* " -tbuf_entries" */
  uint32_t out_buf;         /* " -out_buf" */
  uint32_t node;            /* kernel: the node this record is for */
} zo_kernel_options_t;

ZO_BOOT_STATIC_ASSERT(sizeof(zo_kernel_options_t) == 192, "kernel options page size");
ZO_BOOT_STATIC_ASSERT(offsetof(zo_kernel_options_t, flags) == 8, "flags");
ZO_BOOT_STATIC_ASSERT(offsetof(zo_kernel_options_t, kmemsize) == 12, "kmemsize");
ZO_BOOT_STATIC_ASSERT(offsetof(zo_kernel_options_t, uart) == 16, "uart");
ZO_BOOT_STATIC_ASSERT(offsetof(zo_kernel_options_t, cpu_spin_addr) == 44, "cpu_spin_addr");
ZO_BOOT_STATIC_ASSERT(offsetof(zo_kernel_options_t, kmon_cmd) == 52, "kmon_cmd");
ZO_BOOT_STATIC_ASSERT(offsetof(zo_kernel_options_t, tbuf_entries) == 180, "tbuf_entries");
ZO_BOOT_STATIC_ASSERT(offsetof(zo_kernel_options_t, out_buf) == 184, "out_buf");
ZO_BOOT_STATIC_ASSERT(offsetof(zo_kernel_options_t, node) == 188, "node");

/* flags: from the kernel's command line (the option text with its leading
 * space), from the loader's own "-noserial", and from the board. */
#define ZO_KOPT_WAIT             0x1u
#define ZO_KOPT_SERIAL_ESC       0x2u
#define ZO_KOPT_NOSERIAL         0x4u      /* also the loader's "-noserial" */
#define ZO_KOPT_NOSCREEN         0x8u
#define ZO_KOPT_ESC              0x10u
#define ZO_KOPT_NOKMON           0x20u
#define ZO_KOPT_NOHLT            0x80u
#define ZO_KOPT_APIC             0x100u
#define ZO_KOPT_LOADCNT          0x200u
#define ZO_KOPT_WATCHDOG         0x400u
#define ZO_KOPT_IRQ0             0x2000u
#define ZO_KOPT_NOSFN            0x8000u
#define ZO_KOPT_KMON_NEVER_STOP  0x10000u
#define ZO_KOPT_KMEMSIZE         0x20000u  /* kmemsize is valid */
#define ZO_KOPT_TBUF_ENTRIES     0x40000u  /* tbuf_entries is valid */
#define ZO_KOPT_OUT_BUF          0x80000u  /* out_buf is valid */
#define ZO_KOPT_UART             0x700000u /* the board: uart is valid */
#define ZO_KOPT_KMON_CMD         0x800000u /* kmon_cmd is valid */

/* ---- Module-information record ---- */

/* Kinds in zoutil_zomod_entry.flags. Internal modules of the loader (the
 * device tree, command line ".fdt") have 0, like plain modules. */
enum zo_module_kind {
  ZO_MODULE_PLAIN = 0,
  ZO_MODULE_KERNEL = 1,
  ZO_MODULE_ZELTOR = 2,
  ZO_MODULE_ROOTTASK = 3
};

/* The device tree's entry carries this command line. */
#define ZO_MODULE_DEVICE_TREE_CMDLINE ".fdt"

typedef struct zoutil_zomod_entry {
  uint64_t flags;    /* enum zo_module_kind */
  uint64_t start;    /* first byte, page-aligned for boot modules */
  uint64_t end;      /* one past the last byte */
  uint64_t cmdline;  /* address of the NUL-terminated command line */
} zoutil_zomod_entry;

ZO_BOOT_STATIC_ASSERT(sizeof(zoutil_zomod_entry) == 32, "module entry size");
ZO_BOOT_STATIC_ASSERT(offsetof(zoutil_zomod_entry, start) == 0x08, "start");
ZO_BOOT_STATIC_ASSERT(offsetof(zoutil_zomod_entry, end) == 0x10, "end");
ZO_BOOT_STATIC_ASSERT(offsetof(zoutil_zomod_entry, cmdline) == 0x18, "cmdline");

#define ZO_MOD_INFO_VIDEO 0x800u  /* flags: vbe_ctrl_info and vbe_mode_info are valid */
#define ZO_MOD_INFO_MAX_ENTRIES 128u

/* Entries in this order: the kernel, Zeltor and the root task; the other
 * modules in image order; the loader's internal modules (the device tree). */
typedef struct zoutil_zomod_info {
  uint64_t flags;          /* ZO_MOD_INFO_VIDEO */
  uint64_t reserved0;
  uint64_t mods;           /* address of the first zoutil_zomod_entry */
  uint32_t mods_count;
  uint32_t reserved1;
  uint64_t vbe_ctrl_info;  /* address of a zo_vbe_controller_info */
  uint64_t vbe_mode_info;  /* address of a zo_vbe_mode_info */
} zoutil_zomod_info;

ZO_BOOT_STATIC_ASSERT(sizeof(zoutil_zomod_info) == 48, "module record size");
ZO_BOOT_STATIC_ASSERT(offsetof(zoutil_zomod_info, mods) == 0x10, "mods");
ZO_BOOT_STATIC_ASSERT(offsetof(zoutil_zomod_info, mods_count) == 0x18, "mods_count");
ZO_BOOT_STATIC_ASSERT(offsetof(zoutil_zomod_info, vbe_ctrl_info) == 0x20, "vbe_ctrl_info");
ZO_BOOT_STATIC_ASSERT(offsetof(zoutil_zomod_info, vbe_mode_info) == 0x28, "vbe_mode_info");

/* ---- Frame buffer: the VBE-layout video block ---- */

/* Controller and mode information in the layout of the VESA BIOS
 * Extensions, packed, one 0x300-byte block (controller, then mode). The
 * loader clears the block and writes the fields commented here; the frame
 * buffer is XRGB8888, lines back to back. */
typedef struct __attribute__((packed)) zo_vbe_controller_info {
  uint8_t  signature[4];
  uint16_t version;
  uint32_t oem_string;
  uint32_t capabilities;
  uint32_t video_modes;
  uint16_t total_memory;     /* frame-buffer memory in 64 KiB units */
  uint8_t  rest[0x200 - 0x14];
} zo_vbe_controller_info;

typedef struct __attribute__((packed)) zo_vbe_mode_info {
  uint16_t attributes;
  uint8_t  window_a, window_b;
  uint16_t granularity, window_size, segment_a, segment_b;
  uint32_t window_function;
  uint16_t bytes_per_line;   /* width * 4 */
  uint16_t x_resolution;
  uint16_t y_resolution;
  uint8_t  x_char_size, y_char_size, planes;
  uint8_t  bits_per_pixel;   /* 32 */
  uint8_t  banks, memory_model, bank_size, image_pages, reserved0;
  uint8_t  red_mask_size;    /* 8 */
  uint8_t  red_position;     /* 16 */
  uint8_t  green_mask_size;  /* 8 */
  uint8_t  green_position;   /* 8 */
  uint8_t  blue_mask_size;   /* 8 */
  uint8_t  blue_position;    /* 0 */
  uint8_t  reserved_mask_size, reserved_position, direct_color_info;
  uint64_t phys_base;        /* the frame buffer, 2 MiB aligned */
  uint8_t  rest[0x100 - 0x30];
} zo_vbe_mode_info;

ZO_BOOT_STATIC_ASSERT(sizeof(zo_vbe_controller_info) == 0x200, "VBE controller block size");
ZO_BOOT_STATIC_ASSERT(offsetof(zo_vbe_controller_info, total_memory) == 0x12, "total_memory");
ZO_BOOT_STATIC_ASSERT(sizeof(zo_vbe_mode_info) == 0x100, "VBE mode block size");
ZO_BOOT_STATIC_ASSERT(offsetof(zo_vbe_mode_info, bytes_per_line) == 0x10, "bytes_per_line");
ZO_BOOT_STATIC_ASSERT(offsetof(zo_vbe_mode_info, x_resolution) == 0x12, "x_resolution");
ZO_BOOT_STATIC_ASSERT(offsetof(zo_vbe_mode_info, y_resolution) == 0x14, "y_resolution");
ZO_BOOT_STATIC_ASSERT(offsetof(zo_vbe_mode_info, bits_per_pixel) == 0x19, "bits_per_pixel");
ZO_BOOT_STATIC_ASSERT(offsetof(zo_vbe_mode_info, red_mask_size) == 0x1f, "red_mask_size");
ZO_BOOT_STATIC_ASSERT(offsetof(zo_vbe_mode_info, blue_position) == 0x24, "blue_position");
ZO_BOOT_STATIC_ASSERT(offsetof(zo_vbe_mode_info, phys_base) == 0x28, "phys_base");

#ifdef __cplusplus
} /* namespace zo_boot */
#endif
#undef ZO_BOOT_STATIC_ASSERT

#endif /* ZO_BOOT_PROTOCOL_H */
