// The board's block loops: long copies in 128-byte turns of paired 16-byte
// loads and stores, non-temporal ones (STNP) past the caches' size; fills
// past it with STNP; zero fills of eight blocks and more with DC ZVA, the
// instruction that zeroes a whole block, where DCZID_EL0 allows it. Each
// turn takes as many instructions per byte as the compiler's loops, or
// fewer.
#include "lib/copy_stream.h"

namespace {

typedef uint64_t Vec __attribute__((vector_size(16), may_alias));

} // namespace

namespace Copy_stream {

// Above the last-level caches of the cores the board models.
size_t const threshold = 1 << 20;
// The loop below takes a block in eleven instructions, the compiler's in
// twelve.
size_t const bulk_from = 1024;

namespace {

// Eight loads, then eight stores of the kind given: the first load moves
// the source on, the stores have no such form.
#define ZO_COPY_BLOCKS(STORE)                                               \
  asm volatile("1:\n\t"                                                     \
               "ldp q0, q1, [%1], #128\n\t"                                 \
               "ldp q2, q3, [%1, #-96]\n\t"                                 \
               "ldp q4, q5, [%1, #-64]\n\t"                                 \
               "ldp q6, q7, [%1, #-32]\n\t"                                 \
               STORE " q0, q1, [%0]\n\t"                                    \
               STORE " q2, q3, [%0, #32]\n\t"                               \
               STORE " q4, q5, [%0, #64]\n\t"                               \
               STORE " q6, q7, [%0, #96]\n\t"                               \
               "add %0, %0, #128\n\t"                                       \
               "cmp %0, %2\n\t"                                             \
               "b.ne 1b"                                                    \
               : "+r"(d), "+r"(s)                                           \
               : "r"(end)                                                   \
               : "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "cc", "memory")

} // namespace

void copy(uint8_t *d, uint8_t const *s, size_t n, bool stream)
{
  if (!n)
    return;
  uint8_t *const end = d + n;
  if (stream)
    ZO_COPY_BLOCKS("stnp");
  else
    ZO_COPY_BLOCKS("stp");
}

void fill(uint8_t *d, uint8_t v, size_t n)
{
  uint8_t *const end = d + n;
  if (d == end)
    return;
  uint64_t const w = 0x0101010101010101ull * v;
  Vec const x = {w, w};
  asm volatile("1:\n\t"
               "stnp %q2, %q2, [%0]\n\t"
               "stnp %q2, %q2, [%0, #32]\n\t"
               "stnp %q2, %q2, [%0, #64]\n\t"
               "stnp %q2, %q2, [%0, #96]\n\t"
               "add %0, %0, #128\n\t"
               "cmp %0, %1\n\t"
               "b.ne 1b"
               : "+r"(d)
               : "r"(end), "w"(x)
               : "cc", "memory");
}

// Eight DC ZVA a turn take a block in two instructions, the 128-byte
// store loop one in three and a half (64-byte blocks): from eight blocks
// on the head stores are paid back.
size_t const zero_from = 512;

size_t zero_blocks(uint8_t *d, size_t n)
{
  uint64_t dczid;
  asm volatile("mrs %0, dczid_el0" : "=r"(dczid));
  // Bits 3:0 give the block as log2 of its words; bit 4 forbids the use.
  size_t const block = size_t{4} << (dczid & 15);
  if ((dczid & 16) || block < 16 || 8 * block > n)
    return 0;
  uint8_t *const start = d;
  uint8_t *const end = d + n;
  Vec const z = {0, 0};
  while (reinterpret_cast<uintptr_t>(d) & (block - 1)) {
    *reinterpret_cast<Vec *>(d) = z;
    d += 16;
  }
  while (static_cast<size_t>(end - d) >= 8 * block)
    asm volatile("dc zva, %0\n\tadd %0, %0, %1\n\t"
                 "dc zva, %0\n\tadd %0, %0, %1\n\t"
                 "dc zva, %0\n\tadd %0, %0, %1\n\t"
                 "dc zva, %0\n\tadd %0, %0, %1\n\t"
                 "dc zva, %0\n\tadd %0, %0, %1\n\t"
                 "dc zva, %0\n\tadd %0, %0, %1\n\t"
                 "dc zva, %0\n\tadd %0, %0, %1\n\t"
                 "dc zva, %0\n\tadd %0, %0, %1"
                 : "+r"(d) : "r"(block) : "memory");
  return static_cast<size_t>(d - start);
}

} // namespace Copy_stream
