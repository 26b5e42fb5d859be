/*
 * Maps or reserves host address ranges at fixed addresses for as long as the object lives. Both
 * constructors demand the exact address and give back a mapping placed elsewhere; the destructors
 * unmap only what was really obtained.
 */
#include "ARCH-host/machine/guest_ram.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>

Guest_ram::Guest_ram(uint64_t size, uint64_t base, If_taken if_taken) : _base(base), _size(size)
{
  void *p = mmap(reinterpret_cast<void *>(base), size, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
  // Only a mapping at exactly base counts, since callers turn guest addresses into pointers
  // unchanged.
  _mapped = p == reinterpret_cast<void *>(base);
  if (!_mapped && p != MAP_FAILED)
    munmap(p, size);  // an old kernel took the address as a hint only
  if (!_mapped && if_taken == If_taken::Report)
    return;
  if (!_mapped) {
    fprintf(stderr, "guest RAM: cannot map %#llx bytes at %#llx\n",
            static_cast<unsigned long long>(size), static_cast<unsigned long long>(base));
    abort();
  }
}

Guest_ram::~Guest_ram()
{
  if (_mapped)
    munmap(reinterpret_cast<void *>(_base), _size);
}

Absent_ram::Absent_ram(uint64_t first, uint64_t last) : _first(first)
{
  // The full 64-bit range is refused too: first 0 and last ~0 would make the size below wrap to 0.
  if (last < first || last - first == ~0ull)
    return;
  _size = last - first + 1;
  void *p = mmap(reinterpret_cast<void *>(first), _size, PROT_NONE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
  _held = p == reinterpret_cast<void *>(first);
  if (!_held && p != MAP_FAILED)
    munmap(p, _size);  // an old kernel took the address as a hint only
}

Absent_ram::~Absent_ram()
{
  if (_held)
    munmap(reinterpret_cast<void *>(_first), _size);
}
