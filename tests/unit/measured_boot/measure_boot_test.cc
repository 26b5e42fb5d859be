// The boot's measurements: which events reach the TPM, in which order and
// with which text; the console line; a refused measurement; and the event
// records the firmware's TCG2 protocol receives.
#include "boot_image/measured_events.h"
#include "efi/efi_tpm_log.h"
#include "measured_boot/measure_boot.h"
#include "measured_boot/tpm_log.h"
#include "support/boot_image_builder.h"
#include "support/failure_capture.h"
#include "support/module_env.h"

#include "lib/raw_bytes.h"

#include <string>
#include <vector>

namespace {

// Runs the boot's measuring step on an image with two modules and compares everything it sends
// out. place_two() builds the image and has to run before measure_boot(), which hands its events
// to a Fake_tpm that copies them for comparison. The later tests go one layer down: first the
// event text alone, then Efi_tpm_log calling into a fake protocol table. That fake keeps its
// arguments in static members, so each call overwrites what the one before it left.
struct Logged
{
  unsigned pcr;
  std::string data, text;

  bool operator==(Logged const &) const = default;
};

// Built from pointer and length, so a NUL inside a payload does not end the string.
std::string str(Byte_view v) { return {reinterpret_cast<char const *>(v.data()), v.size()}; }

// A TPM that keeps what it is given and refuses the event at refuse_at.
struct Fake_tpm : Tpm_log
{
  std::vector<Logged> events;
  // An index that events.size() does not reach, so by default every event is accepted.
  size_t refuse_at = ~size_t{0};
  uint64_t refusal = 0;

  uint64_t extend(Measured_boot::Event const &e) override
  {
    // The count so far is the index of the incoming event. A refused event is not recorded: with
    // refuse_at 2 the list stays at two entries.
    if (events.size() == refuse_at)
      return refusal;
    events.push_back({e.pcr, str(e.data), str(e.text.view())});
    return 0;
  }
};

struct Measure_boot_test : Module_env
{
  Boot_image_builder b;
  Fake_tpm tpm;

  void place_two()
  {
    b.input.cmdline = "-modaddr 0x1000000";
    // The NUL in the middle shows whether the payload is measured by its size; read as text it
    // would end after the first K.
    b.module(Mod_kind::Kernel, "kernel.elf", {'K', 0, 'K'}, "-nokmon");
    b.module(Mod_kind::Plain, "app.cfg", {});
    b.place(Load_addr, Info_addr, Area_addr);
    // Drops anything captured during the set-up, so the tests can compare the whole console text.
    cap.clear();
  }
};

TEST_F(Measure_boot_test, CommandLinesIntoPcr8PayloadsIntoPcr9InRecordOrder)
{
  place_two();
  measure_boot(&tpm, "-modaddr 0x1000000", 2);
  // A module without arguments is measured as its bare name, with no trailing blank, and an empty
  // payload still gets its PCR 9 event.
  std::vector<Logged> const want = {
    {8, "-modaddr 0x1000000", "zo: loader command line"},
    {8, "kernel.elf -nokmon", "zo: kernel.elf command line"},
    {9, std::string("K\0K", 3), "zo: kernel.elf"},
    {8, "app.cfg", "zo: app.cfg command line"},
    {9, "", "zo: app.cfg"},
  };
  EXPECT_EQ(tpm.events, want);
  EXPECT_EQ(cap.text(), "  Measured 2 modules into PCRs 8 and 9\n");
}

TEST_F(Measure_boot_test, WithoutATpmNothingIsMeasuredOrPrinted)
{
  place_two();
  // Two modules are in place, so the silence comes from the null TPM and not from an empty image.
  measure_boot(nullptr, "-modaddr 0x1000000", 2);
  EXPECT_EQ(cap.raw(), "");
}

TEST_F(Measure_boot_test, ARefusedMeasurementEndsTheBootWithTheFirmwaresStatus)
{
  place_two();
  // Index 0 is the loader's command line, an event even when empty, 1 is the kernel's command line
  // and 2 its payload, which the message names.
  tpm.refuse_at = 2;
  tpm.refusal = 0x8000000000000007ull;
  EXPECT_TRUE(ends_in_reboot([&] { measure_boot(&tpm, "", 2); }));
  EXPECT_EQ(tpm.events.size(), 2u);
  EXPECT_EQ(cap.text(), "The firmware refused to measure 'zo: kernel.elf' into PCR 9: status "
                        "0x8000000000000007\n" + reboot_prompt());
}

TEST(Measured_events, LongNamesAreCutAndKeepTheirSuffix)
{
  std::string const name(300, 'n');
  Byte_view const v(reinterpret_cast<uint8_t const *>(name.data()), name.size());
  struct Case { bool cmdline; std::string suffix; };
  for (Case const &c : {Case{false, ""}, Case{true, " command line"}}) {
    std::string const t = str(Measured_boot::module_text(v, c.cmdline).view());
    SCOPED_TRACE(c.suffix);
    EXPECT_EQ(t.size(), size_t{Measured_boot::Event_text_max});
    EXPECT_EQ(t.substr(0, 5), "zo: n");
    EXPECT_EQ(t.substr(t.size() - c.suffix.size()), c.suffix);
    // The character just before the suffix is still from the name, so the cut shortens the name
    // and leaves the suffix whole.
    EXPECT_EQ(t[t.size() - c.suffix.size() - 1], 'n');
  }
}

// The firmware's side: a protocol table whose HashLogExtendEvent keeps its
// arguments and the event record it was handed.
struct Fake_tcg2
{
  // The protocol calls a plain function without a context pointer, so results are passed through
  // statics; status must be set before each call.
  static inline uint64_t flags, data, len, status;
  static inline std::vector<uint8_t> record;

  static Tcg2::Status extend(Tcg2::Protocol *, uint64_t f, uint64_t d, uint64_t n, void *event)
  {
    flags = f;
    data = d;
    len = n;
    uint8_t const *e = static_cast<uint8_t const *>(event);
    // The record begins with its own size in little-endian order, which tells how many bytes to
    // copy.
    record.assign(e, e + Bytes::le32(e));
    return status;
  }
};

TEST(Efi_tpm_log, HandsTheFirmwareAnIplEventRecordAndTheDataToHash)
{
  Tcg2::Protocol protocol{};
  protocol.hash_log_extend_event = Fake_tcg2::extend;
  Efi_tpm_log log(&protocol);
  uint8_t const payload[] = {1, 2, 3};
  // An empty name leaves just the four characters "zo: ". The record is then 4 bytes of size, 14
  // of header and 4 of text, 22 in all, with no terminating NUL.
  Measured_boot::Event const e{9, Byte_view(payload), Measured_boot::module_text(
                                                        Byte_view::at(0, 0), false)};
  Fake_tcg2::status = 0;
  EXPECT_EQ(log.extend(e), 0u);
  EXPECT_EQ(Fake_tcg2::flags, 0u);
  EXPECT_EQ(Fake_tcg2::data, reinterpret_cast<uint64_t>(payload));
  EXPECT_EQ(Fake_tcg2::len, 3u);
  // Size 22, header size 14, header version 1, PCR 9, EV_IPL, "zo: ".
  std::vector<uint8_t> const want = {22, 0, 0, 0, 14, 0, 0, 0, 1, 0, 9, 0, 0, 0, 0x0d, 0, 0, 0,
                                     'z', 'o', ':', ' '};
  EXPECT_EQ(Fake_tcg2::record, want);

  // No data is still hashed from a place; the firmware's status comes back.
  Fake_tcg2::status = 0x8000000000000015ull;
  EXPECT_EQ(log.extend(Measured_boot::Event{8, Byte_view(), e.text}), Fake_tcg2::status);
  EXPECT_NE(Fake_tcg2::data, 0u);
  EXPECT_EQ(Fake_tcg2::len, 0u);
  // Byte 10 is the low byte of the PCR, after the size (4), the header size (4) and the version
  // (2).
  EXPECT_EQ(Fake_tcg2::record[10], 8);
}

} // namespace
