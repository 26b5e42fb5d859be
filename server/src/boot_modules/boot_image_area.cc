/*
 * Holds the bounds of the boot-image area and answers questions about the module records in it.
 * set_bounds comes first, as every view is checked against its bounds; mod_header must be set
 * before any record is looked up. decode_records then fills a table that the queries prefer, and
 * for an index not in the table they read the area again. The find functions hand errors back,
 * while the other readers end the boot through damaged().
 */
#include "boot_modules/boot_image_area.h"
#include "boot_image/attributes.h"
#include "boot_image/mod_header.h"
#include "panic.h"

uint8_t *mod_header;
uint64_t mod_area_start;
uint64_t mod_area_end;

namespace Boot_image_area {

char const outside_the_area[] = "lies outside the module information";
char const attrs_without_end[] = "attribute block has no end marker";
char const start_below_image[] = "area start below the loaded image";
char const end_not_above_start[] = "area end not above the area start";
char const end_past_image[] = "area end past the loaded image";

namespace {

// What the firmware loaded, for the messages about the area's bounds.
uint64_t image_start, image_end;

// One record as decode_records read it.
struct Decoded
{
  uint64_t start;
  char const *name;
  char const *cmdline;
  // Set even when no block is there; attrs tells the two cases apart.
  uint64_t attr_block;
  // First entry after the magic, or null when the magic is absent.
  uint8_t const *attrs;
  uint32_t size;
  Mod_kind kind;
};

constinit Decoded decoded[Decoded_max] = {};
// Entries below this count are complete; those from it on must not be read.
constinit unsigned decoded_count = 0;

Decoded const *decoded_at(unsigned index)
{
  return index < decoded_count ? &decoded[index] : nullptr;
}

} // namespace

// The cases are told apart by the address of the text, not its content, so an error must carry one
// of this namespace's own arrays to get its specific message. Anything else falls through to the
// last panic.
void damaged(Parse_error const &e, unsigned module)
{
  // name() may itself end the boot with the outside-the-area message if the module's name cannot
  // be read.
  if (e.what == attrs_without_end && module != No_module)
    panic("Boot image damaged: attribute block of module %u '%s' has no end marker", module,
          name(module));
  if (e.what == start_below_image)
    panic("Boot image damaged: area start %lx below the loaded image's start %lx", e.offset,
          image_start);
  if (e.what == end_not_above_start)
    panic("Boot image damaged: area end %lx not above the area start %lx", e.offset,
          mod_area_start);
  if (e.what == end_past_image)
    panic("Boot image damaged: area end %lx past the loaded image's end %lx", e.offset,
          image_end);
  panic("Boot image damaged: %lx lies outside the module information", e.offset);
}

Parse_error set_bounds(uint64_t start, uint64_t end, uint64_t loaded_start, uint64_t loaded_end)
{
  // A new area: nothing decoded from the last one holds.
  decoded_count = 0;
  // Stored before the checks, because damaged() prints these values when one of them fails.
  mod_area_start = start;
  mod_area_end = end;
  image_start = loaded_start;
  image_end = loaded_end;
  if (start < loaded_start)
    return {start_below_image, start};
  if (end <= start)
    return {end_not_above_start, end};
  if (end > loaded_end)
    return {end_past_image, end};
  return {};
}

Parsed<Byte_view> find(uint64_t addr, uint64_t len)
{
  Byte_view v;
  if (!detail::view(addr, len, false, v))
    return Parse_error{outside_the_area, addr};
  return v;
}

Parsed<Byte_view> find_from(uint64_t addr)
{
  Byte_view v;
  if (!detail::view(addr, 0, true, v))
    return Parse_error{outside_the_area, addr};
  return v;
}

Parsed<uint64_t> attr_block_end(uint64_t addr)
{
  Parsed<Byte_view> const v = find_from(addr);
  if (!v.ok())
    return v.error();
  // 0 can stand for no block, since a real end lies above addr.
  if (!Attributes::has_magic(v.value()))
    return uint64_t{0};
  // The walk runs only to bring the reader to the end marker; the entries themselves are not used.
  Attributes::Reader r(v.value().from(Attributes::Magic_len));
  Attributes::Entry e;
  while (r.next(e))
    ;
  if (r.error())
    return Parse_error{attrs_without_end, addr};
  // The offset counts from behind the magic and stops at the marker, hence both additions.
  return addr + Attributes::Magic_len + r.offset() + 1;
}

Byte_span writable(uint64_t addr, uint64_t len)
{
  // bytes() ends the boot if the range leaves the area, so the span never reaches past it.
  Byte_view const v = bytes(addr, len);
  return Byte_span(const_cast<uint8_t *>(v.data()), v.size());
}

uint64_t string_len(uint64_t addr)
{
  uint64_t n = 0;
  if (!from(addr).strlen_at(0).get(n))
    damaged(Parse_error{outside_the_area, addr});
  return n;
}

void decode_records(unsigned count)
{
  decoded_count = 0;
  if (count > Decoded_max)
    count = Decoded_max;
  for (unsigned i = 0; i < count; ++i) {
    uint64_t const rec = record(i);
    Byte_view r;
    // Stopping here, not skipping, keeps the table a gapless prefix: if record 3 fails, records 0
    // to 2 are served from it and 3 onwards from the area.
    if (!detail::view(rec, Mod_info::Size, false, r))
      return;
    uint8_t const *const f = r.data();
    Decoded &d = decoded[i];
    // Offsets in a record count from the record's own address, not from the header or the area
    // start.
    d.attr_block = rec + Bytes::le64(f + Mod_info::Attr_offset_off);
    Byte_view block;
    if (!detail::view(d.attr_block, 0, true, block))
      return;
    d.attrs = Attributes::has_magic(block) ? block.from(Attributes::Magic_len).data() : nullptr;
    d.start = rec + Bytes::le64(f + Mod_info::Data_offset_off);
    d.size = Bytes::le32(f + Mod_info::Size_off);
    d.kind = static_cast<Mod_kind>(Bytes::le64(f + Mod_info::Flags_off) & Mod_info::Kind_mask);
    // The caller has checked both strings.
    d.name = reinterpret_cast<char const *>(rec + Bytes::le64(f + Mod_info::Name_offset_off));
    d.cmdline
      = reinterpret_cast<char const *>(rec + Bytes::le64(f + Mod_info::Cmdline_offset_off));
    // Raised only once the entry is filled, so an entry abandoned halfway stays invisible to
    // decoded_at.
    decoded_count = i + 1;
  }
}

unsigned decoded_records() { return decoded_count; }

Mod_kind kind(unsigned index)
{
  if (Decoded const *d = decoded_at(index))
    return d->kind;
  return static_cast<Mod_kind>(rec_le64(index, Mod_info::Flags_off) & Mod_info::Kind_mask);
}

uint32_t size(unsigned index)
{
  if (Decoded const *d = decoded_at(index))
    return d->size;
  return rec_le32(index, Mod_info::Size_off);
}

namespace {

char const *string_at_offset(unsigned index, unsigned field)
{
  uint64_t const addr = record(index) + rec_le64(index, field);
  // Called for its check alone: it ends the boot unless a NUL ends the string inside the area.
  string_len(addr);
  return reinterpret_cast<char const *>(addr);
}

} // namespace

char const *name(unsigned index)
{
  if (Decoded const *d = decoded_at(index))
    return d->name;
  return string_at_offset(index, Mod_info::Name_offset_off);
}

char const *cmdline(unsigned index)
{
  if (Decoded const *d = decoded_at(index))
    return d->cmdline;
  return string_at_offset(index, Mod_info::Cmdline_offset_off);
}

uint64_t data_start(unsigned index)
{
  if (Decoded const *d = decoded_at(index))
    return d->start;
  return record(index) + rec_le64(index, Mod_info::Data_offset_off);
}

void set_data_start(unsigned index, uint64_t start)
{
  // A start below the record works too: the difference wraps, and adding rec again in data_start
  // wraps back to the same address.
  uint64_t const rec = record(index);
  bool const written = writable(rec + Mod_info::Data_offset_off, 8).put_le64(0, start - rec);
  zo_assert(written);
  // The table would otherwise keep answering with the old address.
  if (index < decoded_count)
    decoded[index].start = start;
}

uint64_t attr_block(unsigned index)
{
  if (Decoded const *d = decoded_at(index))
    return d->attr_block;
  return record(index) + rec_le64(index, Mod_info::Attr_offset_off);
}

uint8_t const *attrs(unsigned index)
{
  if (Decoded const *d = decoded_at(index))
    return d->attrs;
  uint64_t const attr = attr_block(index);
  return Attributes::has_magic(from(attr)) ? from(attr).from(Attributes::Magic_len).data()
                                           : nullptr;
}

Byte_view attr_entries(Module const &m)
{
  return m.attrs ? from(reinterpret_cast<uint64_t>(m.attrs)) : Byte_view();
}

} // namespace Boot_image_area
