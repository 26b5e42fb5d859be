// A simulated fw_cfg device for host runs of the loader (tests and zo-image
// plan): items with their contents, a file directory built from the files
// added, the signature and feature items, the data register and DMA that
// reads and writes the caller's memory (guest RAM or stack buffers; host
// addresses equal guest addresses).
#pragma once

#include "lib/mmio_register_block.h"

#include <map>
#include <stdint.h>
#include <string>
#include <vector>

class Fake_fw_cfg : public Mmio_register_block
{
public:
  struct Access
  {
    enum Kind { Read8, Write16, Write64, Other } kind;
    unsigned reg;
    uint64_t value;   // as the processor stored or loaded it
  };

  struct Transfer { uint32_t control; uint32_t length; uint64_t address; uint16_t item; };

  // A device with the right signature and DMA, and an empty directory.
  Fake_fw_cfg();

  // Adds a file as the next directory entry; select 0 takes the next free
  // item number from 0x20 on. Returns the item number.
  uint16_t add_file(std::string const &name, std::vector<uint8_t> const &content,
                    uint16_t select = 0);
  uint16_t add_file(std::string const &name, std::string const &content, uint16_t select = 0)
  { return add_file(name, std::vector<uint8_t>(content.begin(), content.end()), select); }

  // The device's state changes through the register accessors, which the
  // register block declares const.

  // Every item's content; the directory (0x19), signature (0) and
  // features (1) are items like the others and may be replaced.
  mutable std::map<uint16_t, std::vector<uint8_t>> items;
  // Bytes written to each item by DMA, at the positions written.
  mutable std::map<uint16_t, std::vector<uint8_t>> written;

  void set_features(uint32_t features);

  // Makes every DMA transfer end with the error bit set on top of the
  // transfer's own control bits.
  bool fail_dma = false;

  mutable std::vector<Access> accesses;
  mutable std::vector<Transfer> transfers;
  mutable uint16_t selected = 0;

  uint8_t read8(unsigned reg) const override;
  uint16_t read16(unsigned reg) const override;
  uint32_t read32(unsigned reg) const override;
  void write8(unsigned reg, uint8_t v) const override;
  void write16(unsigned reg, uint16_t v) const override;
  void write32(unsigned reg, uint32_t v) const override;
  void write64(unsigned reg, uint64_t v) const override;
  uint32_t volatile *direct32(unsigned) const override { return nullptr; }

private:
  void rebuild_directory();
  void dma(uint64_t record_addr) const;

  struct File { std::string name; uint16_t select; };
  std::vector<File> files;
  uint16_t next_select = 0x20;
  mutable uint32_t pos = 0;
};
