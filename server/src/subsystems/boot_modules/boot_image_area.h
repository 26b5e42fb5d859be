// The boot-image area as the loader reads it after relocation: the
// module-information header, the module records, their strings and
// attribute blocks. Every read is checked against the area's bounds; what
// lies outside is reported as a Parse_error, and damaged() is where such a
// report ends the boot.
#pragma once

#include "boot_image/area_records.h"
#include "boot_image/mod_header.h"
#include "boot_modules/boot_modules.h"
#include "lib/bytes.h"
#include "lib/parse_error.h"
#include "panic.h"

#include <stdint.h>

// The module-information header, set once by init_modules_infos.
extern uint8_t *mod_header;
// Bounds of the boot-image area after relocation, [start, end).
extern uint64_t mod_area_start;
extern uint64_t mod_area_end;

namespace Boot_image_area {

// The texts of the area's parse errors.
using Boot_image::outside_the_area;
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

// The area, as set_bounds has checked it. It and the readers below are
// inline: each module's move and reservation asks them.
inline Boot_image::Area_view area()
{
  return mod_area_end > mod_area_start
           ? Boot_image::Area_view(Byte_view::at(mod_area_start, mod_area_end - mod_area_start),
                                   mod_area_start)
           : Boot_image::Area_view();
}

// The bytes [addr, addr + len) of the area, or where they leave it.
inline Parsed<Byte_view> find(uint64_t addr, uint64_t len) { return area().sub(addr, len); }

// The readers below end the boot through damaged() when the bytes they
// need lie outside the area.

// The bytes [addr, addr + len) of the area, and the same for writing.
inline Byte_view bytes(uint64_t addr, uint64_t len)
{
  Parsed<Byte_view> const v = find(addr, len);
  if (!v.ok())
    damaged(v.error());
  return v.value();
}
inline Byte_span writable(uint64_t addr, uint64_t len)
{
  Byte_view const v = bytes(addr, len);
  return Byte_span(const_cast<uint8_t *>(v.data()), v.size());
}
// Length of the NUL-terminated string at addr.
uint64_t string_len(uint64_t addr);

// The header at addr, decoded and kept; its fields are then checked where
// they are first used.
void take_header(uint64_t addr);
inline Boot_image::Mod_header_fields const &header();
// Address of record index.
uint64_t record(unsigned index);

// One module record as the loader keeps it: its fields, and what is wrong
// with it, each error raised by the query that needs the part it is about.
struct Entry
{
  Boot_image::Mod_record rec;
  // The first fault of its name, command line and checksum strings, in
  // that order: init_modules_infos raises it.
  Parse_error strings_error;
  // Lowest start and farthest end (one past the NUL) of those strings.
  uint64_t strings_begin = 0;
  uint64_t strings_end = 0;
  // Length of its command line (without the NUL).
  uint64_t cmdline_len = 0;
  // Where its attribute block lies outside the area.
  Parse_error attrs_error;
  // The block's entries up to the end of the area; no data when the
  // record has no block.
  Byte_view attrs;
};

// Every record is decoded once, by init_modules_infos: the first
// Decoded_max into a table that the queries answer from. A boot with more
// records than the table holds ends at the module sorter's limit, which is
// the same; until then, a record past the table is decoded again, by the
// same function, for each query.
enum : unsigned { Decoded_max = 256 };
void decode_records(unsigned count);
// Records decoded into the table.
unsigned decoded_records();

namespace detail {

extern Boot_image::Mod_header_fields decoded_header;
extern Entry decoded[Decoded_max];
extern unsigned decoded_count;
// Record index, past the table, decoded for the query at hand.
Entry const &past_the_table(unsigned index);

} // namespace detail

inline Boot_image::Mod_header_fields const &header() { return detail::decoded_header; }

// The queries below are small and often asked (the module sorter compares
// starts): the table's part of them is inline.

inline Entry const &entry(unsigned index)
{
  return index < detail::decoded_count ? detail::decoded[index] : detail::past_the_table(index);
}

// Module index's record, the field at off checked.
inline Boot_image::Mod_record const &record_with(unsigned index, size_t off)
{
  Entry const &e = entry(index);
  if (Parse_error const err = e.rec.error(off))
    damaged(err);
  return e.rec;
}

// The same for the fields at Offs, checked in that order: one test when
// they are all there, as they are but in a damaged area.
template <size_t... Offs>
inline Boot_image::Mod_record const &record_with(unsigned index)
{
  Entry const &e = entry(index);
  constexpr uint32_t fields = ((1u << (Offs / 8)) | ...);
  if (e.rec.missing & fields) [[unlikely]]
    (record_with(index, Offs), ...);
  return e.rec;
}

inline Mod_kind kind(unsigned index) { return record_with(index, Mod_info::Flags_off).kind(); }
inline uint32_t size(unsigned index) { return record_with(index, Mod_info::Size_off).size; }
// Where module index's payload starts (its record's data offset applied).
inline uint64_t data_start(unsigned index)
{
  return record_with(index, Mod_info::Data_offset_off).data_start();
}
// Address of module index's attribute block.
inline uint64_t attr_block(unsigned index)
{
  return record_with(index, Mod_info::Attr_offset_off).attr_block();
}

// Module index's entry, its strings checked.
inline Entry const &with_strings(unsigned index)
{
  Entry const &e = entry(index);
  if (e.strings_error)
    damaged(e.strings_error);
  return e;
}
// Module index's name and command line.
inline char const *name(unsigned index)
{
  return reinterpret_cast<char const *>(with_strings(index).rec.name());
}
inline char const *cmdline(unsigned index)
{
  return reinterpret_cast<char const *>(with_strings(index).rec.cmdline());
}
// Length of module index's command line, as measured when its record was
// decoded.
inline uint64_t cmdline_len(unsigned index) { return with_strings(index).cmdline_len; }
// Points the record's data offset at start, in the area and in the table;
// inline, in each module's move.
inline void set_data_start(unsigned index, uint64_t start)
{
  uint64_t const rec = record_with(index, Mod_info::Data_offset_off).at;
  bool const written = writable(rec + Mod_info::Data_offset_off, 8).put_le64(0, start - rec);
  zo_assert(written);
  if (index < detail::decoded_count)
    detail::decoded[index].rec.data_offset = start - rec;
}

namespace detail {

// The walk of attr_block_end over a block.
Parsed<uint64_t> attr_block_walk(Entry const &e);

} // namespace detail

// One past the end marker of module index's attribute block, 0 when it has
// none; the block's place as its record was decoded. A block whose entries
// run to the end of the area has lost its end marker: every later walk
// over it would read other data as entries, so that is an error.
inline Parsed<uint64_t> attr_block_end(unsigned index)
{
  Entry const &e = entry(index);
  if (!e.attrs_error && !e.attrs.data())
    return uint64_t{0};
  return detail::attr_block_walk(e);
}
// Module index's attribute entries (no data when it has no block).
inline Byte_view attrs(unsigned index)
{
  Entry const &e = entry(index);
  if (e.attrs_error)
    damaged(e.attrs_error);
  return e.attrs;
}

} // namespace Boot_image_area
