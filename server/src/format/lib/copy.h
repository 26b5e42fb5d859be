// The loader's bulk copies: moving module payloads, copying ELF segments,
// clearing bss and the frame buffer, copying command lines. They run 64
// bytes per step when both ends share their alignment and a word at a time
// otherwise (bytes below 16 and backwards over an overlap); on the board the
// C library's memmove is the move here (runtime/memory_routines.cc).
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace Copy {

// Copies n bytes; the ranges must not overlap.
void copy(void *dst, void const *src, size_t n);

// Copies n bytes; the ranges may overlap.
void move(void *dst, void const *src, size_t n);

// Sets n bytes to the low byte of value.
void fill(void *dst, int value, size_t n);

inline void copy(uint64_t dst, uint64_t src, uint64_t n)
{
  copy(reinterpret_cast<void *>(dst), reinterpret_cast<void const *>(src), n);
}

inline void move(uint64_t dst, uint64_t src, uint64_t n)
{
  move(reinterpret_cast<void *>(dst), reinterpret_cast<void const *>(src), n);
}

inline void fill(uint64_t dst, int value, uint64_t n)
{
  fill(reinterpret_cast<void *>(dst), value, n);
}

} // namespace Copy
