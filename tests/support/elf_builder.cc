/*
 * Serialises the public header fields and the segment list into an ELF file image, without
 * checking them, so spoiled values reach the output as they are.
 */
#include "support/elf_builder.h"

#include "lib/bytes.h"
#include "lib/raw_bytes.h"

Elf_builder &Elf_builder::segment(uint32_t type, uint32_t flags, uint64_t addr,
                                  std::vector<uint8_t> data, uint64_t mem_size,
                                  uint64_t align)
{
  Elf_segment s;
  s.type = type;
  s.flags = flags;
  s.paddr = s.vaddr = addr;
  s.data = std::move(data);
  s.mem_size = mem_size;
  s.align = align;
  return segment(s);
}

Elf_builder &Elf_builder::segment(Elf_segment const &s)
{
  segments.push_back(s);
  return *this;
}

std::vector<uint8_t> Elf_builder::build() const
{
  // Room for all program headers is set aside first, so their offsets stay fixed while segment
  // data is appended.
  std::vector<uint8_t> out(Phdr_offset + 56 * segments.size(), 0);
  out[0] = 0x7f; out[1] = 'E'; out[2] = 'L'; out[3] = 'F';
  out[4] = elf_class;
  out[5] = encoding;
  out[6] = 1;
  Bytes::put_le16(&out[16], file_type);
  Bytes::put_le16(&out[18], machine);
  Bytes::put_le32(&out[20], 1);
  Bytes::put_le64(&out[24], entry);
  Bytes::put_le64(&out[32], Phdr_offset);
  Bytes::put_le16(&out[52], 64);
  // Only this field follows phentsize; the table itself keeps its 56-byte stride.
  Bytes::put_le16(&out[54], phentsize);
  Bytes::put_le16(&out[56], static_cast<uint16_t>(segments.size()));

  for (unsigned i = 0; i < segments.size(); ++i) {
    Elf_segment const &s = segments[i];
    // With two segments data starts at 176; if the first has 5 bytes it ends at 181 and the second
    // starts at 184.
    out.resize((out.size() + 7) & ~size_t{7}, 0);
    uint64_t const off = out.size();
    out.insert(out.end(), s.data.begin(), s.data.end());
    // Taken after the insert, which may move the vector's storage.
    uint8_t *ph = &out[phdr(i)];
    Bytes::put_le32(ph + 0, s.type);
    Bytes::put_le32(ph + 4, s.flags);
    Bytes::put_le64(ph + 8, off);
    Bytes::put_le64(ph + 16, s.vaddr);
    Bytes::put_le64(ph + 24, s.paddr);
    Bytes::put_le64(ph + 32, s.data.size());
    Bytes::put_le64(ph + 40, s.mem_size ? s.mem_size : s.data.size());
    Bytes::put_le64(ph + 48, s.align);
  }
  return out;
}

std::vector<uint8_t> pattern_bytes(size_t n, uint8_t first)
{
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<uint8_t>(first + i * 7);
  return v;
}
