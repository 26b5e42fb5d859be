// The loader's bulk copies (Copy::copy, Copy::move, Copy::fill) against
// memcpy, memmove and memset on 4 KiB to 64 MiB. Each pair runs on the same
// buffers; the move runs with the destination overlapping the source, the
// way a module slides down onto its own old place.
#include "lib/copy.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

namespace {

constexpr size_t Min = 4 << 10;
constexpr size_t Max = 64 << 20;

// Page-aligned buffers, touched once so the first run does not pay the faults.
struct Buffers
{
  uint8_t *a = nullptr, *b = nullptr;
  explicit Buffers(size_t n)
  {
    a = static_cast<uint8_t *>(aligned_alloc(4096, n + 4096));
    b = static_cast<uint8_t *>(aligned_alloc(4096, n + 4096));
    memset(a, 1, n + 4096);
    memset(b, 2, n + 4096);
  }
  ~Buffers()
  {
    free(a);
    free(b);
  }
};

template <void (*Fn)(void *, void const *, size_t)>
void copy_case(benchmark::State &state)
{
  size_t const n = static_cast<size_t>(state.range(0));
  Buffers buf(n);
  for (auto _ : state) {
    Fn(buf.a, buf.b, n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

// One page of overlap: the destination a page below the source.
template <void (*Fn)(void *, void const *, size_t)>
void move_case(benchmark::State &state)
{
  size_t const n = static_cast<size_t>(state.range(0));
  Buffers buf(n);
  for (auto _ : state) {
    Fn(buf.a, buf.a + 4096, n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

template <void (*Fn)(void *, int, size_t)>
void fill_case(benchmark::State &state)
{
  size_t const n = static_cast<size_t>(state.range(0));
  Buffers buf(n);
  for (auto _ : state) {
    Fn(buf.a, 0, n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void libc_memcpy(void *d, void const *s, size_t n) { memcpy(d, s, n); }
void libc_memmove(void *d, void const *s, size_t n) { memmove(d, s, n); }
void libc_memset(void *d, int v, size_t n) { memset(d, v, n); }
void loader_copy(void *d, void const *s, size_t n) { Copy::copy(d, s, n); }
void loader_move(void *d, void const *s, size_t n) { Copy::move(d, s, n); }
void loader_fill(void *d, int v, size_t n) { Copy::fill(d, v, n); }

} // namespace

// Registered size by size, each loader case right after its library case,
// so a change in the machine's load hits both alike.
int main(int argc, char **argv)
{
  size_t const sizes[] = {Min, 32 << 10, 256 << 10, 2 << 20, 16 << 20, Max};
  for (size_t n : sizes) {
    int64_t const arg = static_cast<int64_t>(n);
    benchmark::RegisterBenchmark("copy/libc", copy_case<libc_memcpy>)->Arg(arg);
    benchmark::RegisterBenchmark("copy/loader", copy_case<loader_copy>)->Arg(arg);
    benchmark::RegisterBenchmark("move/libc", move_case<libc_memmove>)->Arg(arg);
    benchmark::RegisterBenchmark("move/loader", move_case<loader_move>)->Arg(arg);
    benchmark::RegisterBenchmark("fill/libc", fill_case<libc_memset>)->Arg(arg);
    benchmark::RegisterBenchmark("fill/loader", fill_case<loader_fill>)->Arg(arg);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
