// QEMU's firmware configuration device, memory-mapped variant: numbered
// items, a directory of named files, and data moved by DMA straight between
// the device and the caller's buffer.
#pragma once

#include "lib/mmio_register_block.h"

#include <stdint.h>

class Fw_cfg
{
public:
  // Register offsets from the device's base; every value is big-endian.
  enum : unsigned { Reg_data = 0, Reg_selector = 8, Reg_dma = 16 };
  enum : uint16_t { Item_signature = 0x0000, Item_features = 0x0001, Item_file_dir = 0x0019 };
  // Control bits of a DMA access record.
  enum : uint32_t {
    Dma_error = 0x01, Dma_read = 0x02, Dma_skip = 0x04, Dma_select = 0x08, Dma_write = 0x10,
  };
  enum : uint32_t { Feature_dma = 0x2 };
  // DMA access record: control, length, guest address.
  enum : unsigned { Dma_control = 0, Dma_length = 4, Dma_address = 8, Dma_record_size = 16 };
  // Directory entry: size, select, reserved, name.
  enum : unsigned {
    Dir_size = 0, Dir_select = 4, Dir_name = 8, Dir_name_len = 56, Dir_entry_size = 64,
  };

  // Probes the device behind regs; true when it is there and offers DMA.
  bool init(Mmio_register_block const *regs);
  bool present() const { return _present; }

  void select(uint16_t item);
  // Each transfer continues where the last one on the selected item ended.
  void read(uint32_t len, void *buf);
  void write(uint32_t len, void const *buf);
  void skip(uint32_t len);

  // Looks name up in the directory; outputs may be null.
  bool find_file(char const *name, uint16_t *item, uint32_t *size);
  // Selects the file and returns its size; 0 when it is absent.
  uint32_t open_file(char const *name);

  // One DMA transfer of len bytes with control read, skip or write.
  void transfer(uint32_t control, uint32_t len, uint64_t addr);

private:
  void require_present() const;

  Mmio_register_block const *_regs = nullptr;
  bool _present = false;
};

// The board's one device.
extern Fw_cfg fw_cfg_device;

// Probes the device whose registers start at base.
bool fw_cfg_init(uint64_t base);
// Probes the device behind regs (host tests hand in a simulated one).
bool fw_cfg_init(Mmio_register_block const &regs);
bool fw_cfg_present();
void fw_cfg_select(uint16_t item);
void fw_cfg_read(uint32_t len, void *buf);
void fw_cfg_write(uint32_t len, void const *buf);
bool fw_cfg_find_file(char const *name, uint16_t *item, uint32_t *size);
uint32_t fw_cfg_open_file(char const *name);
