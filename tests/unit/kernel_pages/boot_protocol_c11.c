// The kernels' header as a C11 kernel includes it: the build compiles this
// file with -std=c11 -Wpedantic -Werror, so the header's own assertions and
// its layouts hold in strict C as well as in C++.
#include "zo/boot_protocol.h"

unsigned zo_c11_record_sizes(void)
{
  return (unsigned)(sizeof(zo_kernel_info_t) + sizeof(zo_kernel_options_t)
                    + sizeof(zoutil_zomod_info) + sizeof(zoutil_zomod_entry)
                    + sizeof(zo_memory_descriptor) + sizeof(zo_vbe_controller_info)
                    + sizeof(zo_vbe_mode_info));
}
