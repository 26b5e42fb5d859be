// Stores that go around the caches, for copies and fills larger than the
// caches hold: written data that is not read again soon would only push
// out what is. Each architecture provides them (ARCH-*/copy_stream.cc),
// with the instructions its C library uses for the same sizes.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace Copy_stream {

// From this many bytes on, a copy or fill streams.
extern size_t const threshold;

// From this many bytes on (at most threshold), the architecture's own loop
// copies the whole 128-byte blocks, streaming or not.
extern size_t const bulk_from;

// Copies n bytes, a multiple of 128, to a 16-byte aligned d, each block
// loaded whole before it is stored, so a destination below an overlapping
// source is safe; with stream, around the caches, for ranges that do not
// overlap.
void copy(uint8_t *d, uint8_t const *s, size_t n, bool stream);

// Sets n bytes, a multiple of 128, at a 16-byte aligned d to v.
void fill(uint8_t *d, uint8_t v, size_t n);

// From this many bytes on, a zero fill starts with zero_blocks.
extern size_t const zero_from;

// Zeroes the first bytes of the n at a 16-byte aligned d with the
// architecture's instruction that zeroes a whole block, eight blocks a
// turn, after 16-byte stores up to the first block boundary; returns how
// many it zeroed, a multiple of 16 (0 where there is no such instruction
// or n holds fewer than eight blocks). The caller stores the rest.
size_t zero_blocks(uint8_t *d, size_t n);

} // namespace Copy_stream
