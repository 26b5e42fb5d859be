// Options of the kernel's command line into the kernel options page, and
// "-utest_opts=" into the kernel info page's placeholders.
#include "kernel_pages/kernel_options.h"
#include "lib/raw_bytes.h"
#include "support/kip_page.h"
#include "support/recording_uart.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

namespace {

// Checks the two ways command line text reaches the kernel: transfer_kernel_options turns options
// into flag bits and fields of the options record, and fill_feature_placeholders writes a value
// over the text after "utest_opts=" in the info page's strings. The tests run them on fresh
// buffers, read the results back by byte offset or as strings, and capture the console, where
// moved serial options and cut values are reported.
std::string const comport_warning =
    "WARNING: Command line options -comport, -comspeed and -comirq\n"
    "         have been moved to bootstrap and are shared between\n"
    "         Tolvex and bootstrap now. Please remove them from\n"
    "         your Tolvex command line, they do not have an effect\n"
    "         there.\n";

// A record on the heap of exactly its size, so a write past it is caught.
struct Kopt
{
  std::vector<uint8_t> bytes = std::vector<uint8_t>(sizeof(zo_kernel_options_t));
  zo_kernel_options_t *page() { return reinterpret_cast<zo_kernel_options_t *>(bytes.data()); }
  uint32_t u32(size_t off) const { return Bytes::le32(bytes.data() + off); }
  uint32_t flags() const { return u32(zo_kernel_options_t::Flags_off); }
  std::string kmon_cmd() const
  {
    // Reads up to the first NUL, so it relies on the transfer terminating the command. An
    // untouched, zeroed record gives an empty string.
    return reinterpret_cast<char const *>(bytes.data() + zo_kernel_options_t::Kmon_cmd_off);
  }
};

TEST(Kernel_options, EachFlagOptionSetsItsBit)
{
  struct Case { char const *text; uint32_t bit; };
  Case const cases[] = {
    {" -wait", 0x1}, {" -serial_esc", 0x2}, {" -noserial", 0x4}, {" -noscreen", 0x8},
    {" -esc", 0x10}, {" -nokmon", 0x20}, {" -nohlt", 0x80}, {" -apic", 0x100},
    {" -loadcnt", 0x200}, {" -watchdog", 0x400}, {" -irq0", 0x2000}, {" -nosfn", 0x8000},
    {" -kmon_never_stop", 0x10000},
  };
  // A new record for each case and a comparison of the whole word show that no second bit is set.
  for (Case const &c : cases) {
    Kopt k;
    transfer_kernel_options((std::string("kernel") + c.text).c_str(), k.page());
    EXPECT_EQ(k.flags(), c.bit) << c.text;
  }
}

TEST(Kernel_options, CommandLinesGiveFlagsAndFields)
{
  // The flags add up: 0x20080 is 0x80 for -nohlt plus 0x20000 for -kmemsize. An option with a
  // value sets its bit even if the value is empty or unreadable, but not if the separator is
  // absent.
  struct Case
  {
    char const *cmdline;
    uint32_t flags, kmemsize, tbuf_entries, out_buf;
    char const *kmon_cmd;
  };
  // Numbers follow C prefixes, so 010 is octal 8. They are read wider than the field and then cut,
  // so 0x123456789 stores 0x23456789. The first occurrence settles an option: -kmemsizeX=1 has no
  // separator, and the later -kmemsize=5 is not tried.
  Case const cases[] = {
    {"kernel -nohlt -kmemsize=2048", 0x20080, 2048, 0, 0, ""},
    {"-nohlt kernel", 0, 0, 0, 0, ""},                       // first word: no leading space
    {"kernel -waitfor", 0x1, 0, 0, 0, ""},                   // the text's end is not examined
    {"kernel -kmemsize2048", 0, 0, 0, 0, ""},                // no separator
    {"kernel -kmemsize 0x800", 0x20000, 2048, 0, 0, ""},
    {"kernel -kmemsize=010", 0x20000, 8, 0, 0, ""},
    {"kernel -kmemsize=x", 0x20000, 0, 0, 0, ""},            // unreadable number stores 0
    {"kernel -kmemsize=-1", 0x20000, 0xffffffff, 0, 0, ""},
    {"kernel -kmemsize=99999999999999999999", 0x20000, 0xffffffff, 0, 0, ""},  // saturates
    {"kernel -kmemsize=0x123456789", 0x20000, 0x23456789, 0, 0, ""},
    {"kernel -kmemsizeX=1 -kmemsize=5", 0, 0, 0, 0, ""},     // only the first occurrence
    {"kernel -tbuf_entries=64 -out_buf=0x1000", 0xc0000, 0, 64, 0x1000, ""},
    {"kernel -kmon_cmd=bt foo", 0x800000, 0, 0, 0, "bt"},
    {"kernel -kmon_cmd bt", 0x800000, 0, 0, 0, "bt"},
    {"kernel -kmon_cmd=", 0x800000, 0, 0, 0, ""},
    {"kernel -kmon_cmdbt", 0, 0, 0, 0, ""},
    {"kernel -utest_opts=x -unknown", 0, 0, 0, 0, ""},
    {"kernel --wait -x-nohlt", 0, 0, 0, 0, ""},             // a dash after a dash or a letter
    {"kernel -kmon_never_stop -kmon_cmd=go -kmon_cmd=no", 0x810000, 0, 0, 0, "go"},
  };
  for (Case const &c : cases) {
    Console_capture cap;
    Kopt k;
    transfer_kernel_options(c.cmdline, k.page());
    EXPECT_EQ(k.flags(), c.flags) << c.cmdline;
    EXPECT_EQ(k.u32(zo_kernel_options_t::Kmemsize_off), c.kmemsize) << c.cmdline;
    EXPECT_EQ(k.u32(zo_kernel_options_t::Tbuf_entries_off), c.tbuf_entries) << c.cmdline;
    EXPECT_EQ(k.u32(zo_kernel_options_t::Out_buf_off), c.out_buf) << c.cmdline;
    EXPECT_EQ(k.kmon_cmd(), c.kmon_cmd) << c.cmdline;
    EXPECT_EQ(cap.text(), "") << c.cmdline;
  }
}

TEST(Kernel_options, LongKmonCommandKeeps127CharactersAndANul)
{
  Kopt k;
  // The nonzero fill exposes an unwritten terminator, which a zeroed record would hide.
  memset(k.bytes.data(), 0xee, k.bytes.size());
  std::string const cmd(200, 'c');
  transfer_kernel_options(("kernel -kmon_cmd=" + cmd).c_str(), k.page());
  EXPECT_EQ(k.kmon_cmd(), cmd.substr(0, 127));
  EXPECT_EQ(k.bytes[zo_kernel_options_t::Kmon_cmd_off + 127], 0);
  EXPECT_EQ(k.u32(zo_kernel_options_t::Tbuf_entries_off), 0xeeeeeeeeu);  // next field intact
}

TEST(Kernel_options, TransferOnlyAddsToWhatTheKernelHolds)
{
  Kopt k;
  // These two bits belong to none of the flag options tested above. ORing in 0x20 for -nokmon
  // gives 0x40000060, where a plain assignment would lose them.
  Bytes::put_le32(k.bytes.data() + zo_kernel_options_t::Flags_off, 0x40000040);
  Bytes::put_le32(k.bytes.data() + zo_kernel_options_t::Out_buf_off, 77);
  transfer_kernel_options("kernel -nokmon", k.page());
  EXPECT_EQ(k.flags(), 0x40000060u);
  EXPECT_EQ(k.u32(zo_kernel_options_t::Out_buf_off), 77u);
}

TEST(Kernel_options, UnalignedRecordIsWrittenInPlace)
{
  // The three extra bytes misalign the record while its end still meets the buffer's end, so
  // fields cannot be stored through aligned 32-bit accesses.
  std::vector<uint8_t> buf(sizeof(zo_kernel_options_t) + 3, 0);
  auto *kopt = reinterpret_cast<zo_kernel_options_t *>(buf.data() + 3);
  transfer_kernel_options("k -apic -kmemsize=0x11223344", kopt);
  EXPECT_EQ(Bytes::le32(buf.data() + 3 + zo_kernel_options_t::Flags_off), 0x20100u);
  EXPECT_EQ(Bytes::le32(buf.data() + 3 + zo_kernel_options_t::Kmemsize_off), 0x11223344u);
}

TEST(Kernel_options, ComOptionsWarnOnceWhereverTheyStand)
{
  // Unlike the other options, these are matched as plain text, with no space needed before the
  // dash. Several of them still give one warning.
  struct Case { char const *cmdline; bool warns; };
  Case const cases[] = {
    {"kernel -comport 1", true},
    {"-comspeed=115200", true},
    {"kernel x-comirq", true},
    {"kernel -comport 1 -comspeed 9600 -comirq 4", true},
    {"kernel -com", false},
  };
  for (Case const &c : cases) {
    Console_capture cap;
    Kopt k;
    transfer_kernel_options(c.cmdline, k.page());
    EXPECT_EQ(cap.text(), c.warns ? comport_warning : "") << c.cmdline;
    EXPECT_EQ(k.flags(), 0u) << c.cmdline;
  }
}

TEST(Kernel_options, NoCommandLineChangesNothing)
{
  Kopt k;
  transfer_kernel_options(nullptr, k.page());
  EXPECT_EQ(k.bytes, std::vector<uint8_t>(sizeof(zo_kernel_options_t)));
}

std::string const truncation_warning =
    "Warning: -utest_opts= argument too long for feature placeholder. Truncated to fit.\n";

TEST(Feature_placeholders, ValueFillsEveryPlaceholderWithinItsRoom)
{
  // The warnings count placeholders with less room than the value. The rooms are 8, 2 and 0
  // characters: "ab" fits two and warns once, ten letters fit none and warn three times, and an
  // empty value fits all.
  struct Case
  {
    char const *value;
    std::vector<std::string> after;
    unsigned warnings;
  };
  std::vector<std::string> const before = {
    "utest_opts=zzzzzzzz",  // the version string is never a placeholder
    "utest_opts=12345678", "arm:hyp", "utest_opts=xy", "utest_opts=",
  };
  // A value ends at the first space or tab, so "a\tb" writes just a. It is laid over the old
  // characters without a NUL, which would split the string; hence 345678 stays behind ab.
  Case const cases[] = {
    {"ab", {"utest_opts=zzzzzzzz", "utest_opts=ab345678", "arm:hyp", "utest_opts=ab",
            "utest_opts="}, 1},
    {"ab cd", {"utest_opts=zzzzzzzz", "utest_opts=ab345678", "arm:hyp", "utest_opts=ab",
               "utest_opts="}, 1},
    {"a\tb", {"utest_opts=zzzzzzzz", "utest_opts=a2345678", "arm:hyp", "utest_opts=ay",
              "utest_opts="}, 1},
    {"abcdefghij", {"utest_opts=zzzzzzzz", "utest_opts=abcdefgh", "arm:hyp", "utest_opts=ab",
                    "utest_opts="}, 3},
    {"", before, 0},
  };
  for (Case const &c : cases) {
    Heap_page page;
    Kip_layout layout;
    layout.strings = before;
    write_kip(page.bytes(), layout);
    Console_capture cap;
    fill_feature_placeholders(page.kip(), c.value);
    EXPECT_EQ(read_kip_strings(page.bytes()), c.after) << c.value;
    std::string warnings;
    for (unsigned i = 0; i < c.warnings; ++i)
      warnings += truncation_warning;
    EXPECT_EQ(cap.text(), warnings) << c.value;
  }
}

TEST(Feature_placeholders, StringsRunningOffThePageAreNotFollowed)
{
  Heap_page page;
  Kip_layout layout;
  // The offset counts units of 16 bytes. "v" and its NUL take 0xff0 and 0xff1, so the next string
  // starts at 0xff2 and its 14 bytes reach 0xfff.
  layout.strings_offset = 0xff;  // area at 0xff0, 16 bytes before the page's end
  layout.strings = {"v"};
  write_kip(page.bytes(), layout);
  // A placeholder whose NUL would lie past the page.
  memcpy(page.bytes() + 0xff2, "utest_opts=abcd", 14);
  Console_capture cap;
  fill_feature_placeholders(page.kip(), "XY");
  // "XY" would fit over "abc", yet nothing is written or reported, because a string counts only if
  // its NUL lies within the page.
  EXPECT_EQ(memcmp(page.bytes() + 0xff2, "utest_opts=abc", 14), 0);
  EXPECT_EQ(cap.text(), "");
}

} // namespace
