// Bulk copies in 64-byte steps, or, past the caches' size, in the
// architecture's streaming stores (lib/copy_stream.h). Each step loads its whole block before it
// stores any of it, and the short head and tail pieces are naturally
// aligned single accesses, so the same code serves the overlap-safe move in
// either direction. Nothing here calls the C library: on the board the
// move is the C library's memmove.
#include "lib/copy.h"
#include "lib/copy_stream.h"

#include <utility>

namespace {

// Types that may alias anything, so the wide accesses stay well-defined.
typedef uint8_t U8 __attribute__((may_alias));
typedef uint16_t U16 __attribute__((may_alias));
typedef uint32_t U32 __attribute__((may_alias));
typedef uint64_t U64 __attribute__((may_alias));
typedef uint64_t Vec __attribute__((vector_size(16), may_alias));

constexpr size_t Block = 64;
// Two blocks per loop turn halve the loop's own instructions.
constexpr size_t Turn = 2 * Block;

uintptr_t addr(void const *p) { return reinterpret_cast<uintptr_t>(p); }

template <typename T>
inline void unit(uint8_t *d, uint8_t const *s)
{
  *reinterpret_cast<T *>(d) = *reinterpret_cast<T const *>(s);
}

// All loads of a piece before any of its stores, spelt out unrolled.
template <typename W, size_t... I>
inline void wide(uint8_t *d, uint8_t const *s, std::index_sequence<I...>)
{
  W const v[] = {reinterpret_cast<W const *>(s)[I]...};
  ((reinterpret_cast<W *>(d)[I] = v[I]), ...);
}

// K bytes at aligned addresses, in units of W where K allows.
template <size_t K, typename W>
inline void piece(uint8_t *d, uint8_t const *s)
{
  if constexpr (K >= sizeof(W)) {
    wide<W>(d, s, std::make_index_sequence<K / sizeof(W)>{});
  } else if constexpr (K == 8) {
    unit<U64>(d, s);
  } else if constexpr (K == 4) {
    unit<U32>(d, s);
  } else if constexpr (K == 2) {
    unit<U16>(d, s);
  } else {
    unit<U8>(d, s);
  }
}

// Lowest to highest address; d and s agree modulo sizeof(W). Long runs go
// to the architecture's block loop; with Stream, for ranges that do not
// overlap, a run past the caches' size goes around them.
template <typename W, bool Stream = false>
void forward(uint8_t *d, uint8_t const *s, size_t n)
{
  size_t const head = (0 - addr(d)) & (sizeof(W) - 1);
  n -= head;
  if (head & 1) { piece<1, W>(d, s); d += 1; s += 1; }
  if (head & 2) { piece<2, W>(d, s); d += 2; s += 2; }
  if (head & 4) { piece<4, W>(d, s); d += 4; s += 4; }
  if (head & 8) { piece<8, W>(d, s); d += 8; s += 8; }
  if constexpr (sizeof(W) == 16) {
    if (n >= Copy_stream::bulk_from) {
      size_t const run = n & ~(Turn - 1);
      Copy_stream::copy(d, s, run, Stream && n >= Copy_stream::threshold);
      d += run;
      s += run;
      n -= run;
    }
  }
  for (; n >= Turn; n -= Turn, d += Turn, s += Turn)
    piece<Turn, W>(d, s);
  if (n & Block) { piece<Block, W>(d, s); d += Block; s += Block; }
  if (n & 32) { piece<32, W>(d, s); d += 32; s += 32; }
  if (n & 16) { piece<16, W>(d, s); d += 16; s += 16; }
  if (n & 8) { piece<8, W>(d, s); d += 8; s += 8; }
  if (n & 4) { piece<4, W>(d, s); d += 4; s += 4; }
  if (n & 2) { piece<2, W>(d, s); d += 2; s += 2; }
  if (n & 1) piece<1, W>(d, s);
}

// Highest to lowest address, for a destination above an overlapping source.
template <typename W>
void backward(uint8_t *d, uint8_t const *s, size_t n)
{
  d += n;
  s += n;
  size_t const head = addr(d) & (sizeof(W) - 1);
  n -= head;
  if (head & 1) { d -= 1; s -= 1; piece<1, W>(d, s); }
  if (head & 2) { d -= 2; s -= 2; piece<2, W>(d, s); }
  if (head & 4) { d -= 4; s -= 4; piece<4, W>(d, s); }
  if (head & 8) { d -= 8; s -= 8; piece<8, W>(d, s); }
  for (; n >= Turn; n -= Turn) {
    d -= Turn;
    s -= Turn;
    piece<Turn, W>(d, s);
  }
  if (n & Block) { d -= Block; s -= Block; piece<Block, W>(d, s); }
  if (n & 32) { d -= 32; s -= 32; piece<32, W>(d, s); }
  if (n & 16) { d -= 16; s -= 16; piece<16, W>(d, s); }
  if (n & 8) { d -= 8; s -= 8; piece<8, W>(d, s); }
  if (n & 4) { d -= 4; s -= 4; piece<4, W>(d, s); }
  if (n & 2) { d -= 2; s -= 2; piece<2, W>(d, s); }
  if (n & 1) { d -= 1; s -= 1; piece<1, W>(d, s); }
}

// Below this the head and tail pieces would not fit: bytes are cheaper.
constexpr size_t Few = 16;

// Which unit the two ends allow: 0 when only bytes would do.
unsigned shared_alignment(void const *d, void const *s, size_t n)
{
  if (n < Few)
    return 0;
  uintptr_t const x = addr(d) ^ addr(s);
  if (!(x & 15))
    return 16;
  if (!(x & 7))
    return 8;
  return 0;
}

// One byte per step for short or mutually misaligned ranges. The empty asm
// keeps the compiler from turning the loops back into library calls, one
// of which (memmove) is this code on the board.
void bytes_up(uint8_t *d, uint8_t const *s, size_t n)
{
  for (size_t i = 0; i < n; ++i) {
    d[i] = s[i];
    asm("" ::: "memory");
  }
}

void bytes_down(uint8_t *d, uint8_t const *s, size_t n)
{
  while (n--) {
    d[n] = s[n];
    asm("" ::: "memory");
  }
}

// Fewer than Few bytes of ranges apart (a command line and its NUL): the
// first and the last unit of the widest size that fits, overlapping in the
// middle, both loaded before either is stored; the architecture reads and
// writes an unaligned unit as one.
template <typename T>
inline void ends(uint8_t *d, uint8_t const *s, size_t n)
{
  T a, b;
  __builtin_memcpy(&a, s, sizeof(T));
  __builtin_memcpy(&b, s + n - sizeof(T), sizeof(T));
  __builtin_memcpy(d, &a, sizeof(T));
  __builtin_memcpy(d + n - sizeof(T), &b, sizeof(T));
}

void few_apart(uint8_t *d, uint8_t const *s, size_t n)
{
  if (n >= 8)
    ends<uint64_t>(d, s, n);
  else if (n >= 4)
    ends<uint32_t>(d, s, n);
  else if (n >= 2)
    ends<uint16_t>(d, s, n);
  else if (n)
    *d = *s;
}

// Ends that disagree in their alignment (a command line copied to an
// aligned slot): bytes up to an aligned destination, then whole words
// loaded from wherever the source is (the architecture reads an unaligned
// word as one), two a turn, then bytes again. Safe for a destination below
// an overlapping source: each word is loaded before the store that could
// reach it.
void words_up(uint8_t *d, uint8_t const *s, size_t n)
{
  size_t const align = (0 - addr(d)) & 7;
  size_t const head = align < n ? align : n;
  bytes_up(d, s, head);
  d += head;
  s += head;
  n -= head;
  for (; n >= 16; n -= 16, d += 16, s += 16) {
    uint64_t a, b;
    __builtin_memcpy(&a, s, 8);
    __builtin_memcpy(&b, s + 8, 8);
    *reinterpret_cast<U64 *>(d) = a;
    *reinterpret_cast<U64 *>(d + 8) = b;
  }
  if (n >= 8) {
    uint64_t a;
    __builtin_memcpy(&a, s, 8);
    *reinterpret_cast<U64 *>(d) = a;
    d += 8;
    s += 8;
    n -= 8;
  }
  bytes_up(d, s, n);
}

void bytes_set(uint8_t *d, uint8_t v, size_t n)
{
  for (size_t i = 0; i < n; ++i) {
    d[i] = v;
    asm("" ::: "memory");
  }
}

template <typename T>
inline void store(uint8_t *d, T v)
{
  *reinterpret_cast<T *>(d) = v;
}

template <typename T, size_t... I>
inline void store_n(uint8_t *d, T v, std::index_sequence<I...>)
{
  ((reinterpret_cast<T *>(d)[I] = v), ...);
}

} // namespace

namespace Copy {

void copy(void *dst, void const *src, size_t n)
{
  auto *d = static_cast<uint8_t *>(dst);
  auto const *s = static_cast<uint8_t const *>(src);
  switch (shared_alignment(d, s, n)) {
  case 16: forward<Vec, true>(d, s, n); break;
  case 8: forward<U64>(d, s, n); break;
  default: n < Few ? few_apart(d, s, n) : words_up(d, s, n); break;
  }
}

void move(void *dst, void const *src, size_t n)
{
  auto *d = static_cast<uint8_t *>(dst);
  auto const *s = static_cast<uint8_t const *>(src);
  if (d == s || n == 0)
    return;
  // A destination below the source, or past its end, is safe to fill from
  // the bottom; otherwise the top has to go first.
  bool const up = d > s && addr(d) - addr(s) < n;
  bool const apart = up ? false : (d > s || addr(s) - addr(d) >= n);
  switch (shared_alignment(d, s, n)) {
  case 16:
    if (up)
      backward<Vec>(d, s, n);
    else if (apart)
      forward<Vec, true>(d, s, n);
    else
      forward<Vec>(d, s, n);
    break;
  case 8: up ? backward<U64>(d, s, n) : forward<U64>(d, s, n); break;
  default: up ? bytes_down(d, s, n) : words_up(d, s, n); break;
  }
}

void fill(void *dst, int value, size_t n)
{
  auto *d = static_cast<uint8_t *>(dst);
  if (n < Few) {
    bytes_set(d, static_cast<uint8_t>(value), n);
    return;
  }
  uint64_t const w = 0x0101010101010101ull * static_cast<uint8_t>(value);
  Vec const v = {w, w};
  size_t const head = (0 - addr(d)) & 15;
  n -= head;
  if (head & 1) { store<U8>(d, static_cast<uint8_t>(w)); d += 1; }
  if (head & 2) { store<U16>(d, static_cast<uint16_t>(w)); d += 2; }
  if (head & 4) { store<U32>(d, static_cast<uint32_t>(w)); d += 4; }
  if (head & 8) { store<U64>(d, w); d += 8; }
  if (w == 0 && n >= Copy_stream::zero_from) {
    size_t const done = Copy_stream::zero_blocks(d, n);
    d += done;
    n -= done;
  }
  if (n >= Copy_stream::threshold) {
    size_t const run = n & ~(Turn - 1);
    Copy_stream::fill(d, static_cast<uint8_t>(w), run);
    d += run;
    n -= run;
  }
  for (; n >= Turn; n -= Turn, d += Turn)
    store_n<Vec>(d, v, std::make_index_sequence<Turn / 16>{});
  if (n & Block) {
    store_n<Vec>(d, v, std::make_index_sequence<Block / 16>{});
    d += Block;
  }
  if (n & 32) { store<Vec>(d, v); store<Vec>(d + 16, v); d += 32; }
  if (n & 16) { store<Vec>(d, v); d += 16; }
  if (n & 8) { store<U64>(d, w); d += 8; }
  if (n & 4) { store<U32>(d, static_cast<uint32_t>(w)); d += 4; }
  if (n & 2) { store<U16>(d, static_cast<uint16_t>(w)); d += 2; }
  if (n & 1) store<U8>(d, static_cast<uint8_t>(w));
}

} // namespace Copy
