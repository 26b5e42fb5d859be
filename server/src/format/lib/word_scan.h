// Looking for a byte eight at a time: the usual test for a zero byte in a
// word, applied to the word xor the byte wanted in every place.
#pragma once

#include <stdint.h>

namespace Word_scan {

constexpr uint64_t ones = 0x0101010101010101ull;
constexpr uint64_t highs = 0x8080808080808080ull;

// The zero bytes of w, as the high bit of each: exact up to the first zero
// byte (the borrow can only mark bytes above it), which is all a caller
// reads from it.
constexpr uint64_t zero_bytes(uint64_t w) { return (w - ones) & ~w & highs; }

// The bytes of w equal to b, marked the same way.
constexpr uint64_t bytes_equal(uint64_t w, uint8_t b) { return zero_bytes(w ^ (ones * b)); }

// Offset of the first marked byte in memory order, for a non-zero mark
// (the board and the host are little-endian).
inline unsigned first_marked(uint64_t z) { return static_cast<unsigned>(__builtin_ctzll(z)) >> 3; }

} // namespace Word_scan
