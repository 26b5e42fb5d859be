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

} // namespace

void damaged(Parse_error const &e, unsigned module)
{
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
  if (!Attributes::has_magic(v.value()))
    return uint64_t{0};
  Attributes::Reader r(v.value().from(Attributes::Magic_len));
  Attributes::Entry e;
  while (r.next(e))
    ;
  if (r.error())
    return Parse_error{attrs_without_end, addr};
  return addr + Attributes::Magic_len + r.offset() + 1;
}

Byte_span writable(uint64_t addr, uint64_t len)
{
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

Mod_kind kind(unsigned index)
{
  return static_cast<Mod_kind>(rec_le64(index, Mod_info::Flags_off) & Mod_info::Kind_mask);
}

uint32_t size(unsigned index) { return rec_le32(index, Mod_info::Size_off); }

namespace {

char const *string_at_offset(unsigned index, unsigned field)
{
  uint64_t const addr = record(index) + rec_le64(index, field);
  string_len(addr);
  return reinterpret_cast<char const *>(addr);
}

} // namespace

char const *name(unsigned index) { return string_at_offset(index, Mod_info::Name_offset_off); }
char const *cmdline(unsigned index) { return string_at_offset(index, Mod_info::Cmdline_offset_off); }

Byte_view attr_entries(Module const &m)
{
  return m.attrs ? from(reinterpret_cast<uint64_t>(m.attrs)) : Byte_view();
}

} // namespace Boot_image_area
