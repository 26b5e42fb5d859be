// The fw_cfg directory walk and the ramfb set-up over a simulated device
// whose directory, feature word and resolution file come from the input.
//
// Input: the feature word (1 byte), the directory length (2 bytes,
// little-endian), the directory item, then the contents of item 0x20.
#include "fuzz_env.h"

#include "lib/bytes.h"
#include "lib/raw_bytes.h"
#include "memory/memory_lists.h"
#include "qemu/fw_cfg.h"
#include "qemu/ramfb.h"
#include "ARCH-host/machine/fake_fw_cfg.h"

#include <algorithm>
#include <string.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (size < 3 || size > (1u << 16))
    return 0;
  size_t const dir_len = std::min<size_t>(Bytes::le16(data + 1), size - 3);
  // A directory that claims thousands of files makes the walk read them
  // all from the simulated device, too slow to fuzz; the walk's own cap on
  // the count is a unit test's business.
  uint8_t count[4] = {};
  memcpy(count, data + 3, std::min<size_t>(dir_len, 4));  // the device pads with zeros
  if (Bytes::be32(count) > 0x80)
    return 0;
  Fuzz_env env;

  Fake_fw_cfg dev;
  dev.set_features(data[0]);
  dev.items[Fw_cfg::Item_file_dir].assign(data + 3, data + 3 + dir_len);
  dev.items[0x20].assign(data + 3 + dir_len, data + size);
  dev.items[0x21].assign(sizeof(Ramfb_config), 0);

  // The record that ramfb_setup fills in, in guest RAM as on the board.
  void *const mbi = Fuzz_env::guest().ptr(Fuzz_env::guest().base());
  regions.add(Region(Fuzz_env::guest().base(), Fuzz_env::guest().base() + 0xfff, ".mbi_rt",
                     Region::Root));

  env.run([&] {
    if (!fw_cfg_init(dev))
      return;
    uint16_t item;
    uint32_t len;
    fw_cfg_find_file(Ramfb::Config_file, &item, &len);
    fw_cfg_find_file("", nullptr, nullptr);
    if (uint32_t n = fw_cfg_open_file(Ramfb::Resolution_file)) {
      uint8_t buf[64];
      fw_cfg_read(std::min<uint32_t>(n, sizeof(buf)), buf);
    }
    ramfb_setup(mbi);
  });
  return 0;
}
