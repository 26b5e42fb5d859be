#include "boot_modules/boot_image_area.h"
#include "boot_image/attributes.h"
#include "boot_image/mod_header.h"
#include "panic.h"

uint8_t *mod_header;
uint64_t mod_area_start;
uint64_t mod_area_end;

namespace Boot_image_area {

char const attrs_without_end[] = "attribute block has no end marker";

namespace {

// What the firmware loaded, for the messages about the area's bounds.
uint64_t image_start, image_end;


template <typename T>
T checked(Parsed<T> const &p)
{
  if (!p.ok())
    damaged(p.error());
  return p.value();
}

void stop_if(Parse_error const &e)
{
  if (e)
    damaged(e);
}

// Whether the string at addr has its NUL in the area before next: the
// byte before next lies in the area, behind addr, and is a NUL.
bool ends_before(Boot_image::Area_view const &a, uint64_t addr, uint64_t next)
{
  uint64_t const off = addr - a.base();
  uint64_t const len = next - addr;
  Byte_view const v = a.bytes();
  // addr at or above the area's start, next above addr and at most at
  // its end: the byte before next is then in the view.
  return addr >= a.base() && next > addr && v.contains(off, len) && v.u8(off + len - 1).value_or(1) == 0;
}

// The strings of record r wherever they lie, each measured on its own:
// one whose next string starts behind it with a NUL just before ends
// there at the latest, which is all that the entry's farthest end needs
// to know, unless its length is needed (the command line, whose copy the
// root task gets) or nothing later can stand for its end (the last).
void measure_strings(Boot_image::Area_view const &a, Boot_image::Mod_record const &r, Entry &e)
{
  struct String { size_t field; uint64_t addr; bool exact; };
  String const strings[] = {
    {Mod_info::Name_offset_off, r.name(), false},
    {Mod_info::Cmdline_offset_off, r.cmdline(), true},
    {Mod_info::Md5_a_offset_off, r.md5_a(), false},
    {Mod_info::Md5_b_offset_off, r.md5_b(), true},
  };
  uint64_t begin = ~0ull, end = 0;
  for (size_t i = 0; i < sizeof(strings) / sizeof(strings[0]); ++i) {
    String const &s = strings[i];
    if ((e.strings_error = r.error(s.field)))
      break;
    uint64_t this_end = 0;
    if (!s.exact && !r.error(strings[i + 1].field) && ends_before(a, s.addr, strings[i + 1].addr)) {
      this_end = strings[i + 1].addr;
    } else {
      Parsed<uint64_t> const len = a.string_len(s.addr);
      if (!len.ok()) {
        e.strings_error = len.error();
        break;
      }
      if (s.field == Mod_info::Cmdline_offset_off)
        e.cmdline_len = len.value();
      this_end = s.addr + len.value() + 1;
    }
    if (s.addr < begin)
      begin = s.addr;
    if (this_end > end)
      end = this_end;
  }
  e.strings_begin = begin;
  e.strings_end = end;
}

// The strings of record r as the image builder writes them: the name, the
// command line and the two checksum strings one after the other, and
// next, the next record's name, behind them. Then one range check covers
// them all, the byte before each of the next strings must be a NUL, and
// only the command line and the last string, which must end exactly
// there, are checked for an earlier one. The entry then holds what the
// measurement of each string gives; false, with e untouched, when the
// strings do not lie so.
bool strings_packed(Boot_image::Area_view const &a, Boot_image::Mod_record const &r,
                    Read<uint64_t> next, Entry &e)
{
  constexpr uint32_t fields = 1u << (Mod_info::Name_offset_off / 8)
                              | 1u << (Mod_info::Cmdline_offset_off / 8)
                              | 1u << (Mod_info::Md5_a_offset_off / 8)
                              | 1u << (Mod_info::Md5_b_offset_off / 8);
  if ((r.missing & fields) || !next.ok())
    return false;
  uint64_t const name = r.name(), cmdline = r.cmdline(), md5_a = r.md5_a(), md5_b = r.md5_b();
  uint64_t const end = next.value();
  if (!(name >= a.base() && name < cmdline && cmdline < md5_a && md5_a < md5_b && md5_b < end))
    return false;
  Byte_view const v = a.bytes();
  uint64_t const off = name - a.base();
  if (!v.contains(off, end - name))
    return false;
  uint8_t const *const p = v.data() + off;
  auto nul_before = [&](uint64_t at) { return p[at - name - 1] == 0; };
  if (!nul_before(cmdline) || !nul_before(md5_a) || !nul_before(md5_b) || !nul_before(end)
      || !v.nul_free(cmdline - a.base(), md5_a - 1 - cmdline)
      || !v.nul_free(md5_b - a.base(), end - 1 - md5_b))
    return false;
  e.cmdline_len = md5_a - 1 - cmdline;
  e.strings_begin = name;
  e.strings_end = end;
  return true;
}

// The record at at into e, its strings measured and its attribute block
// found. The table's entries are decoded in place: every field of e is
// set here.
void decode_entry(Boot_image::Area_view const &a, uint64_t at, Entry &e)
{
  Boot_image::decode_record(a, at, e.rec);
  Boot_image::Mod_record const &r = e.rec;
  e.strings_error = {};
  e.cmdline_len = 0;
  e.attrs_error = {};
  e.attrs = {};

  // Where the next record's name lies, if that record's field is in the
  // area: only a guess at where this record's last string ends.
  uint64_t const next_at = at + Mod_info::Size;
  Read<uint64_t> const next_offset = a.le64(next_at + Mod_info::Name_offset_off);
  Read<uint64_t> const next_name =
    next_offset.ok() ? Read<uint64_t>(next_at + next_offset.value()) : Read<uint64_t>();
  if (!strings_packed(a, r, next_name, e))
    measure_strings(a, r, e);

  if ((e.attrs_error = r.error(Mod_info::Attr_offset_off)))
    return;
  Parsed<Byte_view> const block = a.from(r.attr_block());
  if (!block.ok())
    e.attrs_error = block.error();
  else if (Attributes::has_magic(block.value()))
    e.attrs = block.value().from(Attributes::Magic_len);
}

// A record past the table, decoded for the query at hand.
constinit Entry scratch = {};

} // namespace

namespace detail {

constinit Boot_image::Mod_header_fields decoded_header = {};
constinit Entry decoded[Decoded_max] = {};
constinit unsigned decoded_count = 0;

Entry const &past_the_table(unsigned index)
{
  decode_entry(area(), record(index), scratch);
  return scratch;
}

} // namespace detail

using detail::decoded;
using detail::decoded_count;
using detail::decoded_header;

void damaged(Parse_error const &e, unsigned module)
{
  if (e.what == attrs_without_end && module != No_module)
    panic("Boot image damaged: attribute block of module %u '%s' has no end marker", module,
          name(module));
  if (e.what == Boot_image::area_start_below_image)
    panic("Boot image damaged: area start %lx below the loaded image's start %lx", e.offset,
          image_start);
  if (e.what == Boot_image::area_end_not_above_start)
    panic("Boot image damaged: area end %lx not above the area start %lx", e.offset,
          mod_area_start);
  if (e.what == Boot_image::area_end_past_image)
    panic("Boot image damaged: area end %lx past the loaded image's end %lx", e.offset,
          image_end);
  panic("Boot image damaged: %lx lies outside the module information", e.offset);
}

Parse_error set_bounds(uint64_t start, uint64_t end, uint64_t loaded_start, uint64_t loaded_end)
{
  // A new area: nothing decoded from the last one holds.
  decoded_count = 0;
  decoded_header = {};
  mod_area_start = start;
  mod_area_end = end;
  image_start = loaded_start;
  image_end = loaded_end;
  return Boot_image::check_area_bounds(start, end, loaded_start, loaded_end);
}

namespace detail {

Parsed<uint64_t> attr_block_walk(Entry const &e)
{
  if (e.attrs_error)
    return e.attrs_error;
  Attributes::Reader r(e.attrs);
  Attributes::Entry a;
  while (r.next(a))
    ;
  uint64_t const addr = e.rec.attr_block();
  if (r.error())
    return Parse_error{attrs_without_end, addr};
  return addr + Attributes::Magic_len + r.offset() + 1;
}

} // namespace detail

uint64_t string_len(uint64_t addr) { return checked(area().string_len(addr)); }

void take_header(uint64_t addr) { decoded_header = Boot_image::decode_header(area(), addr); }


uint64_t record(unsigned index)
{
  stop_if(decoded_header.error(Mod_header::First_offset_off));
  return decoded_header.record(index);
}

void decode_records(unsigned count)
{
  decoded_count = 0;
  if (count > Decoded_max)
    count = Decoded_max;
  if (count == 0)
    return;
  // The records follow each other from the first one's place.
  Boot_image::Area_view const a = area();
  uint64_t at = record(0);
  for (unsigned i = 0; i < count; ++i, at += Mod_info::Size) {
    decode_entry(a, at, decoded[i]);
    decoded_count = i + 1;
  }
}

unsigned decoded_records() { return decoded_count; }


} // namespace Boot_image_area
