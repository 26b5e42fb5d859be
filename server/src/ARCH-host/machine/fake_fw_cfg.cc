/*
 * Plays the device's side of fw_cfg: register writes select an item or start a DMA transfer, and
 * the data register or the transfer delivers its bytes. Both paths share one selected item and one
 * position, so a read goes on where the last one stopped until a new selection sets the position
 * to 0. Register accesses and transfers are logged for tests to inspect.
 */
#include "ARCH-host/machine/fake_fw_cfg.h"
#include "ARCH-host/machine/host_state.h"
#include "lib/bytes.h"
#include "lib/raw_bytes.h"

#include <algorithm>
#include <string.h>

namespace {

// A register value as the processor stored it, read back as the device's
// big-endian number.
template <typename T>
T from_be_register(T raw)
{
  // On a little-endian host, selecting item 0x0019 arrives as 0x1900, whose bytes in memory are 00
  // 19; loading them big-endian gives 0x0019 again.
  uint8_t b[sizeof(T)];
  memcpy(b, &raw, sizeof(T));
  return Bytes::load_be<T, sizeof(T)>(b);
}

} // namespace

Fake_fw_cfg::Fake_fw_cfg()
{
  items[0x0000] = {'Q', 'E', 'M', 'U'};
  set_features(0x3);
  rebuild_directory();
}

void Fake_fw_cfg::set_features(uint32_t features)
{
  std::vector<uint8_t> v(4);
  Bytes::put_le32(v.data(), features);
  items[0x0001] = v;
}

uint16_t Fake_fw_cfg::add_file(std::string const &name, std::vector<uint8_t> const &content,
                               uint16_t select)
{
  if (select == 0)
    select = next_select++;
  files.push_back({name, select});
  items[select] = content;
  rebuild_directory();
  return select;
}

void Fake_fw_cfg::rebuild_directory()
{
  // A 4-byte count, then 64 bytes per file: size, item number, two zero bytes and 56 for the name.
  // Two files make 132 bytes. Sizes are those at the time of the rebuild.
  std::vector<uint8_t> dir(4 + 64 * files.size());
  Bytes::put_be32(dir.data(), static_cast<uint32_t>(files.size()));
  for (size_t i = 0; i < files.size(); ++i) {
    uint8_t *e = dir.data() + 4 + 64 * i;
    Bytes::put_be32(e, static_cast<uint32_t>(items[files[i].select].size()));
    Bytes::put_be16(e + 4, files[i].select);
    memcpy(e + 8, files[i].name.data(), std::min<size_t>(files[i].name.size(), 56));
  }
  items[0x0019] = dir;
}

// Past the end, or with an unknown item selected, the read gives 0 and the position still
// advances.
uint8_t Fake_fw_cfg::read8(unsigned reg) const
{
  uint8_t v = 0;
  if (reg == 0) {
    auto it = items.find(selected);
    if (it != items.end() && pos < it->second.size())
      v = it->second[pos];
    ++pos;
  }
  accesses.push_back({Access::Read8, reg, v});
  return v;
}

uint16_t Fake_fw_cfg::read16(unsigned reg) const
{
  accesses.push_back({Access::Other, reg, 0});
  return 0;
}

uint32_t Fake_fw_cfg::read32(unsigned reg) const
{
  accesses.push_back({Access::Other, reg, 0});
  return 0;
}

void Fake_fw_cfg::write8(unsigned reg, uint8_t v) const
{
  accesses.push_back({Access::Other, reg, v});
  Host_state::record_mmio_write(addr(reg), v);
}

void Fake_fw_cfg::write32(unsigned reg, uint32_t v) const
{
  accesses.push_back({Access::Other, reg, v});
  Host_state::record_mmio_write(addr(reg), v);
}

void Fake_fw_cfg::write16(unsigned reg, uint16_t v) const
{
  accesses.push_back({Access::Write16, reg, v});
  Host_state::record_mmio_write(addr(reg), v);
  if (reg == 8) {
    selected = from_be_register(v);
    pos = 0;
  }
}

void Fake_fw_cfg::write64(unsigned reg, uint64_t v) const
{
  accesses.push_back({Access::Write64, reg, v});
  // Recorded before the transfer starts, so a hook sees the caller's memory as it was.
  Host_state::record_mmio_write(addr(reg), v);
  if (reg == 16)
    dma(from_be_register(v));
}

void Fake_fw_cfg::dma(uint64_t record_addr) const
{
  uint8_t *rec = reinterpret_cast<uint8_t *>(record_addr);
  uint32_t const control = Bytes::be32(rec);
  uint32_t const length = Bytes::be32(rec + 4);
  uint64_t const address = Bytes::be64(rec + 8);

  // A control word of 0x0019000a selects item 0x19 and then reads it.
  if (control & 0x08) {
    selected = static_cast<uint16_t>(control >> 16);
    pos = 0;
  }
  transfers.push_back({control, length, address, selected});
  if (fail_dma) {
    Bytes::put_be32(rec, control | 0x01);
    return;
  }

  std::vector<uint8_t> &item = items[selected];
  uint8_t *buf = reinterpret_cast<uint8_t *>(address);
  if (control & 0x02) {
    // Past the end of an item the device delivers zeros.
    for (uint32_t i = 0; i < length; ++i)
      buf[i] = pos + i < item.size() ? item[pos + i] : 0;
  } else if (control & 0x10) {
    // Writes are kept apart from items, so later reads still return the item's original content.
    std::vector<uint8_t> &w = written[selected];
    if (w.size() < pos + length)
      w.resize(pos + length);
    memcpy(w.data() + pos, buf, length);
  }
  // With neither the read nor the write bit set, the transfer just skips length bytes.
  pos += length;
  Bytes::put_be32(rec, 0);
}
