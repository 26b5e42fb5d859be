#include "boot_modules/boot_modules_image_mode.h"
#include "boot_modules/boot_image_area.h"
#include "boot_image/attributes.h"
#include "boot_image/image_info.h"
#include "boot_image/mod_header.h"
#include "boot_platform.h"
#include "loader_image.h"
#include "memory/memory_lists.h"
#include "boot_modules/mod_sorter.h"
#include "boot_modules/node_ranges.h"
#include "panic.h"

#include <string.h>

// The record the image builder fills in. It lives in writable data and is
// kept even though the loader reaches it only through the byte helpers.
extern "C" uint8_t zo_image_info[Image_info::Size];
__attribute__((used, aligned(8))) uint8_t zo_image_info[Image_info::Size] = {
  '<', '<', ' ', 'V', 'u', 'r', 'k', ' ', 'B', 'o', 'o', 't', 's', 't', 'r', 'a',
  'p', ' ', 'I', 'm', 'a', 'g', 'e', ' ', 'I', 'n', 'f', 'o', ' ', '>', '>', 0,
};

uint64_t mod_info_end;
char const module_region_name[] = ".Module";

namespace {

// The lowest of the header, the records and their strings: normally the
// header, but a damaged record may point below it. The ".modinfo" region
// reaches down to here, so that no module moved later lands on what the
// decoded records point to.
uint64_t mod_info_begin;

namespace Area = Boot_image_area;

unsigned num_mods()
{
  Parse_error const e = Area::header().error(Mod_header::Num_mods_off);
  if (e)
    Area::damaged(e);
  return Area::header().num_mods;
}

void raise_info_end(uint64_t begin, uint64_t end)
{
  if (end > mod_info_end)
    mod_info_end = end;
  if (begin < mod_info_begin)
    mod_info_begin = begin;
}

// The loader's own command line, checked when the header is taken in, and
// its length.
char const *cmdline_of_image;
uint64_t cmdline_len_of_image;

} // namespace

void init_modules_infos(uint8_t *image_info, uint64_t load_addr, uint64_t image_end)
{
  using namespace Image_info;
  using Bytes::set_field_le;
  // The record is Image_info::Size bytes wherever it lies; its fields are
  // then checked against that size at compile time.
  auto &info = *reinterpret_cast<uint8_t (*)[Size]>(image_info);
  Parsed<Fields> const record = decode(Byte_view(info));
  zo_assert(record.ok());
  Fields const f = record.value();
  uint64_t const delta = load_addr - f.image_base;
  set_field_le<uint64_t, Image_base_off>(info, load_addr);

  uint64_t const loader_end = f.loader_end + delta;
  uint64_t const area_start = f.area_start + delta;
  set_field_le<uint64_t, Loader_end_off>(info, loader_end);
  set_field_le<uint64_t, Area_start_off>(info, area_start);
  uint64_t area_end = f.optional_addr;
  if (area_end) {
    area_end += delta;
    set_field_le<uint64_t, Optional_addr_off>(info, area_end);
  }

  uint64_t const header_offset = f.header_offset;
  if (f.stamp == 0 || loader_end == 0 || area_start == 0 || header_offset == 0)
    panic("bootstrap ELF file post-processing did not run");

  // The header and the bounds it is checked against, all as physical
  // addresses.
  Boot_platform *const p = current_platform;
  auto phys = [p](uint64_t a) { return p ? p->to_phys(a) : a; };
  uint64_t const header = phys(load_addr + header_offset);
  mod_header = reinterpret_cast<uint8_t *>(header);
  if (Parse_error const e = Area::set_bounds(phys(area_start), phys(area_end), phys(load_addr),
                                             phys(image_end)))
    Area::damaged(e);
  zo_assert((reinterpret_cast<unsigned long>(mod_header) & 7ul) == 0);

  mod_info_end = 0;
  mod_info_begin = header;
  Area::take_header(header);
  Boot_image::Mod_header_fields const &h = Area::header();
  if (Parse_error const e = h.error(Mod_header::Cmdline_offset_off))
    Area::damaged(e);
  uint64_t const cmdline = h.cmdline();
  cmdline_len_of_image = Area::string_len(cmdline);
  raise_info_end(cmdline, cmdline + cmdline_len_of_image + 1);
  cmdline_of_image = reinterpret_cast<char const *>(cmdline);
  unsigned const n = num_mods();
  Area::decode_records(n);
  // The bounds are kept in registers while the records are looked at;
  // a damaged record ends the boot before they would be used.
  uint64_t begin = mod_info_begin, end = mod_info_end;
  for (unsigned i = 0; i < n; ++i) {
    Area::Entry const &e = Area::entry(i);
    if (e.strings_error)
      Area::damaged(e.strings_error);
    begin = e.rec.at < begin ? e.rec.at : begin;
    begin = e.strings_begin < begin ? e.strings_begin : begin;
    end = e.strings_end > end ? e.strings_end : end;
  }
  mod_info_begin = begin;
  mod_info_end = end;
}

void init_modules_infos()
{
  init_modules_infos(zo_image_info, loader_image_start(), loaded_image_end());
}

char const *loader_cmdline()
{
  // Before init_modules_infos there is no command line to hand out.
  return mod_header ? cmdline_of_image : "";
}

size_t loader_cmdline_len() { return mod_header ? cmdline_len_of_image : 0; }

unsigned Boot_modules_image_mode::num_modules() const { return num_mods(); }

Module Boot_modules_image_mode::module(unsigned index) const
{
  Boot_image::Mod_record const &r =
    Area::record_with<Mod_info::Data_offset_off, Mod_info::Size_off>(index);
  Module m;
  m.start = r.data_start();
  m.end = m.start + r.size;
  m.name = Area::name(index);
  m.attrs = Area::attrs(index);
  return m;
}

namespace {

char const info_region_name[] = ".modinfo";

// [begin, end)
struct Span
{
  uint64_t begin, end;

  bool empty() const { return begin >= end; }
  void cover(Span s)
  {
    if (s.begin < begin)
      begin = s.begin;
    if (s.end > end)
      end = s.end;
  }
};

constexpr Span No_span{~0ull, 0};

// Inline: reserve asks it for every module, and most have no block.
__attribute__((always_inline)) inline uint64_t attr_end(unsigned index)
{
  Parsed<uint64_t> const e = Area::attr_block_end(index);
  if (!e.ok())
    Area::damaged(e.error(), index);
  return e.value();
}

// Every piece of the module information that the loader reads after the
// payloads have moved: the header, the records, the strings they point to
// and the attribute blocks.
template <typename Fn>
void for_each_info_span(unsigned n, Fn fn)
{
  uint64_t const header = reinterpret_cast<uint64_t>(mod_header);
  fn(Span{header, header + Mod_header::Size});
  if (n)
    fn(Span{Area::record(0), Area::record(n - 1) + Mod_info::Size});
  uint64_t const cmdline = Area::header().cmdline();
  fn(Span{cmdline, cmdline + cmdline_len_of_image + 1});
  for (unsigned i = 0; i < n; ++i) {
    Area::Entry const &e = Area::entry(i);
    fn(Span{e.strings_begin, e.strings_end});
    if (uint64_t const end = attr_end(i))
      fn(Span{Area::attr_block(i), end});
  }
}

// The span from the lowest to the end of the farthest piece: the header
// and the records count as well as the strings and blocks, wherever they
// lie.
Span info_hull(unsigned n)
{
  uint64_t const header = reinterpret_cast<uint64_t>(mod_header);
  Span hull{mod_info_begin, mod_info_end};
  hull.cover(Span{header, header + Mod_header::Size});
  if (n)
    hull.cover(Span{Area::record(0), Area::record(n - 1) + Mod_info::Size});
  for (unsigned i = 0; i < n; ++i)
    if (uint64_t const e = attr_end(i))
      hull.cover(Span{Area::attr_block(i), e});
  return hull;
}

bool payload_in(Span s, unsigned n)
{
  for (unsigned i = 0; i < n; ++i) {
    uint64_t const start = Area::data_start(i);
    if (start < s.end && start + Area::size(i) > s.begin)
      return true;
  }
  return false;
}

bool info_in_a_payload(unsigned n)
{
  bool hit = false;
  for_each_info_span(n, [&](Span s) { hit = hit || payload_in(s, n); });
  return hit;
}

// The module information where payloads lie between its pieces (records
// behind the payloads, say): one region for the pieces between each two
// payloads, so that neither the payloads nor anything the loader still
// reads after the move is left unrecorded.
void reserve_info_around_payloads(Span hull, unsigned n)
{
  uint64_t at = hull.begin;
  while (at < hull.end) {
    // The lowest payload that reaches past at ends the piece; the next one
    // starts behind that payload.
    uint64_t stop = hull.end, resume = hull.end;
    for (unsigned i = 0; i < n; ++i) {
      uint64_t const s = Area::data_start(i), e = s + Area::size(i);
      if (e > at && s < stop) {
        stop = s > at ? s : at;
        resume = e;
      }
    }
    Span piece = No_span;
    for_each_info_span(n, [&](Span s) {
      Span const in{s.begin > at ? s.begin : at, s.end < stop ? s.end : stop};
      if (!in.empty())
        piece.cover(in);
    });
    if (!piece.empty()) {
      uint64_t const up = page_up(piece.end);
      uint64_t const end = up < stop ? up : stop;
      regions.add(Region(piece.begin, end - 1, info_region_name, Region::Boot));
    }
    at = resume;
  }
}

} // namespace

void Boot_modules_image_mode::reserve()
{
  unsigned const n = num_mods();
  // The region reaches past the header, the records, the farthest string
  // and attribute block: the loader still reads them after the payloads
  // have moved, and the move must not land on them.
  Span hull = info_hull(n);
  hull.end = page_up(hull.end);

  for (unsigned i = 0; i < n; ++i) {
    uint32_t const size = Area::size(i);
    if (size == 0)
      panic("Module %hu '%s' empty, modules must not have zero size.",
            static_cast<unsigned short>(i), Area::name(i));
    // Payloads are copied and scanned from here on: one that does not lie
    // in the area would make the loader read foreign memory.
    Area::bytes(Area::data_start(i), size);
  }

  // More modules than the sorter takes end the boot when they are moved. A
  // piece that lies in a payload is damage: the one region over all of it
  // then meets that payload's, and the overlap ends the boot.
  if (n <= Mod_sorter::Capacity && payload_in(hull, n) && !info_in_a_payload(n))
    reserve_info_around_payloads(hull, n);
  else
    regions.add(Region(hull.begin, hull.end - 1, info_region_name, Region::Boot));

  // Only the payload's bounds: its name and attributes are not needed here.
  for (unsigned i = 0; i < n; ++i) {
    uint64_t const start = Area::data_start(i);
    regions.add(Region(start, start + Area::size(i) - 1, module_region_name, Region::Boot,
                       static_cast<int16_t>(i & 0xff)));
  }
}

int Boot_modules_image_mode::find_module(Mod_kind kind, unsigned node) const
{
  unsigned const n = num_mods();
  for (unsigned i = 0; i < n; ++i)
    if (Area::kind(i) == kind && selects_node(Area::attrs(i), node))
      return static_cast<int>(i);
  return -1;
}
