// The header and record decoders that the loader and zo-image share: a
// field that does not lie in the area is marked missing and named by its
// own place, whichever end of the area cuts the record.
#include "boot_image/area_records.h"
#include "lib/raw_bytes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Decodes module headers and records from small byte buffers, through an Area_view that gives the
// first byte of the buffer a chosen address. Results and errors are expressed in those addresses,
// not in buffer indexes, so a base other than zero tells the two apart. The tests go from a whole
// record to records cut at either end, then to the header, and finish with the bounds of the view
// itself.
constexpr uint64_t Base = 0x40001000;

std::vector<uint8_t> record_bytes()
{
  std::vector<uint8_t> r(Mod_info::Size, 0);
  Bytes::put_le64(&r[Mod_info::Flags_off], 0x13);  // kind 3 and a bit above the kind
  // A negative offset in unsigned form, 0xffffffffffffe000. Adding it to the record's address
  // wraps around to 0x40001000 - 0x2000 = 0x3ffff000, so data may lie below its record.
  Bytes::put_le64(&r[Mod_info::Data_offset_off], 0 - 0x2000ull);
  Bytes::put_le32(&r[Mod_info::Size_off], 0x14e);
  Bytes::put_le64(&r[Mod_info::Name_offset_off], 0x60);
  Bytes::put_le64(&r[Mod_info::Attr_offset_off], 0x70);
  return r;
}

TEST(Area_records, AWholeRecordDecodesWithItsOffsetsApplied)
{
  std::vector<uint8_t> const r = record_bytes();
  Boot_image::Mod_record const m
    = Boot_image::decode_record(Boot_image::Area_view(Byte_view(r.data(), r.size()), Base), Base);
  EXPECT_TRUE(m.whole());
  // The flags hold 0x13; the extra bit 0x10 must not change the kind.
  EXPECT_EQ(m.kind(), Mod_kind::Roottask);
  EXPECT_EQ(m.size, 0x14eu);
  EXPECT_EQ(m.data_start(), Base - 0x2000);  // below the record
  EXPECT_EQ(m.name(), Base + 0x60);
  EXPECT_EQ(m.attr_block(), Base + 0x70);
  EXPECT_FALSE(m.error(Mod_info::Attr_offset_off));
}

TEST(Area_records, FieldsOutsideTheAreaAreMissingAtTheirOwnPlace)
{
  std::vector<uint8_t> const r = record_bytes();
  struct Case
  {
    char const *what;
    uint64_t view_from, view_to;  // the part of the record the area holds
    std::vector<size_t> missing, present;
  };
  // The cuts fall on the edges of fields: one byte short of the 8-byte attribute offset, exactly
  // behind the 4-byte size, and one byte into the data offset. Losing a single byte makes a field
  // missing, while its complete neighbours stay readable.
  Case const cases[] = {
    {"whole", 0, Mod_info::Size, {}, {Mod_info::Flags_off, Mod_info::Attr_offset_off}},
    {"area ends inside the attribute offset", 0, Mod_info::Attr_offset_off + 7,
     {Mod_info::Attr_offset_off}, {Mod_info::Md5_b_offset_off, Mod_info::Flags_off}},
    {"area ends after the size", 0, Mod_info::Size_off + 4,
     {Mod_info::Name_offset_off, Mod_info::Attr_offset_off}, {Mod_info::Size_off}},
    {"area starts inside the data offset", Mod_info::Data_offset_off + 1, Mod_info::Size,
     {Mod_info::Flags_off, Mod_info::Data_offset_off}, {Mod_info::Size_off, Mod_info::Attr_offset_off}},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    // The view's address moves along with its first byte, so the record still starts at Base even
    // when the area begins in the middle of it.
    Boot_image::Area_view const area(Byte_view(r.data() + c.view_from, c.view_to - c.view_from),
                                     Base + c.view_from);
    Boot_image::Mod_record const m = Boot_image::decode_record(area, Base);
    EXPECT_EQ(m.whole(), c.missing.empty());
    for (size_t off : c.missing) {
      Parse_error const e = m.error(off);
      EXPECT_EQ(e.what, Boot_image::outside_the_area) << off;
      // The error gives the field's own start, which lies below the area when the front of the
      // record is cut off.
      EXPECT_EQ(e.offset, Base + off);
    }
    for (size_t off : c.present)
      EXPECT_FALSE(m.error(off)) << off;
  }
}

TEST(Area_records, HeaderGivesTheRecordsAndTheCommandLine)
{
  std::vector<uint8_t> h(Mod_header::Size, 0);
  Bytes::put_le32(&h[Mod_header::Num_mods_off], 2);
  Bytes::put_le64(&h[Mod_header::Cmdline_offset_off], 0x100);
  Bytes::put_le64(&h[Mod_header::First_offset_off], 0x38);
  Boot_image::Mod_header_fields const f
    = Boot_image::decode_header(Boot_image::Area_view(Byte_view(h.data(), h.size()), Base), Base);
  EXPECT_TRUE(f.whole());
  EXPECT_EQ(f.num_mods, 2u);
  EXPECT_EQ(f.cmdline(), Base + 0x100);
  // Records count from zero and follow each other without a gap. The buffer holds just the header,
  // so this address and the command line's are computed without reading what they point to.
  EXPECT_EQ(f.record(1), Base + 0x38 + Mod_info::Size);

  // Cut before its first-record offset.
  Boot_image::Mod_header_fields const cut = Boot_image::decode_header(
    Boot_image::Area_view(Byte_view(h.data(), Mod_header::First_offset_off), Base), Base);
  // The command line offset lies in front of the cut, so it stays valid although the header is no
  // longer whole.
  EXPECT_FALSE(cut.error(Mod_header::Cmdline_offset_off));
  EXPECT_EQ(cut.error(Mod_header::First_offset_off).offset, Base + Mod_header::First_offset_off);
}

TEST(Area_records, AreaViewBoundsEveryPlace)
{
  uint8_t bytes[16] = {'a', 'b', 0};
  Boot_image::Area_view const a(Byte_view(bytes), Base);
  EXPECT_EQ(a.string_len(Base).value(), 2u);
  // A NUL right at the start gives a valid string of length 0, not an error.
  EXPECT_EQ(a.string_len(Base + 3).value(), 0u);
  EXPECT_FALSE(a.string_len(Base + 16).ok());  // no NUL before the end
  EXPECT_TRUE(a.from(Base + 16).ok());         // empty, at the end
  EXPECT_EQ(a.from(Base + 16).value().size(), 0u);
  // One past the end still yields an empty view, but one byte further fails, and the error carries
  // the address asked for.
  EXPECT_EQ(a.from(Base + 17).error().offset, Base + 17);
  // One of the two bytes lies in the area, yet a range that starts below it is refused.
  EXPECT_EQ(a.sub(Base - 1, 2).error().offset, Base - 1);
  // Eight bytes from offset 9 would need 17 of the 16 bytes; from offset 8 they end exactly at the
  // end.
  EXPECT_FALSE(a.le64(Base + 9).ok());
  EXPECT_TRUE(a.le64(Base + 8).ok());
  EXPECT_FALSE(a.le32(Base - 4).ok());
}

} // namespace
