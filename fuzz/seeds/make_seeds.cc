// Writes the seed corpus of every fuzz target: small, well-formed inputs
// built with the same builders the unit tests use, so the fuzzers start
// from inputs that reach deep into each parser.
//   make_seeds OUT_DIR     (one sub-folder per target)
#include "area_writer.h"
#include "boot_image/image_info.h"
#include "boot_image/mod_header.h"
#include "lib/bytes.h"
#include "lib/raw_bytes.h"
#include "pe_image.h"
#include "support/elf_builder.h"
#include "ARCH-host/machine/guest_ram.h"
#include "support/kip_page.h"
#include "support/loader_stub.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

using Bytes_t = std::vector<uint8_t>;

// Set once in main before a seed function runs; write_seed builds its paths from it.
std::string out_dir;

// Creates the target's folder on first use. The mkdir result is ignored because the folder exists
// from the second seed on; a folder that really could not be made shows up when fopen fails. An
// existing seed of the same name is overwritten.
void write_seed(std::string const &target, std::string const &name, Bytes_t const &b)
{
  std::string const dir = out_dir + "/" + target;
  mkdir(dir.c_str(), 0755);
  std::string const path = dir + "/" + name;
  FILE *f = fopen(path.c_str(), "wb");
  // fclose belongs in the test because buffered bytes may reach the disk only then, so a full disk
  // can surface there. An empty seed passes, as 0 bytes written equals size 0.
  if (!f || fwrite(b.data(), 1, b.size(), f) != b.size() || fclose(f) != 0) {
    perror(path.c_str());
    exit(1);
  }
}

Bytes_t text(std::string const &s) { return Bytes_t(s.begin(), s.end()); }

void append(Bytes_t &to, Bytes_t const &b) { to.insert(to.end(), b.begin(), b.end()); }

// Lowest n bytes of v, least significant first: le(0x1234, 2) gives 34 12. Higher bytes are
// dropped silently, and n must not exceed 8, since shifting a 64-bit value by 64 or more is
// undefined.
Bytes_t le(uint64_t v, unsigned n)
{
  Bytes_t b(n);
  for (unsigned i = 0; i < n; ++i)
    b[i] = static_cast<uint8_t>(v >> (8 * i));
  return b;
}

// The command line starts with the module's own name, so mod(1, "kernel", "-x") gets "kernel -x"
// and empty args leave no trailing space. Both md5 fields are constant 32-character strings, not
// computed from the payload.
Boot_image::Module_input mod(uint8_t kind, std::string const &name, std::string const &args,
                             std::vector<Boot_image::Attr> attrs = {}, size_t size = 24)
{
  Boot_image::Module_input m;
  m.kind = kind;
  m.name = name;
  m.cmdline = args.empty() ? name : name + " " + args;
  m.payload = pattern_bytes(size);
  m.md5_a = std::string(32, 'a');
  m.md5_b = std::string(32, 'b');
  m.attrs = std::move(attrs);
  return m;
}

// Shared by the boot area and image seeds. The position in the vector becomes the number in the
// seed's file name, so inserting an area in the middle renames the later seeds.
std::vector<Boot_image::Area_input> areas()
{
  std::vector<Boot_image::Area_input> v;
  Boot_image::Area_input full;
  full.cmdline = "-modaddr 0x1000000 -presetmem=0";
  full.image_attrs = {{"zoi:PT", "arm_virt"}, {"zoi:QEMUcmd", "zo-run x.efi"}};
  full.modules = {mod(1, "kernel", "-nokmon -serial_esc"), mod(2, "zeltor", ""),
                  mod(3, "roottask", "rom/hello", {{"reloc", "1"}}),
                  mod(0, "hello", "", {{"nodes", "0-3"}}),
                  mod(0, "config.cfg", "arg1 arg2", {{"nodes", "1:4-5:7"}, {"reloc", ""}})};
  v.push_back(full);

  Boot_image::Area_input wide;
  wide.cmdline = "";
  Boot_image::Attr a{"nodes", "2-9", 3, 2};
  Boot_image::Attr b{"reloc", "yes", 1, 0};
  // The 5000-byte payload needs more than one 4 KiB page, and the second module has an attribute
  // with an empty value.
  wide.modules = {mod(1, "k", "", {a, b}), mod(0, "m", "", {{"nodes", ""}}, 5000)};
  v.push_back(wide);

  Boot_image::Area_input one;
  one.modules = {mod(1, "kernel", "")};
  v.push_back(one);
  return v;
}

// Seed layout: three 8-byte little-endian numbers (header offset, area size, module offset), then
// the area itself from byte 24 on.
Bytes_t boot_area_seed(Boot_image::Area const &a, uint64_t mod_offset)
{
  Bytes_t s = le(a.header_offset, 8);
  append(s, le(a.bytes.size(), 8));
  append(s, le(mod_offset, 8));
  append(s, a.bytes);
  return s;
}

void boot_area_seeds()
{
  unsigned i = 0;
  for (Boot_image::Area_input const &in : areas()) {
    Boot_image::Area const a = Boot_image::write_area(in);
    // Modules moved to guest RAM, and within the image from its first
    // payload on.
    write_seed("boot_area_fuzz", "area" + std::to_string(i), boot_area_seed(a, ~0ull));
    // The counter advances only here, so both seeds of one area carry the same number: area0 and
    // area0_in_place.
    write_seed("boot_area_fuzz", "area" + std::to_string(i++) + "_in_place",
               boot_area_seed(a, a.payload_offsets.front()));
  }

  // Small payloads at odd offsets in the first payload page, the module
  // address at that page: the first module moves down to the page start,
  // the others up over what the first one's page tail covers.
  Boot_image::Area_input in;
  in.modules = {mod(1, "kernel", "", {}, 0x30), mod(0, "a", "", {}, 0x50),
                mod(0, "b", "", {}, 0x20)};
  Boot_image::Area a = Boot_image::write_area(in);
  uint64_t const page = a.payload_offsets.front();
  // Relative to the page, the payloads land at 0x10-0x40, 0x58-0xa8 and 0xc0-0xe0: each starts
  // 0x18 bytes after the previous one ends.
  uint64_t at = page + 0x10;
  for (unsigned m = 0; m < in.modules.size(); ++m) {
    Bytes_t const &p = in.modules[m].payload;
    // Clearing must come before the copy: the first module's new place at page + 0x10 overlaps its
    // old one at the page start. The bytes come from the input, not from the area, so nothing is
    // lost.
    memset(&a.bytes[a.payload_offsets[m]], 0, p.size());
    memcpy(&a.bytes[at], p.data(), p.size());
    uint64_t const rec = a.header_offset + Mod_header::Size + Mod_info::Size * m;
    // The data offset is stored relative to the module's own info record, not to the area, hence
    // the subtraction of rec.
    Bytes::put_le64(&a.bytes[rec + Mod_info::Data_offset_off], at - rec);
    at += p.size() + 0x18;
  }
  write_seed("boot_area_fuzz", "small_payloads_in_one_page", boot_area_seed(a, page));
}

void image_info_seeds()
{
  unsigned i = 0;
  for (Boot_image::Area_input const &in : areas()) {
    Boot_image::Area const a = Boot_image::write_area(in);
    // The loader stand-in grown by the area, as the image builder writes it.
    Bytes_t f = loader_stub();
    Parsed<Pe_image> const parsed = parse_pe(Byte_view(f.data(), f.size()));
    if (!parsed.ok()) {
      fprintf(stderr, "loader stand-in: %s\n", parsed.error().what);
      exit(1);
    }
    Pe_image const pe = parsed.value();
    uint64_t const start = f.size();
    Boot_image::fill_image_info(&f[Loader_stub_record],
                                {start, start, start + a.size, start + a.header_offset, start});
    extend_pe(f.data(), pe, static_cast<uint32_t>(a.size));
    append(f, a.bytes);
    write_seed("image_info_fuzz", "image" + std::to_string(i++), f);
  }
}

void elf_seeds()
{
  constexpr uint64_t base = Guest_ram::Board_base + 0x200000;

  // A kernel: code, a page holding the info page and its options record
  // behind it, both named by their own program headers.
  Bytes_t image(0x2000, 0);
  memcpy(image.data(), "\x1f\x20\x03\xd5", 4);
  Kip_layout k;
  k.strings = {"Tolvex fuzz kernel", "utest_opts=xxxxxxxx", "arm:hyp"};
  // The info page sits at image offset 0x1000 and the options record at 0x1400, in the same page.
  // The Kip and Kopt segments below name base plus these offsets, so change them together.
  write_kip(&image[0x1000], k);
  write_kopt(&image[0x1400], 0);
  Elf_builder kernel;
  kernel.entry = base;
  // 0x2000 file bytes against 0x3000 in memory leave a 0x1000-byte tail to be cleared.
  kernel.segment(Elf_segment::Load, Elf_segment::R | Elf_segment::X, base, image, 0x3000);
  kernel.segment(Elf_segment::Kip, Elf_segment::R, base + 0x1000, {}, 0x1000);
  kernel.segment(Elf_segment::Kopt, Elf_segment::R, base + 0x1400, {}, 0xc0);
  write_seed("elf_fuzz", "kernel", kernel.build());

  // The same kernel with regions at 1 KiB block edges: one whose last byte
  // is the first byte of a block, and a one-byte one at a block start.
  Elf_builder edges = kernel;
  edges.segments[0].mem_size = 0x3001;
  edges.segment(Elf_segment::Load, Elf_segment::R | Elf_segment::W, base + 0x4000, {}, 1);
  write_seed("elf_fuzz", "kernel_block_edges", edges.build());

  // A kernel found by the info page's magic, two segments.
  Elf_builder magic;
  magic.entry = base + 0x10000;
  magic.segment(Elf_segment::Load, Elf_segment::R | Elf_segment::X, base + 0x10000,
                pattern_bytes(64));
  // No Kip segment here: the info page is inside this segment's bytes, at base + 0x21000.
  magic.segment(Elf_segment::Load, Elf_segment::R | Elf_segment::W, base + 0x20000, image, 0x4000);
  write_seed("elf_fuzz", "kernel_magic", magic.build());

  // Position-independent, linked at 0 (outside RAM): relocated.
  Elf_builder pie;
  // 3 is ET_DYN, the ELF type of shared objects and position-independent executables.
  pie.file_type = 3;
  pie.entry = 0x40;
  pie.segment(Elf_segment::Load, Elf_segment::R | Elf_segment::X, 0, pattern_bytes(256), 0x1000,
              0x10000);
  // Starts right behind the first segment's 256 file bytes, but still within its 0x1000 bytes of
  // memory.
  pie.segment(Elf_segment::Dynamic, Elf_segment::R, 0x100, pattern_bytes(32));
  pie.segment(Elf_segment::Load, Elf_segment::R | Elf_segment::W, 0x10000, pattern_bytes(16),
              0x2000, 0x10000);
  write_seed("elf_fuzz", "pie", pie.build());

  // A segment on top of the loader's own image.
  Elf_builder over;
  over.segment(Elf_segment::Load, Elf_segment::R, Guest_ram::Board_base, pattern_bytes(16));
  write_seed("elf_fuzz", "over_loader", over.build());
}

void options_seeds()
{
  struct Case { char const *name; std::string cmdline; Kip_layout kip; };
  Kip_layout plain;
  plain.strings = {"Tolvex", "utest_opts=xxxxxxxxxxxxxxxx", "arm:hyp", "utest_opts="};
  Kip_layout full = plain;
  full.md_offset = 0xf00;
  Case const cases[] = {
    {"loader", "-mem=16M@0x40000000 -mem=0x100000@0x41000000 -maxmem=64 -modaddr 0x1000000 "
               "-presetmem=0xa5 -wait -noserial", plain},
    {"loader_units", "-mem=1G@0x40000000 -maxmem=20 -modaddr=0x200000 -mem=4k@0x80000000",
     plain},
    {"kernel", " -nokmon -serial_esc -kmemsize=2048 -tbuf_entries 100 -out_buf=0x10 "
               "-kmon_cmd=hello -utest_opts=abcdef -comport 1 -wait", full},
  };
  for (Case const &c : cases) {
    Bytes_t s = text(c.cmdline);
    s.push_back(0);
    Bytes_t page(4096, 0);
    write_kip(page.data(), c.kip);
    append(s, page);
    write_seed("options_fuzz", c.name, s);
  }
  // One option each as written, and no page, so that the mutations fall on
  // the line: a digit more or less and the loader reads otherwise, or
  // stops.
  struct Line { char const *name, *text; };
  Line const lines[] = {
    {"presetmem", "-presetmem=0xa5"},
    {"maxmem", "-maxmem=17592186044415"},
    {"modaddr", "-modaddr 0x3ffff000"},
    {"mem_top", "-mem=1G@0xffffffffc0000000"},
    {"mem_pair", "-mem=1M@0x40000000 -mem=1M@0x40100000"},
  };
  for (Line const &l : lines) {
    Bytes_t s = text(l.text);
    s.push_back(0);
    write_seed("options_fuzz", l.name, s);
  }
}

void machine_options_seeds()
{
  std::vector<std::vector<std::string>> const lines = {
    {"--mem", "1.5G", "--cpus", "8", "--ramfb", "800x600", "--el2", "--smmu"},
    {"--firmware=u-boot", "--mem=0.5G", "--ramfb", "--ramfb=1024x768", "--cpus"},
    {"010", "+512", "0x2", "512K", "1T", "16383x16", "edk2"},
  };
  unsigned i = 0;
  for (std::vector<std::string> const &words : lines) {
    Bytes_t s;
    for (std::string const &w : words) {
      append(s, text(w));
      s.push_back(0);
    }
    write_seed("machine_options_fuzz", "words" + std::to_string(i++), s);
  }
}

// One 64-byte fw_cfg directory entry: big-endian size and selector, two reserved zero bytes, then
// the name from byte 8. The name must stay below 56 characters, which keeps a terminating zero and
// the copy inside the entry.
Bytes_t dir_entry(uint32_t size, uint16_t select, std::string const &name)
{
  Bytes_t e(64, 0);
  Bytes::put_be32(e.data(), size);
  Bytes::put_be16(e.data() + 4, select);
  memcpy(e.data() + 8, name.data(), name.size());
  return e;
}

void fw_cfg_seeds()
{
  struct Case { char const *name; uint8_t features; std::string res; bool ramfb; };
  Case const cases[] = {
    {"ramfb_1024x768", 3, "1024x768", true},
    {"ramfb_default", 3, "", true},
    {"no_ramfb", 3, "640x480", false},
    {"no_dma", 1, "", true},
  };
  for (Case const &c : cases) {
    // Four bytes are held free for the entry count, which is known and filled in only after the
    // optional entries are added.
    Bytes_t dir(4, 0);
    uint32_t n = 0;
    append(dir, dir_entry(4, 0x22, "etc/boot-fail-wait")), ++n;
    if (!c.res.empty())
      append(dir, dir_entry(static_cast<uint32_t>(c.res.size()), 0x20, "opt/org.vurk/fb_res")), ++n;
    if (c.ramfb)
      append(dir, dir_entry(28, 0x21, "etc/ramfb")), ++n;
    Bytes::put_be32(dir.data(), n);
    // The braces make a one-byte vector holding the feature bits; parentheses would make that many
    // zero bytes. Behind it come the directory's length, the directory and the resolution text.
    // Three entries give 4 + 3 * 64 = 196 bytes.
    Bytes_t s{c.features};
    append(s, le(dir.size(), 2));
    append(s, dir);
    append(s, text(c.res));
    write_seed("fw_cfg_fuzz", c.name, s);
  }
}

void manifest_seeds()
{
  write_seed("manifest_fuzz", "full", text(
    "cmdline -modaddr 0x1000000 -presetmem=0        # the loader's own command line\n"
    "kernel   path/to/kernel.elf  -nokmon -serial_esc\n"
    "zeltor   path/to/zeltor.elf\n"
    "roottask /abs/roottask.elf rom/hello\n"
    "module   path/to/hello\n"
    "attr     nodes 0-3\n"
    "attr     reloc 1\n"
    "attr     empty\n"
    "module   path/to/config.cfg arg1\targ2\r\n"));
  // Repeats cmdline and gives an attr without a name.
  write_seed("manifest_fuzz", "errors", text("kernel k\ncmdline a\ncmdline b\nattr\nbogus x\n"));
}

} // namespace

int main(int argc, char **argv)
{
  if (argc != 2) {
    fprintf(stderr, "usage: make_seeds OUT_DIR\n");
    return 2;
  }
  out_dir = argv[1];
  mkdir(out_dir.c_str(), 0755);
  boot_area_seeds();
  image_info_seeds();
  elf_seeds();
  options_seeds();
  machine_options_seeds();
  fw_cfg_seeds();
  manifest_seeds();
  return 0;
}
