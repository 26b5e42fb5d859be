// Explicit little- and big-endian access to bytes from outside the loader
// (boot image, ELF images, device tree, fw_cfg, kernel pages), one byte at a
// time so that unaligned records are never touched through wide pointers.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace Bytes {

inline uint8_t const *ptr(uint64_t addr) { return reinterpret_cast<uint8_t const *>(addr); }
inline uint8_t *mut_ptr(uint64_t addr) { return reinterpret_cast<uint8_t *>(addr); }

template <typename T, unsigned N>
inline T load_le(void const *p)
{
  uint8_t const *b = static_cast<uint8_t const *>(p);
  T v = 0;
  for (unsigned i = N; i-- > 0;)
    v = static_cast<T>((v << 8) | b[i]);
  return v;
}

template <typename T, unsigned N>
inline T load_be(void const *p)
{
  uint8_t const *b = static_cast<uint8_t const *>(p);
  T v = 0;
  for (unsigned i = 0; i < N; ++i)
    v = static_cast<T>((v << 8) | b[i]);
  return v;
}

template <typename T, unsigned N>
inline void store_le(void *p, T v)
{
  uint8_t *b = static_cast<uint8_t *>(p);
  for (unsigned i = 0; i < N; ++i, v = static_cast<T>(v >> 8))
    b[i] = static_cast<uint8_t>(v);
}

template <typename T, unsigned N>
inline void store_be(void *p, T v)
{
  uint8_t *b = static_cast<uint8_t *>(p);
  for (unsigned i = N; i-- > 0; v = static_cast<T>(v >> 8))
    b[i] = static_cast<uint8_t>(v);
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

// True if [off, off + len) lies inside a buffer of `size` bytes, written so
// that no sum can wrap.
constexpr bool in_bounds(uint64_t size, uint64_t off, uint64_t len)
{
  return off <= size && len <= size - off;
}

} // namespace Bytes

// A range of bytes that carries its length. Every read is bounds-checked;
// a read outside the range fails and leaves the output untouched.
class Byte_view
{
public:
  constexpr Byte_view() = default;
  constexpr Byte_view(uint8_t const *data, uint64_t size) : _data(data), _size(size) {}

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

  bool u8(uint64_t off, uint8_t &v) const
  { if (!contains(off, 1)) return false; v = _data[off]; return true; }
  bool le16(uint64_t off, uint16_t &v) const
  { if (!contains(off, 2)) return false; v = Bytes::le16(_data + off); return true; }
  bool le32(uint64_t off, uint32_t &v) const
  { if (!contains(off, 4)) return false; v = Bytes::le32(_data + off); return true; }
  bool le64(uint64_t off, uint64_t &v) const
  { if (!contains(off, 8)) return false; v = Bytes::le64(_data + off); return true; }
  bool be32(uint64_t off, uint32_t &v) const
  { if (!contains(off, 4)) return false; v = Bytes::be32(_data + off); return true; }
  bool be64(uint64_t off, uint64_t &v) const
  { if (!contains(off, 8)) return false; v = Bytes::be64(_data + off); return true; }
  bool le_width(uint64_t off, unsigned width_code, uint64_t &v) const
  {
    unsigned const n = 1u << (width_code & 3);
    if (!contains(off, n)) return false;
    v = Bytes::le_width(_data + off, width_code);
    return true;
  }

  // Length of the NUL-terminated string at off, or -1 when no NUL ends it
  // inside the view.
  int64_t strlen_at(uint64_t off) const
  {
    for (uint64_t i = off; i < _size; ++i)
      if (_data[i] == 0)
        return static_cast<int64_t>(i - off);
    return -1;
  }

private:
  uint8_t const *_data = nullptr;
  uint64_t _size = 0;
};
