// The shared-page kernel's options page and the first KiB of its info page,
// from the kernels' header: the image ends 1 KiB into the info page, where
// the root task's segment follows. The page leaves room for four memory
// descriptors before that end (from 0x3c0), fewer than any boot needs.
#include "zo/boot_protocol.h"

enum { Strings_at = 0x300, Md_at = 0x3c0, Image_end = 0x400 };

struct Shared_kip
{
  zo_kernel_info_t info;
  char pad[Strings_at - sizeof(zo_kernel_info_t)];
  char strings[Image_end - Strings_at];
};
_Static_assert(sizeof(struct Shared_kip) == Image_end, "the image ends 1 KiB into the page");

__attribute__((section(".kip"), aligned(4096), used))
struct Shared_kip kip = {
  .info = {
    .magic = ZO_KERNEL_INFO_MAGIC,
    .version = ZO_KERNEL_INFO_VERSION,
    .strings_offset = Strings_at / 16,
    .node = 0,
    .md_offset = Md_at,
  },
  // The version string, then no feature strings.
  .strings = "shared-page kernel\0",
};

__attribute__((section(".kopt"), aligned(8), used))
zo_kernel_options_t kopt = {
  .magic = ZO_KERNEL_OPTIONS_MAGIC,
  .version = ZO_KERNEL_OPTIONS_VERSION,
  .node = 0,
};
