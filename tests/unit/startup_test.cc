// Whole boots through startup on the host: a boot image laid out in guest
// RAM, the real image-mode module provider, a test platform whose kernel
// entry hands control back, and the complete boot log and page contents.
#include "ARCH-host/machine/host_state.h"
#include "lib/raw_bytes.h"
#include "boot_modules/boot_modules_image_mode.h"
#include "kernel_pages/kernel_pages.h"
#include "boot_modules/mbi.h"
#include "memory/memory_lists.h"
#include "option_reader.h"
#include "startup.h"
#include "support/boot_image_builder.h"
#include "support/arm_platform.h"
#include "support/elf_builder.h"
#include "ARCH-host/machine/guest_ram.h"
#include "support/kip_page.h"
#include "support/module_env.h"
#include "support/test_kernel.h"
#include "support/recording_uart.h"
#include "support/test_platform.h"

#include <gtest/gtest.h>

#include <ctype.h>
#include <sstream>
#include <string.h>

namespace {

// These addresses recur as literals in the expected logs and pages below, so a change here has to
// be carried into them. RAM runs from the board's base 0x40000000 to Ram_last, 64 MiB, which is
// the 65536kB of the log.
constexpr uint64_t Kernel_addr = Test_kernel::Addr;
constexpr uint64_t Kernel_entry = Test_kernel::Entry;
constexpr uint64_t Zeltor_addr = 0x40400000;
constexpr uint64_t Ram_last = 0x43ffffff;

// Position-independent: linked at 0, placed wherever the loader finds room.
std::vector<uint8_t> roottask_elf()
{
  Elf_builder b;
  // Type 3 is ELF's ET_DYN. The loader adds the offset it picks to the entry: placed at
  // 0x40109000, entry 0x100 becomes the 0x40109100 the tests expect as the root task's start.
  b.file_type = 3;
  b.entry = 0x100;
  b.segment(Elf_segment::Load, Elf_segment::R | Elf_segment::X, 0, pattern_bytes(0x1800, 3));
  // The dynamic segment adds 16 bytes to the file but none to the loaded size: the region stays
  // 0x1800 bytes long. The file is a 64-byte ELF header, two program headers of 56, 6144 and 16
  // bytes, together the 6336 in the log of moved modules.
  b.segment(Elf_segment::Dynamic, Elf_segment::R | Elf_segment::W, 0x1800, pattern_bytes(16));
  return b.build();
}

// Fixture for a whole boot. A test first adjusts `kernel`, `platform` and `image`, then calls
// boot() or boot_fails(), which lay the image out in guest RAM and run startup, and last reads the
// log in `cap` and the pages through kip() and kopt(). Changes to `kernel` count only if made
// before its build() is called, as the image receives the bytes built at that moment.
struct Startup : Module_env
{
  Boot_modules_image_mode image_mode;
  Boot_image_builder image;
  Test_kernel kernel;

  Startup()
  {
    Host_state::loader_start = Load_addr;
    Host_state::loader_end = Area_addr;
    // The test platform's memory map reports this one region, unless a test gives "-mem=" options,
    // which take the map's place.
    platform.ram_regions = {Region(Guest_ram::Board_base, Ram_last, ".ram", Region::Ram)};
    platform.boot_modules = &image_mode;
    kopt_flags = 0;
    kernel_uart_config = {};
    // Modules are moved to this address before anything is loaded. It lies above the kernel at
    // 0x40200000 and Zeltor at 0x40400000, so the moved files do not occupy the places the
    // binaries are linked for. "-modaddr" changes it, and a test that boots twice sets it again.
    mod_addr = 0x41100000;
  }

  // The order of the calls is the order of the modules in the image: it gives the numbers 00 to 03
  // in the log and the order of the entries in the module-information record. Calling this a
  // second time adds four more modules to the same image.
  void add_default_modules(std::string kernel_args = "-nohlt -kmemsize=2048")
  {
    image.module(Mod_kind::Kernel, "tolvex", kernel.build(), kernel_args)
        .module(Mod_kind::Zeltor, "zeltor", program_elf(Zeltor_addr))
        .module(Mod_kind::Roottask, "roottask", roottask_elf(), "", {{"reloc", "1"}})
        .module(Mod_kind::Plain, "config.txt", pattern_bytes(100), "arg");
  }

  // Boots; returns the kernel entry startup jumped to, 0 if it did not.
  uint64_t boot(char const *cmdline)
  {
    // The image is placed anew for each boot, because the run before has moved its modules and
    // loaded programs into guest RAM.
    image.place(Load_addr, Info_addr, Area_addr);
    try {
      startup(read_loader_options(cmdline));
    } catch (Kernel_entered const &e) {
      return e.entry;
    }
    return 0;
  }

  // Counterpart of boot() for runs that must stop in the failure path; true when startup ended in
  // the test platform's reboot.
  bool boot_fails(char const *cmdline)
  {
    image.place(Load_addr, Info_addr, Area_addr);
    return ends_in_reboot([&] { startup(read_loader_options(cmdline)); });
  }

  // Both pages are read where the loaded kernel has them, not in the module file, so they are
  // meaningful only once startup has loaded the kernel. The addresses come from `kernel` and
  // follow its number of nodes.
  uint8_t const *kip(unsigned node = 0) const { return guest.ptr(kernel.kip_addr(node)); }
  uint8_t const *kopt(unsigned node = 0) const { return guest.ptr(kernel.kopt_addr(node)); }
};

// An empty line gives an empty string, while the newline that ends the text adds no further
// element. That is why the expected logs start with "" but do not end with one.
std::vector<std::string> lines(std::string const &text)
{
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    out.push_back(l);
  return out;
}


// The build line's date, time and compiler come from the build of the
// loader, not of this test: "  Build: #0 Mmm dd yyyy hh:mm:ss, <compiler>".
bool is_build_line(std::string const &l)
{
  // In the shape, 0 accepts a digit, A an upper-case and a lower-case letter, and any other
  // character must match itself. The digit after # is matched by the same rule, so the build
  // number may be any single digit.
  std::string const shape = "  Build: #0 Aaa 00 0000 00:00:00, ";
  // The shape is 34 characters long; a line needs at least one more, so a build line without a
  // compiler name is refused.
  if (l.size() <= shape.size())
    return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    char const c = l[i], s = shape[i];
    // Index 16 is the first digit of the day. The compiler's __DATE__ pads days below 10 with a
    // space, as in "Mar  7 2024", so a space is accepted there and nowhere else among the digits.
    bool const ok = s == '0' ? (isdigit(c) || (i == 16 && c == ' '))
                  : s == 'A' ? isupper(c)
                  : s == 'a' ? islower(c)
                  : c == s;
    if (!ok)
      return false;
  }
  return true;
}

// Compares line by line up to the end of the longer log, so a missing line and a surplus one both
// show as "<nothing>" on the other side. The checks are EXPECTs: one differing line does not hide
// the later ones. An expected "<build line>" is matched by shape instead of text.
void expect_log(std::string const &text, std::vector<std::string> const &want)
{
  std::vector<std::string> const got = lines(text);
  for (size_t i = 0; i < want.size() || i < got.size(); ++i) {
    std::string const w = i < want.size() ? want[i] : "<nothing>";
    std::string const g = i < got.size() ? got[i] : "<nothing>";
    if (w == "<build line>")
      EXPECT_TRUE(is_build_line(g)) << "line " << i << ": " << g;
    else
      EXPECT_EQ(g, w) << "line " << i;
  }
}

// The two raw words of a memory descriptor. The low bits of `first` hold type, sub-type and flag:
// 0x4010917e is address 0x40109000 with type 0xe, sub-type 7 and flag 0x100.
struct Descriptor { uint64_t first, last; };

// Reads n records of 16 bytes, starting at the offset the info page itself gives. n is not checked
// against a count in the page, so a caller can ask for one more than it expects and see that the
// next record is zero.
std::vector<Descriptor> descriptors(uint8_t const *kip, unsigned n)
{
  std::vector<Descriptor> out;
  uint8_t const *md = kip + Bytes::le32(kip + zo_kernel_info_t::Md_offset_off);
  for (unsigned i = 0; i < n; ++i)
    out.push_back({Bytes::le64(md + 16 * i), Bytes::le64(md + 16 * i + 8)});
  return out;
}

// This and the output operator have to stay in the same namespace as Descriptor: the vector
// comparison and GoogleTest's printing find them by argument-dependent lookup.
bool operator==(Descriptor a, Descriptor b) { return a.first == b.first && a.last == b.last; }
std::ostream &operator<<(std::ostream &o, Descriptor d)
{
  return o << std::hex << "{" << d.first << ", " << d.last << "}";
}

// Guest addresses are used as host pointers here, as in the casts of the module-information record
// below. This works because guest RAM is mapped in the test process at the board's own addresses.
std::string c_string(uint64_t addr) { return reinterpret_cast<char const *>(addr); }

// The reference boot: its complete log and the contents of both kernel pages are fixed here, and
// the other tests check only what differs. A change in module sizes, alignment or placement order
// shifts many of these numbers together.
TEST_F(Startup, OneNodeBootLogAndEveryFieldTheLoaderWrites)
{
  kopt_flags = 0x700000;  // as the board's UART set-up leaves them
  // A different value in each byte, 0x40, 0x41 and so on, so that a copy into the options page
  // that is shifted or cut short does not compare equal.
  for (unsigned i = 0; i < sizeof(kernel_uart_config.raw); ++i)
    kernel_uart_config.raw[i] = static_cast<uint8_t>(0x40 + i);
  // The dots reserve room for a value: "-utest_opts=abc" overwrites the first three of eight, and
  // the string keeps its length, "utest_opts=abc.....".
  kernel.kip.strings = {"Tolvex test kernel", "utest_opts=........", "arm,smmu-v3"};
  add_default_modules("-nohlt -kmemsize=2048 -utest_opts=abc");
  // What the options page holds when the barrier before the release
  // address is issued.
  std::vector<std::string> page_at_barrier;
  Host_state::on_event = [&](Host_state::Event const &e) {
    // Takes the bytes in front of the release address field. The length is passed explicitly
    // because the page contains zero bytes, at which a plain C string would end.
    if (e.kind == Host_state::Event::Kind::Dmb_ish)
      page_at_barrier.emplace_back(reinterpret_cast<char const *>(kopt()), zo_kernel_options_t::Cpu_spin_addr_off);
  };

  EXPECT_EQ(boot(""), Kernel_entry);

  // Each module starts on a new page: the kernel's 12520 bytes from 41100000 end at 411030e7, so
  // the next goes to 41104000. The last module moves first; as the targets lie higher than the
  // sources, this order keeps a move from overwriting a module that still waits. The region ends
  // printed here are inclusive.
  expect_log(cap.text(), {
    "",
    "Zo Bootstrapper",
    "<build line>",
    "  RAM: 0000000040000000 - 0000000043ffffff: 65536kB",
    "  Total RAM: 64MB",
    "  Scanning tolvex",
    "  Scanning zeltor",
    "  Scanning roottask",
    "  Moving up to 4 modules behind 41100000",
    "  moving module 03 { 40108000-40108063 } -> { 41107000-41107063 } [100]",
    "  moving module 02 { 40106000-401078bf } -> { 41105000-411068bf } [6336]",
    "  moving module 01 { 40105000-40105877 } -> { 41104000-41104877 } [2168]",
    "  moving module 00 { 40101000-401040e7 } -> { 41100000-411030e7 } [12520]",
    "  Loading tolvex",
    "  found node 0 kernel info page (via ELF) at 0x40201000",
    "  Loading zeltor",
    "  Loading roottask (offset +0x40109000)",
    "  found node 0 kernel options (via ELF) at 0x40202000",
    "  Zeltor config    node: 0   ip:40400010",
    "  Roottask config  node: 0   ip:40109100",
    "Regions of list 'regions'",
    "    [ 40100008,  40100fff] {      ff8} Boot   modinfo",
    "    [ 40109000,  4010a7ff] {     1800} Root   roottask",
    "    [ 4010b000,  4010bfff] {     1000} Root   mbi_rt",
    "    [ 40200000,  40202fff] {     3000} Kern   tolvex",
    "    [ 40400000,  404007ff] {      800} Zeltor zeltor",
    "    [ 41107000,  41107063] {       64} Root   Module",
    "  Starting kernel tolvex at 40200080",
  });

  // Kernel info page: RAM first, then the kept used regions in list order
  // (the loader's image and the module information are not reported).
  uint8_t const *k = kip();
  // The ends are rounded up to whole KiB: the plain module occupies 41107000 to 41107063, and its
  // descriptor ends at 0x411073ff. The region list has six entries; without modinfo five remain,
  // and with the RAM region in front that makes six descriptors.
  std::vector<Descriptor> const want_md = {
    {0x40000001, 0x43ffffff},
    {0x4010917e, 0x4010a7ff},  // root task: Root, sub-type 7, flag
    {0x4010b07e, 0x4010bfff},  // module-information record: Root, sub-type 7
    {0x40200002, 0x40202fff},  // kernel
    {0x40400103, 0x404007ff},  // Zeltor, flag
    {0x4110707e, 0x411073ff},  // the plain module: Root, sub-type 7
    {0, 0},                    // nothing after the last one
  };
  EXPECT_EQ(descriptors(k, 7), want_md);
  EXPECT_EQ(Bytes::le64(k + zo_kernel_info_t::Zeltor_ip_off), 0x40400010u);
  EXPECT_EQ(Bytes::le64(k + zo_kernel_info_t::Roottask_ip_off), 0x40109100u);
  uint64_t const mbi_addr = Bytes::le64(k + zo_kernel_info_t::Mbi_addr_off);
  EXPECT_EQ(mbi_addr, 0x4010b000u);
  EXPECT_EQ(memcmp(k + zo_kernel_info_t::Platform_name_off, "arm_virt\0\0\0\0\0\0\0\0", 16), 0);
  EXPECT_EQ(read_kip_strings(k), (std::vector<std::string>{
      "Tolvex test kernel", "utest_opts=abc.....", "arm,smmu-v3"}));

  // Kernel options page.
  uint8_t const *o = kopt();
  // 0x700000 was set before the boot and must survive it. 0x80 belongs to "-nohlt": the test with
  // two nodes boots without that option and reads 0x20000.
  EXPECT_EQ(Bytes::le32(o + zo_kernel_options_t::Flags_off), 0x720080u);
  EXPECT_EQ(Bytes::le32(o + zo_kernel_options_t::Kmemsize_off), 2048u);
  EXPECT_EQ(memcmp(o + zo_kernel_options_t::Uart_off, kernel_uart_config.raw, 28), 0);
  EXPECT_EQ(Bytes::le64(o + zo_kernel_options_t::Cpu_spin_addr_off), 0u);
  // The options are in the page before the one barrier, so a secondary
  // CPU that sees the release address sees them too.
  ASSERT_EQ(page_at_barrier.size(), 1u);
  EXPECT_EQ(page_at_barrier[0], std::string(reinterpret_cast<char const *>(o),
                                            zo_kernel_options_t::Cpu_spin_addr_off));
  EXPECT_EQ(Bytes::le32(o + zo_kernel_options_t::Magic_off), zo_kernel_options_t::Magic);

  // Module-information record: one entry per module, in image order.
  auto const *mbi = reinterpret_cast<zoutil_zomod_info const *>(mbi_addr);
  // An ASSERT, since the loop below reads four entries and would run past a shorter record.
  ASSERT_EQ(mbi->mods_count, 4u);
  struct Entry { uint64_t flags, start, end; char const *cmdline; };
  // The addresses are those after the move, and `end` is exclusive: 0x411030e8 here against
  // 411030e7 in the log. The command line is the module's name, followed by a space and its
  // arguments only if it has some.
  Entry const want_entries[] = {
    {1, 0x41100000, 0x411030e8, "tolvex -nohlt -kmemsize=2048 -utest_opts=abc"},
    {2, 0x41104000, 0x41104878, "zeltor"},
    {3, 0x41105000, 0x411068c0, "roottask"},
    {0, 0x41107000, 0x41107064, "config.txt arg"},
  };
  auto const *e = reinterpret_cast<zoutil_zomod_entry const *>(mbi->mods);
  for (unsigned i = 0; i < 4; ++i) {
    EXPECT_EQ(e[i].flags, want_entries[i].flags) << i;
    EXPECT_EQ(e[i].start, want_entries[i].start) << i;
    EXPECT_EQ(e[i].end, want_entries[i].end) << i;
    EXPECT_EQ(c_string(e[i].cmdline), want_entries[i].cmdline) << i;
  }
  EXPECT_EQ(memcmp(guest.ptr(0x41107000), pattern_bytes(100).data(), 100), 0);

  // The binaries are where they belong and were made visible to
  // instruction fetch.
  EXPECT_EQ(memcmp(guest.ptr(Kernel_addr), pattern_bytes(0x100).data(), 0x100), 0);
  EXPECT_EQ(memcmp(guest.ptr(Zeltor_addr), pattern_bytes(0x800, 7).data(), 0x800), 0);
  EXPECT_EQ(memcmp(guest.ptr(0x40109000), pattern_bytes(0x1800, 3).data(), 0x1800), 0);
  // Looks for a cache synchronisation that starts exactly at the load address of each program; its
  // length is not compared.
  for (uint64_t a : {Kernel_addr, Zeltor_addr, uint64_t{0x40109000}}) {
    bool synced = false;
    for (auto const &s : Host_state::icache_syncs)
      synced = synced || s.addr == a;
    EXPECT_TRUE(synced) << std::hex << a;
  }
  // Without "-mem=" the platform's memory map is asked for exactly once.
  EXPECT_EQ(platform.memory_map_calls, 1u);
}

// Two boots in one test: the log, the moved kernel module's first byte and the module address of
// the first are compared with the second. Module address and captured log are therefore reset in
// between.
TEST_F(Startup, NullAndEmptyCommandLinesBehaveAlike)
{
  add_default_modules();
  EXPECT_EQ(boot(nullptr), Kernel_entry);
  std::string const null_log = cap.text();
  uint8_t const first_word = *guest.ptr(0x41100000);
  cap.clear();
  mod_addr = 0x41100000;
  EXPECT_EQ(boot(""), Kernel_entry);
  // The comparison starts at the RAM line, which leaves out the banner and the build line.
  EXPECT_EQ(cap.text().substr(cap.text().find("  RAM:")), null_log.substr(null_log.find("  RAM:")));
  EXPECT_EQ(*guest.ptr(0x41100000), first_word);
  EXPECT_EQ(mod_addr, 0x41100000u);
  EXPECT_EQ(cap.uart.keys_read, 0u);
}

// Without marks in the ELF file the loader searches the loaded kernel for the info page's magic
// and takes the page after it for the options. The wording of the log tells the two ways apart:
// "(via ELF)" is missing here.
TEST_F(Startup, KernelWithoutPageMarksIsFoundByMagic)
{
  kernel.marks = false;
  add_default_modules();
  EXPECT_EQ(boot(""), Kernel_entry);
  std::string const log = cap.text();
  EXPECT_NE(log.find("  Loading tolvex\n  found kernel info page at 40201000\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find("  Loading roottask (offset +0x40109000)\n"
                     "  assuming kernel options directly following the KIP.\n"
                     "  Zeltor config"), std::string::npos) << log;
  // The same options as in the reference boot, but kopt_flags starts at 0, so the 0x700000 is
  // absent.
  EXPECT_EQ(Bytes::le32(kopt() + zo_kernel_options_t::Flags_off), 0x20080u);
  EXPECT_EQ(Bytes::le64(kip() + zo_kernel_info_t::Zeltor_ip_off), 0x40400010u);
}

// Only the kernel is required. For the other two the loader prints a warning and leaves a start
// address of 0, both in the log and in the info page.
TEST_F(Startup, MissingZeltorAndRoottaskOnlyWarn)
{
  image.module(Mod_kind::Kernel, "tolvex", kernel.build());
  EXPECT_EQ(boot(""), Kernel_entry);
  std::string const log = cap.text();
  EXPECT_NE(log.find("  Loading tolvex\n"
                     "  found node 0 kernel info page (via ELF) at 0x40201000\n"
                     "  WARNING: No zeltor module for node 0 -- setup might not boot!\n"
                     "  WARNING: No roottask module for node 0 -- setup might not boot!\n"
                     "  found node 0 kernel options (via ELF) at 0x40202000\n"
                     "  Zeltor config    node: 0   ip:00000000\n"
                     "  Roottask config  node: 0   ip:00000000\n"), std::string::npos) << log;
  EXPECT_EQ(Bytes::le64(kip() + zo_kernel_info_t::Zeltor_ip_off), 0u);
  EXPECT_EQ(Bytes::le64(kip() + zo_kernel_info_t::Roottask_ip_off), 0u);
}

// "-noserial" wins over "-wait": nothing is printed and no key is awaited, though "-wait" comes
// first. The kernel learns of it through bit 0x4: 0x20080 becomes 0x20084.
TEST_F(Startup, NoserialSilencesTheBootAndReachesTheKernel)
{
  add_default_modules();
  EXPECT_EQ(boot("-wait -noserial"), Kernel_entry);
  EXPECT_EQ(cap.raw(), "");
  EXPECT_EQ(cap.uart.keys_read, 0u);
  EXPECT_EQ(Bytes::le32(kopt() + zo_kernel_options_t::Flags_off), 0x20084u);
}

// Without a kernel module the boot must fail, and on a silent console nobody could answer the
// reboot prompt; the loader must restart without reading a key.
TEST_F(Startup, NoserialFailureRebootsWithoutWaiting)
{
  image.module(Mod_kind::Plain, "config.txt", pattern_bytes(10));
  EXPECT_TRUE(boot_fails("-noserial"));
  EXPECT_EQ(cap.raw(), "");
  EXPECT_EQ(cap.uart.keys_read, 0u);
  EXPECT_EQ(platform.reboots, 1u);
}

TEST_F(Startup, WaitPromptsBeforeTheBanner)
{
  add_default_modules();
  EXPECT_EQ(boot("-wait"), Kernel_entry);
  std::string const start = "\nZo Bootstrapper is waiting for key input to continue...\n"
                            "    ...going on.\n"
                            "\nZo Bootstrapper\n  Build: ";
  EXPECT_EQ(cap.text().substr(0, start.size()), start);
  EXPECT_EQ(cap.uart.keys_read, 1u);
}

// The two ranges touch at 0x42000000 yet stay separate, in the log and as two descriptors. The
// total is 32 + 16 = 48 MB.
TEST_F(Startup, MemOptionsReplaceThePlatformMemoryMap)
{
  add_default_modules();
  EXPECT_EQ(boot("-mem=32M@0x40000000 -mem=16M@0x42000000"), Kernel_entry);
  EXPECT_EQ(platform.memory_map_calls, 0u);
  EXPECT_NE(cap.text().find("  RAM: 0000000040000000 - 0000000041ffffff: 32768kB\n"
                            "  RAM: 0000000042000000 - 0000000042ffffff: 16384kB\n"
                            "  Total RAM: 48MB\n"), std::string::npos) << cap.text();
  EXPECT_EQ(descriptors(kip(), 2), (std::vector<Descriptor>{{0x40000001, 0x41ffffff},
                                                            {0x42000001, 0x42ffffff}}));
}

// What counts is that a "-mem=" option was given, not that it left any RAM. The limit of 0 drops
// the region, the total is 0MB, and the platform's map is still not consulted.
TEST_F(Startup, MemOptionDroppedByMaxmemStillSkipsThePlatformMap)
{
  add_default_modules();
  EXPECT_TRUE(boot_fails("-maxmem=0 -mem=32M@0x40000000"));
  EXPECT_EQ(platform.memory_map_calls, 0u);
  EXPECT_NE(cap.text().find("  Total RAM: 0MB\n"), std::string::npos) << cap.text();
}

// "-maxmem" counts in MB and cuts the 64 MB region at 0x41ffffff. "-modaddr" is relative to the
// start of RAM: 0x40000000 + 0x1000001 = 0x41000001, rounded up to the next page, 0x41001000.
TEST_F(Startup, MaxmemAndModaddrShapeMemoryUse)
{
  add_default_modules();
  EXPECT_EQ(boot("-maxmem=32 -modaddr 0x1000001"), Kernel_entry);
  EXPECT_NE(cap.text().find("  RAM: 0000000040000000 - 0000000041ffffff: 32768kB\n"
                            "  Total RAM: 32MB\n"), std::string::npos) << cap.text();
  EXPECT_NE(cap.text().find("  Moving up to 4 modules behind 41001000\n"), std::string::npos);
  EXPECT_EQ(mod_addr, 0x41001000u);
}

TEST_F(Startup, PresetFillsFreeRamAndSparesEverythingInUse)
{
  add_default_modules();
  // The loader's image (code, data, stack and tables on the board).
  memset(guest.ptr(Load_addr), 0x3c, Info_addr - Load_addr);
  // Only the low byte of the value is used: 0x1A5 fills with 0xa5.
  EXPECT_EQ(boot("-presetmem=0x1A5"), Kernel_entry);

  std::string const log = cap.text();
  // The filled ranges are the gaps between the used regions, even one of 8 bytes in front of
  // modinfo. The modules' original places from 40101000 are among them, since the modules have
  // been moved away by then. The fill comes after the kernel pages are written, so a region
  // missing from the list would lose its contents here.
  EXPECT_NE(log.find("  Roottask config  node: 0   ip:40109100\n"
                     "Presetting memory         40100000 -         40100007 to '0xa5'\n"
                     "Presetting memory         40101000 -         40108fff to '0xa5'\n"
                     "Presetting memory         4010a800 -         4010afff to '0xa5'\n"
                     "Presetting memory         4010c000 -         401fffff to '0xa5'\n"
                     "Presetting memory         40203000 -         403fffff to '0xa5'\n"
                     "Presetting memory         40400800 -         41106fff to '0xa5'\n"
                     "Presetting memory         41107064 -         43ffffff to '0xa5'\n"
                     "Regions of list"), std::string::npos) << log;
  for (uint64_t a = Load_addr; a < Info_addr; ++a)
    ASSERT_EQ(*guest.ptr(a), 0x3c) << std::hex << a;
  EXPECT_EQ(*guest.ptr(0x40100000), 0xa5);
  EXPECT_EQ(*guest.ptr(0x43ffffff), 0xa5);
  // What the kernel and the root task receive is intact.
  EXPECT_EQ(Bytes::le32(kip()), zo_kernel_info_t::Magic);
  EXPECT_EQ(memcmp(guest.ptr(0x41107000), pattern_bytes(100).data(), 100), 0);
  auto *mbi = reinterpret_cast<zoutil_zomod_info *>(0x4010b000);
  EXPECT_EQ(mbi->mods_count, 4u);
  EXPECT_EQ(c_string(mbi->entries()[3].cmdline), "config.txt arg");
}


// One way for a boot to fail. `setup` is a plain function pointer, so the lambdas in the table
// cannot capture and reach the test only through the fixture they are given.
struct Failure_case
{
  char const *what;
  void (*setup)(Startup &);
  char const *cmdline;
  char const *message;  // the end of the log before the reboot prompt
};

// Usable as a `setup` by itself and as the last step of others. It builds the kernel, so a case
// that changes `kernel` has to do so before calling it.
void with_modules(Startup &t) { t.add_default_modules(); }

// Many messages begin with the log line before the error, which pins the step at which the boot
// stopped. With md_offset 0xfc0 the page has 0x1000 - 0xfc0 = 64 bytes left, room for 4
// descriptors of 16 bytes, while 6 are needed. The bogus module address plus RAM's start
// 0x40000000 gives 0xffffffffffffffff, which cannot be rounded up to a page without wrapping.
Failure_case const failure_cases[] = {
  {"NoKernel",
   [](Startup &t) { t.image.module(Mod_kind::Plain, "config.txt", pattern_bytes(10)); },
   "", "  Total RAM: 64MB\nNo kernel module available\n"},
  {"NoPageForFirstNode", [](Startup &t) { t.kernel.kip_node_base = 1; with_modules(t); },
   "", "  Loading tolvex\nNo KIP found!\n"},
  {"NoPageAtAll",
   [](Startup &t) { t.kernel.marks = false; t.kernel.magic = false; with_modules(t); },
   "", "  Loading tolvex\ncould not find kernel info page, maybe your kernel is too old\n"},
  {"OptionsPageWithoutMagic",
   [](Startup &t) { t.kernel.kopt_magic = 0x5a6f4b44; with_modules(t); },
   "", "(via ELF) at 0x40202000\nCould not find kernel options page\n"},
  {"OptionsPageOfAnotherVersion",
   [](Startup &t) { t.kernel.kopt_version = 3; with_modules(t); },
   "", "(via ELF) at 0x40202000\nCannot boot kernel with incompatible options version: 3, need 4\n"},
  {"OptionsRecordWithoutTheNode",
   [](Startup &t) { t.kernel.kopt_node_base = 9; with_modules(t); },
   "", "  Loading roottask (offset +0x40109000)\nCannot find node in kernel options page\n"},
  {"ForeignKernel",
   [](Startup &t) { t.kernel.kip.version = 0x87004445; with_modules(t); },
   "", "(via ELF) at 0x40202000\ncannot load kernels other than Tolvex\n"},
  {"MdOffsetBelowPageSize",
   [](Startup &t) { t.kernel.kip.md_offset = 759; with_modules(t); },
   "", "Assertion `(unsigned long)md - (unsigned long)zoi >= sizeof(*zoi)' failed.\nAssertion\n"},
  {"DescriptorsBeyondThePage",
   [](Startup &t) { t.kernel.kip.md_offset = 0xfc0; with_modules(t); },
   "", "(via ELF) at 0x40202000\n"
       "Kernel info page: 6 memory descriptors needed, but only 4 fit\n"},
  {"BogusModaddr", with_modules,
   "-modaddr 0xffffffffbfffffff", "Bogus '-modaddr 0xffffffffbfffffff' parameter\n\n"},
  {"LoaderNotOnFirstNode", [](Startup &t) { t.platform.current = 1; with_modules(t); },
   "", "Assertion `plat->current_node() == first_node' failed.\nAssertion\n"},
  {"MoreThan128Modules",
   [](Startup &t) {
     with_modules(t);
     // Together with the four default modules this makes 129, one more than the loader accepts.
     for (unsigned i = 0; i < 125; ++i)
       t.image.module(Mod_kind::Plain, "m" + std::to_string(i), pattern_bytes(8));
   },
   "", "Assertion `mbi->mods_count <= 128' failed.\nAssertion\n"},
};

struct Startup_failure : Startup, ::testing::WithParamInterface<Failure_case> {};

TEST_P(Startup_failure, EndsInItsMessageAndTheFailurePath)
{
  Failure_case const &c = GetParam();
  c.setup(*this);
  EXPECT_TRUE(boot_fails(c.cmdline));
  std::string const log = cap.text();
  std::string const tail = c.message + reboot_prompt();
  // Guards the subtraction below: with a log shorter than the tail the unsigned difference would
  // wrap.
  ASSERT_GE(log.size(), tail.size()) << log;
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << log;
  EXPECT_EQ(platform.reboots, 1u);
}

// Names each test after its `what` instead of an index. GoogleTest requires such names to be
// unique and free of spaces and punctuation, which restricts what a new row may use.
INSTANTIATE_TEST_SUITE_P(Cases, Startup_failure, ::testing::ValuesIn(failure_cases),
                         [](auto const &info) { return std::string(info.param.what); });

// The space is checked before the first descriptor is written: the 64 bytes from 0xfc0 to the end
// of the page are still zero after the failure, not filled with the four that would fit.
TEST_F(Startup, DescriptorOverflowWritesNoDescriptor)
{
  kernel.kip.md_offset = 0xfc0;
  add_default_modules();
  EXPECT_TRUE(boot_fails(""));
  for (unsigned off = 0xfc0; off < 0x1000; ++off)
    ASSERT_EQ(kip()[off], 0) << std::hex << off;
}

// The 0xab in bits 16 to 23 does not matter, whereas the ForeignKernel case differs in the lowest
// byte, 0x87004445, and is refused.
TEST_F(Startup, IgnoredVersionByteStillBoots)
{
  kernel.kip.version = 0x87ab4444;
  add_default_modules();
  EXPECT_EQ(boot(""), Kernel_entry);
}

// The Arm64 checks run through startup as on the board.
struct Arm_test_platform : Test_platform
{
  Bare_arm_platform arm;
  // Only this step is handed to the Arm platform; memory map, modules and reboot remain those of
  // the test platform.
  void setup_kernel_config(zo_kernel_info_t *kip) override { arm.setup_kernel_config(kip); }
};

TEST_F(Startup, El2KernelStopsAtEl1AndBootsAtEl2)
{
  for (unsigned el : {1u, 2u}) {
    SCOPED_TRACE(el);
    Arm_test_platform arm;
    arm.ram_regions = platform.ram_regions;
    arm.boot_modules = &image_mode;
    // Declared after `arm`, so it is destroyed before the platform it refers to at the end of each
    // round.
    Platform_scope use_arm(&arm);
    // The CurrentEL register holds the level in bits 2 and 3: EL1 reads as 4, EL2 as 8.
    Host_state::current_el = el << 2;
    cap.clear();
    mod_addr = 0x41100000;
    // A fresh builder for the second round; the old one still holds the first round's four
    // modules.
    image = Boot_image_builder();
    kernel.kip.strings = {"Tolvex", "arm:hyp"};
    add_default_modules();
    if (el == 1) {
      EXPECT_TRUE(boot_fails(""));
      EXPECT_NE(cap.text().find("  found node 0 kernel info page (via ELF) at 0x40201000\n"
                                "Kernel requires EL2 (virtualization) but running in EL1.\n"
                                + reboot_prompt()), std::string::npos) << cap.text();
    } else {
      EXPECT_EQ(boot(""), Kernel_entry);
      EXPECT_EQ(arm.arm.kernel_type, EL_Support::EL2);
      // On the successful path the platform step also copies ID registers into the info page, here
      // the first two of the recorded set, 8 bytes each.
      EXPECT_EQ(Bytes::le64(kip() + 0x1f8), Host_state::id_regs[0]);
      EXPECT_EQ(Bytes::le64(kip() + 0x200), Host_state::id_regs[1]);
    }
  }
}

std::vector<Boot_image::Attr> on_node(char const *n) { return {{"nodes", n}}; }

// Nodes are handled one after the other: node 1's page is searched and its modules loaded only
// after node 0's start addresses are set. Scanning follows the nodes too, so roottask comes before
// zeltor1, while moving follows the image order. Each node has its own info page, but the options
// are records 0xc0 bytes apart on one page, at 0x40203000 and 0x402030c0.
TEST_F(Startup, SeveralNodesGetTheirOwnPages)
{
  platform.nodes = 3;  // the kernel has pages for two: the third is skipped
  kernel.nodes = 2;
  kernel.kip.strings = {"Tolvex test kernel", "utest_opts=......"};
  image.module(Mod_kind::Kernel, "tolvex", kernel.build(), "-kmemsize 64 -utest_opts=xy")
      .module(Mod_kind::Zeltor, "zeltor0", program_elf(Zeltor_addr), "", on_node("0"))
      .module(Mod_kind::Zeltor, "zeltor1", program_elf(0x40500000), "", on_node("1"))
      .module(Mod_kind::Roottask, "roottask", roottask_elf(), "", {{"nodes", "0"}, {"reloc", "1"}});

  EXPECT_EQ(boot(""), Kernel_entry);

  expect_log(cap.text(), {
    "",
    "Zo Bootstrapper",
    "<build line>",
    "  RAM: 0000000040000000 - 0000000043ffffff: 65536kB",
    "  Total RAM: 64MB",
    "  Scanning tolvex",
    "  Scanning zeltor0",
    "  Scanning roottask",
    "  Scanning zeltor1",
    "  Moving up to 4 modules behind 41100000",
    "  moving module 03 { 40108000-401098bf } -> { 41107000-411088bf } [6336]",
    "  moving module 02 { 40107000-40107877 } -> { 41106000-41106877 } [2168]",
    "  moving module 01 { 40106000-40106877 } -> { 41105000-41105877 } [2168]",
    "  moving module 00 { 40101000-401050e7 } -> { 41100000-411040e7 } [16616]",
    "  Loading tolvex",
    "  found node 0 kernel info page (via ELF) at 0x40201000",
    "  Loading zeltor0",
    "  Loading roottask (offset +0x4010a000)",
    "  found node 0 kernel options (via ELF) at 0x40203000",
    "  Zeltor config    node: 0   ip:40400010",
    "  Roottask config  node: 0   ip:4010a100",
    "  found node 1 kernel info page (via ELF) at 0x40202000",
    "  Loading zeltor1",
    "  WARNING: No roottask module for node 1 -- setup might not boot!",
    "  found node 1 kernel options (via ELF) at 0x402030c0",
    "  Zeltor config    node: 1   ip:40500010",
    "  Roottask config  node: 1   ip:00000000",
    "Regions of list 'regions'",
    "    [ 40100008,  40100fff] {      ff8} Boot   modinfo",
    "    [ 4010a000,  4010b7ff] {     1800} Root   roottask",
    "    [ 4010c000,  4010cfff] {     1000} Root   mbi_rt",
    "    [ 40200000,  40203fff] {     4000} Kern   tolvex",
    "    [ 40400000,  404007ff] {      800} Zeltor zeltor0",
    "    [ 40500000,  405007ff] {      800} Zeltor zeltor1",
    "  Starting kernel tolvex at 40200080",
  });

  // The second node's page got the first one's string area, then its own
  // placeholder value.
  std::vector<std::string> const strings = {"Tolvex test kernel", "utest_opts=xy...."};
  EXPECT_EQ(read_kip_strings(kip(0)), strings);
  EXPECT_EQ(kip(1)[zo_kernel_info_t::Strings_offset_off], 0x30);
  EXPECT_EQ(read_kip_strings(kip(1)), strings);
  EXPECT_EQ(Bytes::le64(kip(1) + zo_kernel_info_t::Zeltor_ip_off), 0x40500010u);
  EXPECT_EQ(Bytes::le64(kip(1) + zo_kernel_info_t::Roottask_ip_off), 0u);
  // There is a single module-information record; node 1's page points to the same one that the
  // region list shows as mbi_rt.
  EXPECT_EQ(Bytes::le64(kip(1) + zo_kernel_info_t::Mbi_addr_off), 0x4010c000u);
  EXPECT_EQ(memcmp(kip(1) + zo_kernel_info_t::Platform_name_off, "arm_virt\0\0\0\0\0\0\0\0", 16), 0);
  // The region list is shared between the nodes, so node 1's page reports node 0's root task and
  // Zeltor as well as its own.
  EXPECT_EQ(descriptors(kip(1), 7), (std::vector<Descriptor>{
      {0x40000001, 0x43ffffff},
      {0x4010a17e, 0x4010b7ff},
      {0x4010c07e, 0x4010cfff},
      {0x40200002, 0x40203fff},
      {0x40400103, 0x404007ff},
      {0x40500103, 0x405007ff},
      {0, 0}}));
  // Both records receive the same kernel options and differ in the node number.
  for (unsigned n = 0; n < 2; ++n) {
    EXPECT_EQ(Bytes::le32(kopt(n) + zo_kernel_options_t::Flags_off), 0x20000u) << n;
    EXPECT_EQ(Bytes::le32(kopt(n) + zo_kernel_options_t::Kmemsize_off), 64u) << n;
    EXPECT_EQ(Bytes::le32(kopt(n) + zo_kernel_options_t::Node_off), n);
  }
}

// The search by magic knows no nodes and returns the same page again. Node 1 therefore overwrites
// node 0's values, the log names node 0 twice, and the start address that remains is zeltor1's,
// 0x40500010.
TEST_F(Startup, FurtherNodeOnTheSamePageWritesItAgain)
{
  platform.nodes = 2;
  kernel.marks = false;  // found by magic: every node gets the one page
  image.module(Mod_kind::Kernel, "tolvex", kernel.build())
      .module(Mod_kind::Zeltor, "zeltor0", program_elf(Zeltor_addr), "", on_node("0"))
      .module(Mod_kind::Zeltor, "zeltor1", program_elf(0x40500000), "", on_node("1"));
  EXPECT_EQ(boot(""), Kernel_entry);
  std::string const log = cap.text();
  EXPECT_NE(log.find("  Zeltor config    node: 0   ip:40400010\n"
                     "  Roottask config  node: 0   ip:00000000\n"
                     "  found kernel info page at 40201000\n"
                     "  Loading zeltor1\n"
                     "  WARNING: No roottask module for node 1 -- setup might not boot!\n"
                     "  assuming kernel options directly following the KIP.\n"
                     "  Zeltor config    node: 0   ip:40500010\n"), std::string::npos) << log;
  // Writing the page a second time must leave the version strings as the kernel was built with
  // them.
  EXPECT_EQ(read_kip_strings(kip(0)), kernel.kip.strings);
  EXPECT_EQ(Bytes::le64(kip(0) + zo_kernel_info_t::Zeltor_ip_off), 0x40500010u);
}

} // namespace
