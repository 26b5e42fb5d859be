// Explicit little- and big-endian access to bytes from outside the loader
// (boot image, ELF images, device tree, fw_cfg, kernel pages). A value is
// copied in or out as bytes, never through a wide pointer, so an unaligned
// record is never touched with an aligned access; where the machine takes
// unaligned loads and stores (both of ours do) the compiler makes the copy
// one access, and the byte order is then one byte swap at most.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "lib/word_scan.h"

namespace Bytes {

inline uint8_t const *ptr(uint64_t addr) { return reinterpret_cast<uint8_t const *>(addr); }
inline uint8_t *mut_ptr(uint64_t addr) { return reinterpret_cast<uint8_t *>(addr); }

namespace detail {

constexpr bool little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

template <typename T>
inline T swap(T v)
{
  if constexpr (sizeof(T) == 2)
    return __builtin_bswap16(v);
  else if constexpr (sizeof(T) == 4)
    return __builtin_bswap32(v);
  else
    return __builtin_bswap64(v);
}

template <typename T>
inline T load(void const *p, bool big)
{
  T v;
  __builtin_memcpy(&v, p, sizeof(T));
  return big == little ? swap(v) : v;
}

template <typename T>
inline void store(void *p, T v, bool big)
{
  if (big == little)
    v = swap(v);
  __builtin_memcpy(p, &v, sizeof(T));
}

} // namespace detail

// The pointer-taking forms below are the byte layer's own: code outside it
// reads through Byte_view and the fixed-record fields, host code that
// builds images in its own buffers through lib/raw_bytes.h.
namespace detail {

template <typename T, unsigned N>
inline T load_le(void const *p)
{
  if constexpr (N == sizeof(T) && N > 1) {
    return detail::load<T>(p, false);
  } else {
    uint8_t const *b = static_cast<uint8_t const *>(p);
    T v = 0;
    for (unsigned i = N; i-- > 0;)
      v = static_cast<T>((v << 8) | b[i]);
    return v;
  }
}

template <typename T, unsigned N>
inline T load_be(void const *p)
{
  if constexpr (N == sizeof(T) && N > 1) {
    return detail::load<T>(p, true);
  } else {
    uint8_t const *b = static_cast<uint8_t const *>(p);
    T v = 0;
    for (unsigned i = 0; i < N; ++i)
      v = static_cast<T>((v << 8) | b[i]);
    return v;
  }
}

template <typename T, unsigned N>
inline void store_le(void *p, T v)
{
  if constexpr (N == sizeof(T) && N > 1) {
    detail::store<T>(p, v, false);
  } else {
    uint8_t *b = static_cast<uint8_t *>(p);
    for (unsigned i = 0; i < N; ++i, v = static_cast<T>(v >> 8))
      b[i] = static_cast<uint8_t>(v);
  }
}

template <typename T, unsigned N>
inline void store_be(void *p, T v)
{
  if constexpr (N == sizeof(T) && N > 1) {
    detail::store<T>(p, v, true);
  } else {
    uint8_t *b = static_cast<uint8_t *>(p);
    for (unsigned i = N; i-- > 0; v = static_cast<T>(v >> 8))
      b[i] = static_cast<uint8_t>(v);
  }
}

inline uint16_t le16(void const *p) { return load_le<uint16_t, 2>(p); }
inline uint32_t le32(void const *p) { return load_le<uint32_t, 4>(p); }
inline uint64_t le64(void const *p) { return load_le<uint64_t, 8>(p); }
inline uint16_t be16(void const *p) { return load_be<uint16_t, 2>(p); }
inline uint32_t be32(void const *p) { return load_be<uint32_t, 4>(p); }
inline uint64_t be64(void const *p) { return load_be<uint64_t, 8>(p); }

inline void put_le16(void *p, uint16_t v) { store_le<uint16_t, 2>(p, v); }
inline void put_le32(void *p, uint32_t v) { store_le<uint32_t, 4>(p, v); }
inline void put_le64(void *p, uint64_t v) { store_le<uint64_t, 8>(p, v); }
inline void put_be16(void *p, uint16_t v) { store_be<uint16_t, 2>(p, v); }
inline void put_be32(void *p, uint32_t v) { store_be<uint32_t, 4>(p, v); }
inline void put_be64(void *p, uint64_t v) { store_be<uint64_t, 8>(p, v); }

// Little-endian value of 1, 2, 4 or 8 bytes (a width code of 0..3).
inline uint64_t le_width(void const *p, unsigned width_code)
{
  switch (width_code & 3) {
  case 0: return *static_cast<uint8_t const *>(p);
  case 1: return le16(p);
  case 2: return le32(p);
  default: return le64(p);
  }
}

} // namespace detail

// True if [off, off + len) lies inside a buffer of `size` bytes, written so
// that no sum can wrap.
constexpr bool in_bounds(uint64_t size, uint64_t off, uint64_t len)
{
  return off <= size && len <= size - off;
}

// Fields of fixed-size records (the kernel's pages, fw_cfg directory
// entries): the offset is a constant, so the bounds check is done by the
// compiler and the access cannot fail.
template <typename T, size_t Off, size_t N>
inline T field_le(uint8_t const (&raw)[N])
{
  static_assert(Off + sizeof(T) <= N, "field lies inside the record");
  return detail::load_le<T, sizeof(T)>(raw + Off);
}

template <typename T, size_t Off, size_t N>
inline T field_be(uint8_t const (&raw)[N])
{
  static_assert(Off + sizeof(T) <= N, "field lies inside the record");
  return detail::load_be<T, sizeof(T)>(raw + Off);
}

template <typename T, size_t Off, size_t N>
inline void set_field_le(uint8_t (&raw)[N], T v)
{
  static_assert(Off + sizeof(T) <= N, "field lies inside the record");
  detail::store_le<T, sizeof(T)>(raw + Off, v);
}

template <typename T, size_t Off, size_t N>
inline void set_field_be(uint8_t (&raw)[N], T v)
{
  static_assert(Off + sizeof(T) <= N, "field lies inside the record");
  detail::store_be<T, sizeof(T)>(raw + Off, v);
}

} // namespace Bytes

// The outcome of a checked read: the value together with whether the bytes
// were there. It cannot be dropped unread; value() of a failed read is 0.
template <typename T>
class [[nodiscard]] Read
{
public:
  constexpr Read() = default;
  constexpr explicit Read(T v) : _value(v), _ok(true) {}

  constexpr bool ok() const { return _ok; }
  constexpr explicit operator bool() const { return _ok; }
  constexpr T value() const { return _value; }
  constexpr T value_or(T fallback) const { return _ok ? _value : fallback; }

  // Stores the value in out when the read succeeded; out stays untouched
  // otherwise.
  [[nodiscard]] constexpr bool get(T &out) const
  {
    if (_ok)
      out = _value;
    return _ok;
  }

private:
  T _value{};
  bool _ok = false;
};

// A range of bytes that carries its length. Every read is bounds-checked
// and reports its success with the value.
class Byte_view
{
public:
  constexpr Byte_view() = default;
  constexpr Byte_view(uint8_t const *data, uint64_t size) : _data(data), _size(size) {}
  template <size_t N>
  constexpr Byte_view(uint8_t const (&raw)[N]) : _data(raw), _size(N) {}

  static Byte_view at(uint64_t addr, uint64_t size) { return {Bytes::ptr(addr), size}; }

  uint8_t const *data() const { return _data; }
  uint64_t size() const { return _size; }
  uint64_t addr() const { return reinterpret_cast<uint64_t>(_data); }

  bool contains(uint64_t off, uint64_t len) const { return Bytes::in_bounds(_size, off, len); }

  // Sub-range [off, off + len); an empty view when it does not fit.
  Byte_view sub(uint64_t off, uint64_t len) const
  { return contains(off, len) ? Byte_view(_data + off, len) : Byte_view(); }

  Byte_view from(uint64_t off) const
  { return off <= _size ? Byte_view(_data + off, _size - off) : Byte_view(); }

  Read<uint8_t> u8(uint64_t off) const
  { return contains(off, 1) ? Read<uint8_t>(_data[off]) : Read<uint8_t>(); }
  __attribute__((always_inline)) Read<uint16_t> le16(uint64_t off) const
  { return load<uint16_t>(off, Bytes::detail::le16); }
  __attribute__((always_inline)) Read<uint32_t> le32(uint64_t off) const
  { return load<uint32_t>(off, Bytes::detail::le32); }
  __attribute__((always_inline)) Read<uint64_t> le64(uint64_t off) const
  { return load<uint64_t>(off, Bytes::detail::le64); }
  __attribute__((always_inline)) Read<uint16_t> be16(uint64_t off) const
  { return load<uint16_t>(off, Bytes::detail::be16); }
  __attribute__((always_inline)) Read<uint32_t> be32(uint64_t off) const
  { return load<uint32_t>(off, Bytes::detail::be32); }
  __attribute__((always_inline)) Read<uint64_t> be64(uint64_t off) const
  { return load<uint64_t>(off, Bytes::detail::be64); }

  // A little-endian value of 1, 2, 4 or 8 bytes (width code 0..3).
  Read<uint64_t> le_width(uint64_t off, unsigned width_code) const
  {
    unsigned const n = 1u << (width_code & 3);
    if (!contains(off, n))
      return {};
    return Read<uint64_t>(Bytes::detail::le_width(_data + off, width_code));
  }

  // Length of the NUL-terminated string at off; fails when no NUL ends it
  // inside the view.
  // strnlen scans a word at a time on the board.
  Read<uint64_t> strlen_at(uint64_t off) const
  {
    if (off >= _size)
      return {};
    uint64_t const room = _size - off;
    uint64_t const n = strnlen(reinterpret_cast<char const *>(_data + off), room);
    return n < room ? Read<uint64_t>(n) : Read<uint64_t>();
  }

  // True when the len bytes from off lie in the view and none of them is
  // a NUL: the check that a string whose NUL is known to follow them ends
  // there. Eight bytes a step, the last step overlapping the one before
  // it; four and four, overlapping, below eight.
  bool nul_free(uint64_t off, uint64_t len) const
  {
    if (!contains(off, len))
      return false;
    uint8_t const *const p = _data + off;
    if (len >= 8) {
      uint64_t z = Word_scan::zero_bytes(Bytes::detail::le64(p + len - 8));
      for (uint64_t i = 0; i + 8 < len; i += 8)
        z |= Word_scan::zero_bytes(Bytes::detail::le64(p + i));
      return z == 0;
    }
    if (len >= 4) {
      uint32_t const lo = Bytes::detail::le32(p), hi = Bytes::detail::le32(p + len - 4);
      return Word_scan::zero_bytes(uint64_t{lo} << 32 | hi) == 0;
    }
    for (uint64_t i = 0; i < len; ++i)
      if (p[i] == 0)
        return false;
    return true;
  }

private:
  // Always inline, decode with it: a bounds test and one load where the
  // compiler would otherwise call out for a field (a tree walk reads
  // thousands).
  template <typename T>
  __attribute__((always_inline)) Read<T> load(uint64_t off, T (*decode)(void const *)) const
  { return contains(off, sizeof(T)) ? Read<T>(decode(_data + off)) : Read<T>(); }

  uint8_t const *_data = nullptr;
  uint64_t _size = 0;
};

// A writable range of bytes that carries its length, for what the loader
// writes where others read it (the kernel's pages, device records). A write
// outside the range changes nothing and reports failure.
class Byte_span
{
public:
  constexpr Byte_span() = default;
  constexpr Byte_span(uint8_t *data, uint64_t size) : _data(data), _size(size) {}
  template <size_t N>
  constexpr Byte_span(uint8_t (&raw)[N]) : _data(raw), _size(N) {}

  static Byte_span at(uint64_t addr, uint64_t size) { return {Bytes::mut_ptr(addr), size}; }

  uint8_t *data() const { return _data; }
  uint64_t size() const { return _size; }
  uint64_t addr() const { return reinterpret_cast<uint64_t>(_data); }
  Byte_view view() const { return {_data, _size}; }

  bool contains(uint64_t off, uint64_t len) const { return Bytes::in_bounds(_size, off, len); }

  Byte_span sub(uint64_t off, uint64_t len) const
  { return contains(off, len) ? Byte_span(_data + off, len) : Byte_span(); }

  [[nodiscard]] bool put_u8(uint64_t off, uint8_t v) const
  {
    if (!contains(off, 1))
      return false;
    _data[off] = v;
    return true;
  }
  [[nodiscard]] bool put_le16(uint64_t off, uint16_t v) const { return store(off, v, Bytes::detail::put_le16); }
  [[nodiscard]] bool put_le32(uint64_t off, uint32_t v) const { return store(off, v, Bytes::detail::put_le32); }
  [[nodiscard]] bool put_le64(uint64_t off, uint64_t v) const { return store(off, v, Bytes::detail::put_le64); }
  [[nodiscard]] bool put_be16(uint64_t off, uint16_t v) const { return store(off, v, Bytes::detail::put_be16); }
  [[nodiscard]] bool put_be32(uint64_t off, uint32_t v) const { return store(off, v, Bytes::detail::put_be32); }
  [[nodiscard]] bool put_be64(uint64_t off, uint64_t v) const { return store(off, v, Bytes::detail::put_be64); }

private:
  template <typename T>
  bool store(uint64_t off, T v, void (*encode)(void *, T)) const
  {
    if (!contains(off, sizeof(T)))
      return false;
    encode(_data + off, v);
    return true;
  }

  uint8_t *_data = nullptr;
  uint64_t _size = 0;
};
