#include "qemu/fw_cfg.h"
#include "arch.h"
#include "lib/bytes.h"
#include "panic.h"

#include <string.h>

namespace {

constinit Mmio_register_block board_regs;

// Register values whose bytes in memory are big-endian, as the device
// expects them on any processor.
template <typename T>
T be_value(T v)
{
  uint8_t b[sizeof(T)];
  Bytes::set_field_be<T, 0>(b, v);
  T r;
  memcpy(&r, b, sizeof(r));
  return r;
}

// Item numbers are 16 bits wide and every file has one, so a larger count
// can only come from a broken device; it would keep the walk busy for ever.
constexpr uint32_t Max_files = 0x10000;

// Directory entries read in one transfer.
constexpr uint32_t Dir_block = 16;

} // namespace

constinit Fw_cfg fw_cfg_device;

bool Fw_cfg::init(Mmio_register_block const *regs)
{
  _regs = regs;
  _present = true;

  // Signature and features come through the data register: a device
  // without DMA would never complete a DMA transfer.
  select(Item_signature);
  uint8_t sig[4];
  for (uint8_t &b : sig)
    b = _regs->read8(Reg_data);
  if (memcmp(sig, "QEMU", 4)) {
    _present = false;
    return false;
  }

  select(Item_features);
  uint8_t feat[4];
  for (uint8_t &b : feat)
    b = _regs->read8(Reg_data);
  if (!(Bytes::field_le<uint32_t, 0>(feat) & Feature_dma))
    panic("fw_cfg: Does not support DMA interface.");
  return true;
}

void Fw_cfg::require_present() const
{
  if (!_present)
    panic("fw_cfg: Not present.");
}

void Fw_cfg::select(uint16_t item)
{
  require_present();
  _regs->write16(Reg_selector, be_value<uint16_t>(item));
}

void Fw_cfg::read(uint32_t len, void *buf)
{
  require_present();
  transfer(Dma_read, len, reinterpret_cast<uint64_t>(buf));
}

void Fw_cfg::write(uint32_t len, void const *buf)
{
  require_present();
  transfer(Dma_write, len, reinterpret_cast<uint64_t>(buf));
}

void Fw_cfg::skip(uint32_t len)
{
  require_present();
  transfer(Dma_skip, len, 0);
}

void Fw_cfg::transfer(uint32_t control, uint32_t len, uint64_t addr)
{
  if (control != Dma_read && control != Dma_skip && control != Dma_write)
    panic("fw_cfg: Unsupported DMA operation: %u", control);
  if (len == 0)
    return;

  // Addresses are physical (identity mapping), so the stack record's own
  // address is what the device gets.
  alignas(16) uint32_t words[Dma_record_size / 4];
  Byte_span const record(reinterpret_cast<uint8_t *>(words), sizeof(words));
  bool const filled = record.put_be32(Dma_control, control) && record.put_be32(Dma_length, len)
                      && record.put_be64(Dma_address, addr);
  zo_assert(filled);

  Arch::dmb_osh();
  _regs->write64(Reg_dma, be_value(record.addr()));

  // The device clears the control word when it is done.
  uint32_t volatile const *ctl = &words[Dma_control / 4];
  for (;;) {
    uint32_t const raw = *ctl;
    if (raw == 0)
      break;
    uint8_t b[4];
    memcpy(b, &raw, sizeof(b));
    if (Bytes::field_be<uint32_t, 0>(b) & Dma_error)
      panic("fw_cfg: DMA transfer failed.");
  }
  Arch::dmb_osh();
}

bool Fw_cfg::find_file(char const *name, uint16_t *item, uint32_t *size)
{
  select(Item_file_dir);
  uint8_t count_be[4];
  read(sizeof(count_be), count_be);
  uint32_t count = Bytes::field_be<uint32_t, 0>(count_be);
  if (count > Max_files)
    count = Max_files;

  // The entries come a block at a time, one transfer each; a name is only
  // compared whole when its first eight bytes match (its first byte, for a
  // shorter name), which most other names' do not.
  size_t const len = strnlen(name, Dir_name_len);
  uint64_t head = 0;
  if (len >= 8)
    memcpy(&head, name, sizeof(head));
  uint8_t block[Dir_block][Dir_entry_size];
  for (uint32_t i = 0; i < count;) {
    uint32_t const n = count - i < Dir_block ? count - i : Dir_block;
    read(n * Dir_entry_size, block);
    i += n;
    for (uint32_t k = 0; k < n; ++k) {
      uint8_t const (&entry)[Dir_entry_size] = block[k];
      char const *const entry_name = reinterpret_cast<char const *>(entry + Dir_name);
      uint64_t entry_head;
      memcpy(&entry_head, entry_name, sizeof(entry_head));
      if ((len >= 8 ? entry_head != head : entry_name[0] != name[0])
          || strncmp(entry_name, name, Dir_name_len))
        continue;
      if (item)
        *item = Bytes::field_be<uint16_t, Dir_select>(entry);
      if (size)
        *size = Bytes::field_be<uint32_t, Dir_size>(entry);
      return true;
    }
  }
  return false;
}

uint32_t Fw_cfg::open_file(char const *name)
{
  uint16_t item;
  uint32_t size;
  if (!find_file(name, &item, &size))
    return 0;
  select(item);
  return size;
}

bool fw_cfg_init(uint64_t base)
{
  board_regs.base = base;
  board_regs.shift = 0;
  return fw_cfg_device.init(&board_regs);
}

bool fw_cfg_init(Mmio_register_block const &regs) { return fw_cfg_device.init(&regs); }
bool fw_cfg_present() { return fw_cfg_device.present(); }
void fw_cfg_select(uint16_t item) { fw_cfg_device.select(item); }
void fw_cfg_read(uint32_t len, void *buf) { fw_cfg_device.read(len, buf); }
void fw_cfg_write(uint32_t len, void const *buf) { fw_cfg_device.write(len, buf); }
bool fw_cfg_find_file(char const *name, uint16_t *item, uint32_t *size)
{ return fw_cfg_device.find_file(name, item, size); }
uint32_t fw_cfg_open_file(char const *name) { return fw_cfg_device.open_file(name); }
