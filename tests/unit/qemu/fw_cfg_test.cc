// The fw_cfg driver against a simulated device: probe, selection, DMA
// transfers and their failures, and the directory look-up.
#include "qemu/fw_cfg.h"
#include "ARCH-host/machine/host_state.h"
#include "ARCH-host/machine/fake_fw_cfg.h"
#include "support/recording_uart.h"
#include "support/test_platform.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// Joins one driver object to a simulated device that logs register accesses and DMA transfers,
// while Host_state logs barriers and register writes in one common order. The platform is declared
// before the scope that points to it, so it is also destroyed after it.
struct Fw_cfg_driver : ::testing::Test
{
  Test_platform platform;
  Platform_scope scope{&platform};
  Console_capture cap;
  Fake_fw_cfg device;
  Fw_cfg dev;

  void SetUp() override { Host_state::reset(); }

  // Probes the device and then empties all three logs, so that the counts and sequences a test
  // checks hold only its own operations. Tests of the probe itself call init directly.
  void start()
  {
    ASSERT_TRUE(dev.init(&device));
    device.accesses.clear();
    device.transfers.clear();
    Host_state::events.clear();
  }
};

TEST_F(Fw_cfg_driver, ProbeReadsSignatureAndFeaturesWithoutDma)
{
  EXPECT_FALSE(dev.present());
  EXPECT_TRUE(dev.init(&device));
  EXPECT_TRUE(dev.present());
  // A device without DMA would never finish a transfer: the probe must
  // not start one.
  EXPECT_TRUE(device.transfers.empty());
  for (Fake_fw_cfg::Access const &a : device.accesses)
    EXPECT_NE(a.kind, Fake_fw_cfg::Access::Write64);
  EXPECT_EQ(cap.text(), "");
}

TEST_F(Fw_cfg_driver, WrongSignatureLeavesTheDeviceAbsentSilently)
{
  // Item 0 holds the signature. Only its last byte differs from the real one, so a probe that
  // compared fewer than four bytes would accept this device.
  device.items[0] = {'Q', 'E', 'M', 'V'};
  EXPECT_FALSE(dev.init(&device));
  EXPECT_FALSE(dev.present());
  EXPECT_EQ(cap.text(), "");
}

TEST_F(Fw_cfg_driver, DeviceWithoutDmaStopsTheBoot)
{
  // Here the signature is right but the feature word lacks the DMA bit. Unlike a wrong signature,
  // which makes init return false, this ends the boot with a message.
  device.set_features(0x1);
  EXPECT_TRUE(ends_in_reboot([&] { dev.init(&device); }));
  EXPECT_EQ(cap.text(), "fw_cfg: Does not support DMA interface.\n" + reboot_prompt());
  EXPECT_TRUE(device.transfers.empty());
}

TEST_F(Fw_cfg_driver, EveryOperationNeedsThePresentDevice)
{
  // The failed probe leaves the driver in its absent state, which each operation below has to
  // notice for itself.
  device.items[0] = {0, 0, 0, 0};
  dev.init(&device);
  uint8_t buf[4];
  std::function<void()> const ops[] = {
    [&] { dev.select(1); },
    [&] { dev.read(4, buf); },
    [&] { dev.write(4, buf); },
    [&] { dev.skip(4); },
    [&] { dev.open_file("etc/ramfb"); },
  };
  for (auto const &op : ops) {
    cap.clear();
    // The probe, too, reads registers, so the log is emptied before each operation. That it is
    // still empty afterwards shows that the presence check comes before the first register access.
    device.accesses.clear();
    EXPECT_TRUE(ends_in_reboot(op));
    EXPECT_EQ(cap.text(), "fw_cfg: Not present.\n" + reboot_prompt());
    EXPECT_TRUE(device.accesses.empty());
  }
}

TEST_F(Fw_cfg_driver, SelectorTakesTheItemBigEndian)
{
  start();
  dev.select(0x1234);
  ASSERT_EQ(device.accesses.size(), 1u);
  Fake_fw_cfg::Access const &a = device.accesses[0];
  EXPECT_EQ(a.kind, Fake_fw_cfg::Access::Write16);
  EXPECT_EQ(a.reg, unsigned(Fw_cfg::Reg_selector));
  // The log holds the value as the CPU stored it, so its bytes are compared in memory order. For
  // item 0x1234 a little-endian host has to store 0x3412 to put 0x12 first.
  uint16_t const raw = static_cast<uint16_t>(a.value);
  uint8_t bytes[2];
  memcpy(bytes, &raw, 2);
  EXPECT_EQ(bytes[0], 0x12);
  EXPECT_EQ(bytes[1], 0x34);
}

TEST_F(Fw_cfg_driver, TransfersContinueWithinTheSelectedItem)
{
  uint16_t const item = device.add_file("opt/data", std::string("abcdefghij"));
  start();

  char buf[8] = {};
  // The device keeps the position within the item: reading 3 bytes gives "abc", skipping 2 passes
  // "de", and the next 3 are "fgh". Selecting the item again goes back to its start, hence "ab".
  dev.select(item);
  dev.read(3, buf);
  EXPECT_EQ(std::string(buf, 3), "abc");
  dev.skip(2);
  dev.read(3, buf);
  EXPECT_EQ(std::string(buf, 3), "fgh");
  dev.select(item);
  dev.read(2, buf);
  EXPECT_EQ(std::string(buf, 2), "ab");

  // One read, one skip and two more reads make four transfers; the selections are plain register
  // writes and don't count. A skip has no buffer, so its address is 0.
  ASSERT_EQ(device.transfers.size(), 4u);
  EXPECT_EQ(device.transfers[0].control, uint32_t(Fw_cfg::Dma_read));
  EXPECT_EQ(device.transfers[0].address, reinterpret_cast<uint64_t>(buf));
  EXPECT_EQ(device.transfers[1].control, uint32_t(Fw_cfg::Dma_skip));
  EXPECT_EQ(device.transfers[1].address, 0u);
  EXPECT_EQ(device.transfers[1].length, 2u);
  // Each transfer's doorbell (the DMA register write) lies between two
  // barriers: the record is visible before the device reads it, and what
  // the device wrote is read only after it is done. Selections need none.
  using Event = Host_state::Event;
  std::vector<std::string> seen;
  for (Event const &e : Host_state::events) {
    if (e.kind == Event::Kind::Dmb_osh)
      seen.push_back("fence");
    else if (e == Event::mmio_write(device.addr(Fw_cfg::Reg_selector), e.value))
      seen.push_back("select");
    else if (e == Event::mmio_write(device.addr(Fw_cfg::Reg_dma), e.value))
      seen.push_back("doorbell");
    else
      seen.push_back(Host_state::to_string(e));
  }
  // Three transfers follow the first selection and one the second: 2 selections and 4 groups of
  // fence, doorbell, fence make 14 entries.
  EXPECT_EQ(seen, (std::vector<std::string>{
      "select", "fence", "doorbell", "fence", "fence", "doorbell", "fence",
      "fence", "doorbell", "fence", "select", "fence", "doorbell", "fence"}));

  dev.select(item);
  dev.write(4, "WXYZ");
  EXPECT_EQ(device.transfers.back().control, uint32_t(Fw_cfg::Dma_write));
  EXPECT_EQ(device.written[item], (std::vector<uint8_t>{'W', 'X', 'Y', 'Z'}));
}

TEST_F(Fw_cfg_driver, EmptyTransferTouchesNoRegister)
{
  start();
  char buf[1];
  // A length of zero returns before the register write and before the barriers as well, hence the
  // check of both logs.
  dev.read(0, buf);
  dev.write(0, buf);
  dev.skip(0);
  EXPECT_TRUE(device.accesses.empty());
  EXPECT_TRUE(Host_state::events.empty());
}

TEST_F(Fw_cfg_driver, ErrorBitEndsTheBootEvenWithOtherBitsSet)
{
  start();
  device.fail_dma = true;
  char buf[4];
  // The caller of read gets no status to look at, so a failed transfer has to end the boot here,
  // before anyone uses the buffer.
  EXPECT_TRUE(ends_in_reboot([&] { dev.read(4, buf); }));
  EXPECT_EQ(cap.text(), "fw_cfg: DMA transfer failed.\n" + reboot_prompt());
}

TEST_F(Fw_cfg_driver, OnlyReadSkipAndWriteAreTransfers)
{
  start();
  // Exactly one of the three operations must be asked for: 0x12 combines two bits and is refused
  // like the others. The message prints the control word in decimal, so 0x12 appears as 18.
  for (uint32_t control : {0x08u, 0x12u, 0x01u, 0x00u}) {
    cap.clear();
    EXPECT_TRUE(ends_in_reboot([&] { dev.transfer(control, 4, 0); }));
    EXPECT_EQ(cap.text(), "fw_cfg: Unsupported DMA operation: " + std::to_string(control) + "\n" +
                              reboot_prompt());
  }
  // The log isn't cleared inside the loop, so this covers all four refusals: none of them reached
  // the device.
  EXPECT_TRUE(device.accesses.empty());
}

TEST_F(Fw_cfg_driver, DirectoryLookUp)
{
  std::string const long56(56, 'n');
  // The longer name stands before "etc/ramfb", so a look-up that compared only the head of an
  // entry's name would stop here and report size 7 instead of 28.
  device.add_file("etc/ramfbx", std::string(7, 'a'));
  device.add_file("opt/other", std::string(3, 'b'), 0x31);
  device.add_file(long56, std::string(9, 'c'), 0x32);
  device.add_file("etc/ramfb", std::string(28, 'd'), 0x33);
  start();

  struct Case { std::string name; bool found; uint16_t item; uint32_t size; };
  Case const cases[] = {
    {"etc/ramfb", true, 0x33, 28},          // last entry, not its longer namesake
    {"opt/other", true, 0x31, 3},
    {"etc/ramf", false, 0, 0},
    {long56, true, 0x32, 9},                 // the entry's name has no NUL
    {long56 + "tail", true, 0x32, 9},        // only 56 characters count
    {"absent", false, 0, 0},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.name);
    // Both results start at zero, and the cases that find nothing expect zero, so a miss must not
    // leave values of some other entry behind.
    uint16_t item = 0;
    uint32_t size = 0;
    EXPECT_EQ(dev.find_file(c.name.c_str(), &item, &size), c.found);
    EXPECT_EQ(item, c.item);
    EXPECT_EQ(size, c.size);
    // Either result may be left out by passing null; the answer stays the same.
    EXPECT_EQ(dev.find_file(c.name.c_str(), nullptr, nullptr), c.found);
  }
}

TEST_F(Fw_cfg_driver, DirectoryLookUpAcrossBlocksOfEntries)
{
  // More entries than one transfer takes, some of them sharing a first byte:
  // every entry is found at its place, around the blocks' edges too.
  constexpr unsigned Files = 37;
  // Selector and size both follow from the index, so a mix-up of entries shows: file 16 has item
  // 0x50 and size 17.
  for (unsigned i = 0; i < Files; ++i)
    device.add_file("etc/file" + std::to_string(i), std::string(i + 1, 'x'), 0x40 + i);
  start();
  // The first and last entries, and those on either side of 16 and 32.
  for (unsigned i : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 36u}) {
    SCOPED_TRACE(i);
    uint16_t item = 0;
    uint32_t size = 0;
    EXPECT_TRUE(dev.find_file(("etc/file" + std::to_string(i)).c_str(), &item, &size));
    EXPECT_EQ(item, 0x40 + i);
    EXPECT_EQ(size, i + 1);
  }
  // The files end at 36, so this name is one past the last. It shares its head with "etc/file3",
  // which must not match either.
  EXPECT_FALSE(dev.find_file("etc/file37", nullptr, nullptr));
  EXPECT_FALSE(dev.find_file("etc/file", nullptr, nullptr));  // a head of every name
  EXPECT_FALSE(dev.find_file("etc/fil", nullptr, nullptr));   // shorter than a word
  EXPECT_FALSE(dev.find_file("", nullptr, nullptr));
}

TEST_F(Fw_cfg_driver, OpenFileSelectsTheFile)
{
  uint16_t const item = device.add_file("opt/res", std::string("1024x768"));
  start();
  // Returns the file's size, 8 for "1024x768". The look-up reads the directory through the same
  // selector, so the file must be selected after it for the read below to begin at the file's
  // first byte.
  EXPECT_EQ(dev.open_file("opt/res"), 8u);
  EXPECT_EQ(device.selected, item);
  char buf[8];
  dev.read(8, buf);
  EXPECT_EQ(std::string(buf, 8), "1024x768");
  // A missing file gives 0 and the boot goes on, whereas a missing device ends it.
  EXPECT_EQ(dev.open_file("opt/none"), 0u);
}

} // namespace
