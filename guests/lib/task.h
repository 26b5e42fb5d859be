// How the stand-in kernel calls the sample root pager and root task: with
// its kernel info page and its character sink; each returns its hello
// value (the root task adds the number of modules it saw).
#pragma once

#include "print.h"
#include "zo/boot_protocol.h"

typedef unsigned (*Task_entry)(zo_kernel_info_t const *kip, Putc_fn out);

enum { ZELTOR_HELLO = 0x2e17, ROOTTASK_HELLO = 0x7007 };
