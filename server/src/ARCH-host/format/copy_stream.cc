// Streaming stores on the host: SSE2's non-temporal 16-byte stores, then a
// store fence, as the C library does for copies past its cache threshold.
// A host without SSE2 gets plain stores.
#include "lib/copy_stream.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Copy_stream {

// Above what one core's share of a large shared cache holds.
size_t const threshold = 4 << 20;
// Below it the generic loop is as good as a plain one here.
size_t const bulk_from = threshold;

void copy(uint8_t *d, uint8_t const *s, size_t n, bool stream)
{
#if defined(__SSE2__)
  if (!stream) {
    for (size_t i = 0; i < n; i += 16)
      _mm_store_si128(reinterpret_cast<__m128i *>(d + i),
                      _mm_loadu_si128(reinterpret_cast<__m128i const *>(s + i)));
    return;
  }
  for (size_t i = 0; i < n; i += 64) {
    __m128i const a = _mm_loadu_si128(reinterpret_cast<__m128i const *>(s + i));
    __m128i const b = _mm_loadu_si128(reinterpret_cast<__m128i const *>(s + i + 16));
    __m128i const c = _mm_loadu_si128(reinterpret_cast<__m128i const *>(s + i + 32));
    __m128i const e = _mm_loadu_si128(reinterpret_cast<__m128i const *>(s + i + 48));
    _mm_stream_si128(reinterpret_cast<__m128i *>(d + i), a);
    _mm_stream_si128(reinterpret_cast<__m128i *>(d + i + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i *>(d + i + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i *>(d + i + 48), e);
  }
  _mm_sfence();
#else
  (void)stream;
  for (size_t i = 0; i < n; ++i)
    d[i] = s[i];
#endif
}

void fill(uint8_t *d, uint8_t v, size_t n)
{
#if defined(__SSE2__)
  __m128i const x = _mm_set1_epi8(static_cast<char>(v));
  for (size_t i = 0; i < n; i += 64) {
    _mm_stream_si128(reinterpret_cast<__m128i *>(d + i), x);
    _mm_stream_si128(reinterpret_cast<__m128i *>(d + i + 16), x);
    _mm_stream_si128(reinterpret_cast<__m128i *>(d + i + 32), x);
    _mm_stream_si128(reinterpret_cast<__m128i *>(d + i + 48), x);
  }
  _mm_sfence();
#else
  for (size_t i = 0; i < n; ++i)
    d[i] = v;
#endif
}

// The host has no instruction that zeroes a block.
size_t const zero_from = ~size_t{0};

size_t zero_blocks(uint8_t *, size_t) { return 0; }

} // namespace Copy_stream
