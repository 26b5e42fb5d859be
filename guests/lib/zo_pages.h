// Offsets of the records the loader hands over: kernel info page, kernel
// options page, module-information record and entries, VBE blocks.
#pragma once

enum {
  KIP_MAGIC = 0x4be66f5a,
  KIP_VERSION = 8, KIP_STRINGS = 16, KIP_NODE = 25, KIP_ZELTOR_IP = 72,
  KIP_ROOTTASK_IP = 136, KIP_MD_OFFSET = 172, KIP_MBI = 448, KIP_PLATFORM = 480,
  KIP_MIDR = 0x1f8, KIP_MPIDR = 0x200,

  KOPT_MAGIC = 0x5a6f4b43, KOPT_VERSION = 4,
  KOPT_FLAGS = 8, KOPT_UART = 16, KOPT_SPIN = 44, KOPT_NODE = 188, KOPT_SIZE = 192,

  MBI_FLAGS = 0, MBI_MODS = 0x10, MBI_COUNT = 0x18, MBI_VBE_CTRL = 0x20,
  MBI_VBE_MODE = 0x28, MBI_VIDEO_VALID = 0x800,
  MOD_FLAGS = 0, MOD_START = 8, MOD_END = 16, MOD_CMDLINE = 24, MOD_SIZE = 32,

  VBE_TOTAL_MEM = 0x12,
  MODE_PITCH = 0x10, MODE_XRES = 0x12, MODE_YRES = 0x14, MODE_BPP = 0x19,
  MODE_RED_SIZE = 0x1f, MODE_RED_POS = 0x20, MODE_GREEN_SIZE = 0x21,
  MODE_GREEN_POS = 0x22, MODE_BLUE_SIZE = 0x23, MODE_BLUE_POS = 0x24,
  MODE_BASE = 0x28,
};

// What the stand-in kernel passes to the root pager and the root task.
enum { ZELTOR_HELLO = 0x2e17, ROOTTASK_HELLO = 0x7007 };
