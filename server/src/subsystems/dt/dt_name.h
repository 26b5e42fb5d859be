// A name the tree's look-ups ask for (a property's name, a node's name or
// a path component), compared with the bytes of the tree eight at a time:
// its first 24 bytes are kept as three little-endian words, so that most
// names in the tree differ from it in one masked compare. The look-ups'
// own names are built at compile time.
#pragma once

#include "lib/bytes.h"

#include <stddef.h>
#include <stdint.h>

class Dt_name
{
public:
  // The first len bytes of text, none of them a NUL.
  constexpr Dt_name(char const *text, size_t len)
    : _first_mask(len < 7 ? (uint64_t{1} << (8 * (len + 1))) - 1 : ~uint64_t{0}),
      _shift(len < 8 ? 8 : 0), _len(len), _text(len > Inline ? text : nullptr)
  {
    for (size_t i = 0; i < len && i < Inline; ++i)
      _word[i / 8] |= uint64_t{static_cast<uint8_t>(text[i])} << (8 * (i % 8));
  }
  // A NUL-terminated text.
  constexpr Dt_name(char const *text) : Dt_name(text, length(text)) {}

  constexpr size_t size() const { return _len; }

  // The first word of a name in the tree that is this one: its first
  // bytes (as many as it has, up to 8) are head's where head_mask is set,
  // and, for a name shorter than 8, its NUL follows where full_mask is.
  // Loops keep them in registers and call is_at or prefix_at only for
  // names that pass.
  uint64_t head() const { return _word[0]; }
  uint64_t head_mask() const { return _first_mask >> _shift; }
  uint64_t full_mask() const { return _first_mask; }
  bool is_short() const { return _len < 8; }

  // The bytes at off of block start with the name's, and the byte after
  // them, which lies in block, is *next.
  bool prefix_at(Byte_view block, uint64_t off, uint8_t *next) const;
  // The NUL-terminated string at off of block is the name. Most names of
  // the tree differ from it in their first word; a name shorter than that
  // is decided by it, with its NUL.
  bool is_at(Byte_view block, uint64_t off) const
  {
    uint64_t w = 0;
    if (block.le64(off).get(w)) {
      if ((w ^ _word[0]) & _first_mask)
        return false;
      if (_len < 8)
        return true;
    }
    uint8_t next = 1;
    return prefix_at(block, off, &next) && next == 0;
  }

  // Every offset of block at which the NUL-terminated string is the name,
  // in ascending order: the first cap of them into out, and the count of
  // all. Block is a strings block: a name may lie at several offsets, or
  // be the tail of a longer string there.
  size_t offsets_in(Byte_view block, uint32_t *out, size_t cap) const;

private:
  enum : size_t { Inline = 24 };

  static constexpr size_t length(char const *text)
  {
    size_t n = 0;
    while (text[n])
      ++n;
    return n;
  }
  // From byte k of the name on, one byte at a time.
  bool bytes_at(Byte_view block, uint64_t off, size_t k, uint8_t *next) const;

  uint64_t _word[Inline / 8] = {};
  // The bytes of the first word that the name and its NUL take.
  uint64_t _first_mask;
  unsigned _shift;  // from _first_mask to the name's own bytes
  size_t _len;
  // Only for the bytes past the words.
  char const *_text;
};
