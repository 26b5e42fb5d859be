// What a freestanding C++ build needs from its runtime. None of it is ever
// meant to run: reaching it is a bug and ends in the failure path.
#include "panic.h"

#include <stddef.h>

extern "C" {

void *__dso_handle = &__dso_handle;

void __cxa_pure_virtual()
{
  panic("pure virtual function called");
}

} // extern "C"

// Virtual destructors reference the deleting operator delete even though
// no object is ever allocated dynamically.
void operator delete(void *) noexcept { panic("operator delete called"); }
void operator delete(void *, size_t) noexcept { panic("operator delete called"); }
