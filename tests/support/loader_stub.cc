/*
 * Fills a zeroed buffer with just enough PE header fields for two sections, and the record's magic
 * on request.
 */
#include "loader_stub.h"

#include "boot_image/image_info.h"
#include "lib/bytes.h"
#include "lib/raw_bytes.h"

#include <string.h>

std::vector<uint8_t> loader_stub(bool with_record)
{
  std::vector<uint8_t> f(Loader_stub_size, 0);
  f[0] = 'M'; f[1] = 'Z';
  Bytes::put_le32(&f[0x3c], 0x40);
  memcpy(&f[0x40], "PE\0\0", 4);
  Bytes::put_le16(&f[0x44], 0xaa64);
  Bytes::put_le16(&f[0x46], 2);       // sections
  Bytes::put_le16(&f[0x54], 0xa0);    // optional header size
  // The signature at 0x40 takes 4 bytes and the file header 20, which gives 0x58.
  uint64_t const opt = 0x58;
  Bytes::put_le16(&f[opt], 0x20b);
  Bytes::put_le32(&f[opt + 56], Loader_stub_size);
  // The section table follows the optional header, at 0xf8, with 40 bytes per entry.
  uint64_t const sect = opt + 0xa0;
  struct { char const *name; uint32_t addr, size; } const s[] = {
    {".text", 0x1000, 0x1000}, {".data", 0x2000, 0x1000}};
  for (unsigned i = 0; i < 2; ++i) {
    uint8_t *h = &f[sect + 40 * i];
    memcpy(h, s[i].name, strlen(s[i].name));
    Bytes::put_le32(h + 8, s[i].size);
    Bytes::put_le32(h + 12, s[i].addr);
    // File size and offset equal the memory ones, so an offset in the file is also the offset in
    // the loaded image.
    Bytes::put_le32(h + 16, s[i].size);
    Bytes::put_le32(h + 20, s[i].addr);
  }
  if (with_record)
    memcpy(&f[Loader_stub_record], Image_info::Magic, Image_info::Magic_len);
  return f;
}
