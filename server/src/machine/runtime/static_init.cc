/*
 * Runs the image's static constructors in table order, skipping null slots.
 */
#include "runtime/static_init.h"

extern "C" {
typedef void (*Ctor)();
extern Ctor __init_array_start[];
extern Ctor __init_array_end[];
}

void run_static_constructors()
{
  // Equal bounds mean no constructors.
  for (Ctor *c = __init_array_start; c < __init_array_end; ++c)
    if (*c)
      (*c)();
}
