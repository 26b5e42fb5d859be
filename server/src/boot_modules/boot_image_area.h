// The boot-image area as the loader reads it after relocation: the
// module-information header, the module records, their strings and
// attribute blocks. Every read is checked against the area's bounds; what
// lies outside is reported as a Parse_error, and damaged() is where such a
// report ends the boot.
#pragma once

#include "boot_image/mod_header.h"
#include "boot_modules/boot_modules.h"
#include "lib/bytes.h"
#include "lib/parse_error.h"

#include <stdint.h>

// The module-information header, set once by init_modules_infos.
extern uint8_t *mod_header;
// Bounds of the boot-image area after relocation, [start, end).
extern uint64_t mod_area_start;
extern uint64_t mod_area_end;

namespace Boot_image_area {

// The texts of the area's parse errors.
extern char const outside_the_area[];
extern char const attrs_without_end[];

enum : unsigned { No_module = ~0u };

// Ends the boot with the message for e; module names the module whose
// record led there, when that matters to the message.
[[noreturn]] void damaged(Parse_error const &e, unsigned module = No_module);

// Sets the area's bounds, [start, end), which bound every later read of it.
// An area that does not lie in what the firmware loaded, [loaded_start,
// loaded_end), or that is empty, is an error: a record could otherwise
// point the loader anywhere.
Parse_error set_bounds(uint64_t start, uint64_t end, uint64_t loaded_start, uint64_t loaded_end);

// The bytes [addr, addr + len) of the area, or where they leave it.
Parsed<Byte_view> find(uint64_t addr, uint64_t len);
// The area from addr to its end.
Parsed<Byte_view> find_from(uint64_t addr);
// One past the end marker of the attribute block at addr, 0 when there is
// no block there. A block whose entries run to the end of the area has lost
// its end marker: every later walk over it would read other data as
// entries, so that is an error.
Parsed<uint64_t> attr_block_end(uint64_t addr);

// The readers below end the boot through damaged() when the bytes they
// need lie outside the area. The small ones are inline.

namespace detail {

// The whole area as one view; set_bounds has checked that it lies in the
// loaded image.
inline Byte_view area()
{
  return mod_area_end > mod_area_start
           ? Byte_view::at(mod_area_start, mod_area_end - mod_area_start) : Byte_view();
}

// The bytes [addr, addr + len), or [addr, end) when to_end; false when they
// leave the area.
inline bool view(uint64_t addr, uint64_t len, bool to_end, Byte_view &v)
{
  Byte_view const a = area();
  if (addr < mod_area_start)
    return false;
  uint64_t const off = addr - mod_area_start;
  if (to_end ? off > a.size() : !a.contains(off, len))
    return false;
  v = to_end ? a.from(off) : a.sub(off, len);
  return true;
}

} // namespace detail

// The bytes [addr, addr + len) of the area.
inline Byte_view bytes(uint64_t addr, uint64_t len)
{
  Byte_view v;
  if (!detail::view(addr, len, false, v))
    damaged(Parse_error{outside_the_area, addr});
  return v;
}

// The area from addr to its end (the attribute entries of a module).
inline Byte_view from(uint64_t addr)
{
  Byte_view v;
  if (!detail::view(addr, 0, true, v))
    damaged(Parse_error{outside_the_area, addr});
  return v;
}

// The little-endian value at addr.
inline uint64_t le64(uint64_t addr)
{
  uint64_t v = 0;
  if (!from(addr).le64(0).get(v))
    damaged(Parse_error{outside_the_area, addr});
  return v;
}

inline uint32_t le32(uint64_t addr)
{
  uint32_t v = 0;
  if (!from(addr).le32(0).get(v))
    damaged(Parse_error{outside_the_area, addr});
  return v;
}

// Address of record index.
inline uint64_t record(unsigned index)
{
  uint64_t const header = reinterpret_cast<uint64_t>(mod_header);
  return header + le64(header + Mod_header::First_offset_off) + uint64_t{Mod_info::Size} * index;
}

inline uint64_t rec_le64(unsigned index, unsigned off) { return le64(record(index) + off); }
inline uint32_t rec_le32(unsigned index, unsigned off) { return le32(record(index) + off); }

// The bytes [addr, addr + len) of the area for writing.
Byte_span writable(uint64_t addr, uint64_t len);
// Length of the NUL-terminated string at addr.
uint64_t string_len(uint64_t addr);

// The records are decoded once, by init_modules_infos after it has checked
// every string they point to: each record that lies whole in the area, and
// whose attribute offset points into it, is read into a table after that
// one check, and the queries below answer from the table. From the first
// record that fails the check on, and past the table's Decoded_max
// entries, every query reads the area again, with every check and message
// of its own, so a damaged record ends the boot where it always did.
enum : unsigned { Decoded_max = 256 };
void decode_records(unsigned count);
// Records decoded into the table (the first this many).
unsigned decoded_records();

Mod_kind kind(unsigned index);
uint32_t size(unsigned index);
char const *name(unsigned index);
char const *cmdline(unsigned index);
// Where module index's payload starts (its record's data offset applied).
uint64_t data_start(unsigned index);
// Points the record's data offset at start, in the area and in the table.
void set_data_start(unsigned index, uint64_t start);
// Address of module index's attribute block, and its first entry (null
// when no block is there).
uint64_t attr_block(unsigned index);
uint8_t const *attrs(unsigned index);
// The attribute entries of a module, empty when it has no block.
Byte_view attr_entries(Module const &m);

} // namespace Boot_image_area
