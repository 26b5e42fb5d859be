// zo-image from the command line: building an image from a manifest,
// listing it, reproducible output, and every refusal.
#include "area_reader.h"
#include "boot_image/image_info.h"
#include "boot_image/mod_header.h"
#include "boot_modules/boot_modules_image_mode.h"
#include "support/elf_builder.h"
#include "support/module_env.h"

#include "lib/bytes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::vector<uint8_t> slurp(std::string const &path)
{
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spit(std::string const &path, std::string const &text)
{
  std::ofstream(path, std::ios::binary) << text;
}

void spit(std::string const &path, std::vector<uint8_t> const &bytes)
{
  std::ofstream(path, std::ios::binary)
    .write(reinterpret_cast<char const *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool exists(std::string const &path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A loader image shaped like ours: the PE header at 0 inside .text, .data
// last and ending at SizeOfImage, the image-info record in .data, the file
// exactly as long as the image.
std::vector<uint8_t> fake_loader(bool with_record = true)
{
  std::vector<uint8_t> f(0x3000, 0);
  f[0] = 'M'; f[1] = 'Z';
  Bytes::put_le32(&f[0x3c], 0x40);
  memcpy(&f[0x40], "PE\0\0", 4);
  Bytes::put_le16(&f[0x44], 0xaa64);
  Bytes::put_le16(&f[0x46], 2);       // sections
  Bytes::put_le16(&f[0x54], 0xa0);    // optional header size
  uint64_t const opt = 0x58;
  Bytes::put_le16(&f[opt], 0x20b);
  Bytes::put_le32(&f[opt + 56], 0x3000);
  uint64_t const sect = opt + 0xa0;
  struct { char const *name; uint32_t addr, size; } const s[] = {
    {".text", 0x1000, 0x1000}, {".data", 0x2000, 0x1000}};
  for (unsigned i = 0; i < 2; ++i) {
    uint8_t *h = &f[sect + 40 * i];
    memcpy(h, s[i].name, strlen(s[i].name));
    Bytes::put_le32(h + 8, s[i].size);
    Bytes::put_le32(h + 12, s[i].addr);
    Bytes::put_le32(h + 16, s[i].size);
    Bytes::put_le32(h + 20, s[i].addr);
  }
  if (with_record)
    memcpy(&f[0x2468], Image_info::Magic, Image_info::Magic_len);
  return f;
}

struct Result { int status; std::string out, err; };

struct Zo_image : ::testing::Test
{
  std::string dir;

  void SetUp() override
  {
    char tmpl[] = "/tmp/zo-image-test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    spit(dir + "/loader.efi", fake_loader());
  }
  void TearDown() override
  {
    std::string const cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }

  std::string path(std::string const &name) const { return dir + "/" + name; }

  Result run(std::string const &args, std::string const &env = "SOURCE_DATE_EPOCH=1700000000") const
  {
    std::string const cmd = "cd '" + dir + "' && env " + env + " " ZO_IMAGE " " + args
                            + " >'" + dir + "/stdout' 2>'" + dir + "/stderr'";
    int const st = system(cmd.c_str());
    auto text = [&](char const *n) {
      std::vector<uint8_t> const b = slurp(path(n));
      return std::string(b.begin(), b.end());
    };
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, text("stdout"), text("stderr")};
  }

  Result build(std::string const &manifest, std::string const &loader = "loader.efi",
            std::string const &out = "out.efi") const
  {
    return run("build --loader " + loader + " --manifest " + manifest + " -o " + out);
  }
};

TEST_F(Zo_image, BuildsAnImageTheLoaderReads)
{
  mkdir(path("guests").c_str(), 0755);
  Elf_builder k;
  k.segment(Elf_segment::Load, Elf_segment::R | Elf_segment::X, 0x40200000, pattern_bytes(0x40));
  spit(path("guests/kernel.elf"), k.build());
  spit(path("guests/zeltor.elf"), pattern_bytes(0x30, 3));
  spit(path("guests/roottask.elf"), pattern_bytes(0x20, 5));
  spit(path("hello"), std::string("hello world\n"));
  spit(path("config.cfg"), std::string("x=1\n"));
  // Paths in the manifest are relative to its own folder.
  mkdir(path("img").c_str(), 0755);
  spit(path("img/m.txt"),
       std::string("# demo image\n"
                   "cmdline -modaddr 0x1000000 -presetmem=0   # loader options\n"
                   "module   ../hello\n"
                   "attr     nodes 0-3\n"
                   "attr     reloc 1\n"
                   "kernel   ../guests/kernel.elf  -nokmon   -serial_esc\n"
                   "zeltor   ../guests/zeltor.elf\n"
                   "attr     nodes\n"
                   "roottask ../guests/roottask.elf rom/hello\n"
                   "attr     reloc 1\n"
                   "module   ../config.cfg arg1 arg2\n"));
  Result const r = build("img/m.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  Result const i = run("info out.efi");
  EXPECT_EQ(i.status, 0) << i.err;
  EXPECT_NE(i.out.find("loader command line: -modaddr 0x1000000 -presetmem=0\n"), std::string::npos);
  std::vector<std::string> const rows = {
    "0    kernel    kernel.elf           kernel.elf -nokmon -serial_esc                  184  -                        ok",
    "1    module    hello                hello                                            12  nodes=0-3,reloc=1        ok",
    "2    zeltor    zeltor.elf           zeltor.elf                                       48  nodes=                   ok",
    "3    roottask  roottask.elf         roottask.elf rom/hello                           32  reloc=1                  ok",
    "4    module    config.cfg           config.cfg arg1 arg2                              4  -                        ok",
  };
  size_t at = 0;
  for (std::string const &row : rows) {
    size_t const p = i.out.find(row + "\n", at);
    EXPECT_NE(p, std::string::npos) << row << "\nin:\n" << i.out;
    at = p == std::string::npos ? at : p;
  }

  // The PE image grew by the area, and the firmware loads it all.
  std::vector<uint8_t> const img = slurp(path("out.efi"));
  ASSERT_GT(img.size(), 0x3000u);
  EXPECT_EQ(img.size() % 4096, 0u);
  EXPECT_EQ(Bytes::le32(&img[0x58 + 56]), img.size());
  uint64_t const data = 0x58 + 0xa0 + 40;
  EXPECT_EQ(Bytes::le32(&img[data + 8]), img.size() - 0x2000);
  EXPECT_EQ(Bytes::le32(&img[data + 16]), img.size() - 0x2000);

  uint8_t const *rec = &img[0x2468];
  EXPECT_EQ(Bytes::le32(rec + Image_info::Stamp_off), 2u);
  EXPECT_EQ(Bytes::le64(rec + Image_info::Reserved3_off), 3u);
  EXPECT_EQ(Bytes::le64(rec + Image_info::Loader_end_off), 0x3000u);
  EXPECT_EQ(Bytes::le64(rec + Image_info::Area_start_off), 0x3000u);
  EXPECT_EQ(Bytes::le64(rec + Image_info::Attr_offset_off), 0x3000u);
  EXPECT_EQ(Bytes::le64(rec + Image_info::Optional_addr_off), img.size());

  Boot_image::Read_area area;
  std::string error;
  ASSERT_TRUE(Boot_image::read_area(Byte_view(img.data(), img.size()),
                                    Bytes::le64(rec + Image_info::Header_offset_off), 0x3000,
                                    area, error)) << error;
  std::vector<std::string> keys;
  for (Boot_image::Attr const &a : area.image_attrs)
    keys.push_back(a.key);
  EXPECT_EQ(keys, (std::vector<std::string>{
    "zoi:PT", "zoi:QEMUcmd", "zoi:creation-date", "zoi:creation-host", "zoi:creation-name",
    "zoi:creation-user", "zoi:info-url", "zoi:loadaddr", "zoi:modification-date",
    "zoi:modification-host", "zoi:modification-name", "zoi:modification-user", "zoi:rambase",
    "zoi:uefi"}));
  EXPECT_EQ(area.image_attrs[0].value, "arm_virt");
  EXPECT_EQ(area.image_attrs[1].value, "zo-run out.efi");
  EXPECT_EQ(area.image_attrs[2].value, "2023-11-14T22:13:20Z");
  EXPECT_EQ(area.modules[0].md5_a, "d41d8cd98f00b204e9800998ecf8427e");

  // Payloads on their own pages, after every string and attribute block.
  for (Boot_image::Read_module const &m : area.modules)
    EXPECT_EQ(m.payload_offset % 4096, 0u);

  // The loader, loaded where the firmware would put it, finds all of it.
  Guest_ram guest(16ull << 20);
  uint64_t const load = guest.base();
  memcpy(guest.ptr(load), img.data(), img.size());
  init_modules_infos(guest.ptr(load + 0x2468), load, load + img.size());
  EXPECT_STREQ(loader_cmdline(), "-modaddr 0x1000000 -presetmem=0");
  Boot_modules_image_mode mods;
  ASSERT_EQ(mods.num_modules(), 5u);
  EXPECT_EQ(mods.find_module(Mod_kind::Kernel, 0), 0);
  Module const hello = mods.module(1);
  EXPECT_STREQ(hello.name, "hello");
  EXPECT_EQ(std::string(reinterpret_cast<char const *>(hello.start), hello.end - hello.start),
            "hello world\n");
  EXPECT_EQ(memcmp(reinterpret_cast<void const *>(mods.module(0).start), k.build().data(),
                   k.build().size()), 0);
}

TEST_F(Zo_image, SameInputsAndEpochGiveTheSameBytes)
{
  spit(path("k"), std::string("kernel"));
  spit(path("m.txt"), std::string("kernel k\n"));
  ASSERT_EQ(build("m.txt").status, 0);
  std::vector<uint8_t> const first = slurp(path("out.efi"));
  ASSERT_EQ(build("m.txt").status, 0);
  EXPECT_EQ(slurp(path("out.efi")), first);

  ASSERT_EQ(run("build --loader loader.efi --manifest m.txt -o out.efi",
                "SOURCE_DATE_EPOCH=1800000000").status, 0);
  EXPECT_NE(slurp(path("out.efi")), first);
}

TEST_F(Zo_image, RefusesWithOneLineAndWritesNothing)
{
  spit(path("k"), std::string("kernel"));
  spit(path("empty"), std::string());
  mkdir(path("sub").c_str(), 0755);
  spit(path("no-record.efi"), fake_loader(false));
  std::vector<uint8_t> unpadded = fake_loader();
  unpadded.resize(0x2800);
  spit(path("unpadded.efi"), unpadded);
  std::string many = "kernel k\n";
  for (int i = 0; i < 127; ++i)
    many += "module k\n";

  struct Case { char const *what; std::string manifest; std::string loader; std::string message; };
  std::vector<Case> const cases = {
    {"missing module", "kernel k\nmodule nothere x\n", "loader.efi",
     "m.txt:2: cannot read 'nothere': No such file or directory"},
    {"directory as module", "kernel k\nmodule sub\n", "loader.efi",
     "m.txt:2: cannot read 'sub': Is a directory"},
    {"empty module", "kernel k\nmodule empty\n", "loader.efi",
     "m.txt:2: 'empty' is empty (modules must not have zero size)"},
    {"no kernel", "# nothing\nmodule k\n", "loader.efi", "m.txt: no kernel entry"},
    {"unknown directive", "kernel k\nkernal k\n", "loader.efi", "m.txt:2: unknown directive 'kernal'"},
    {"attr first", "attr nodes 1\nkernel k\n", "loader.efi", "m.txt:1: attr before any entry"},
    {"attr without key", "kernel k\nattr\n", "loader.efi", "m.txt:2: attr needs a key"},
    {"entry without file", "kernel\n", "loader.efi", "m.txt:1: kernel needs a file"},
    {"two cmdlines", "cmdline -a\nkernel k\ncmdline -b\n", "loader.efi",
     "m.txt:3: a second cmdline line (the loader has one command line)"},
    {"too many entries", many, "loader.efi",
     "m.txt:128: too many entries (the loader hands over at most 127 modules)"},
    {"missing loader", "kernel k\n", "gone.efi",
     "cannot read 'gone.efi': No such file or directory"},
    {"no image-info record", "kernel k\n", "no-record.efi",
     "loader 'no-record.efi' has no image-info record"},
    {"loader shorter than its image", "kernel k\n", "unpadded.efi",
     "loader 'unpadded.efi': file size 10240 is not the image size 12288"},
    {"missing manifest", "", "loader.efi",
     "cannot read 'absent.txt': No such file or directory"},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    std::string manifest = "absent.txt";
    if (!c.manifest.empty()) {
      manifest = "m.txt";
      spit(path(manifest), c.manifest);
    }
    Result const r = build(manifest, c.loader);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err, "zo-image: " + c.message + "\n");
    EXPECT_FALSE(exists(path("out.efi")));
    EXPECT_FALSE(exists(path("out.efi.tmp")));
    unlink(path("m.txt").c_str());
  }

  // A post-processed loader is refused as a loader.
  spit(path("m.txt"), std::string("kernel k\n"));
  ASSERT_EQ(build("m.txt", "loader.efi", "done.efi").status, 0);
  Result const again = build("m.txt", "done.efi");
  EXPECT_NE(again.status, 0);
  EXPECT_EQ(again.err, "zo-image: loader 'done.efi' was already post-processed\n");
  EXPECT_FALSE(exists(path("out.efi")));
}

TEST_F(Zo_image, InfoFailsOnDamagedImages)
{
  spit(path("k"), std::string("kernel payload"));
  spit(path("m.txt"), std::string("kernel k\n"));
  ASSERT_EQ(build("m.txt").status, 0);
  std::vector<uint8_t> const good = slurp(path("out.efi"));
  uint64_t const header = Bytes::le64(&good[0x2468 + Image_info::Header_offset_off]);
  uint64_t const rec = header + Mod_header::Size;

  struct Case { char const *what; void (*spoil)(std::vector<uint8_t> &, uint64_t rec); char const *message; };
  Case const cases[] = {
    {"payload changed",
     [](std::vector<uint8_t> &f, uint64_t r) {
       f[r + Bytes::le64(&f[r + Mod_info::Data_offset_off])] ^= 1; },
     "damaged boot image: module 0 does not match its checksum"},
    {"name offset past the file",
     [](std::vector<uint8_t> &f, uint64_t r) { Bytes::put_le64(&f[r + Mod_info::Name_offset_off], 1u << 30); },
     "damaged boot image: module 0: string outside the file"},
    {"payload past the file",
     [](std::vector<uint8_t> &f, uint64_t r) { Bytes::put_le32(&f[r + Mod_info::Size_off], 1u << 30); },
     "damaged boot image: module 0: payload outside the file"},
    {"too many records",
     [](std::vector<uint8_t> &f, uint64_t r) { Bytes::put_le32(&f[r - Mod_header::Size + Mod_header::Num_mods_off], 1000); },
     // Record 1 would lie among the strings; its offsets lead nowhere.
     "damaged boot image: module 1: string outside the file"},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> img = good;
    c.spoil(img, rec);
    spit(path("bad.efi"), img);
    Result const r = run("info bad.efi");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err, "zo-image: 'bad.efi': " + std::string(c.message) + "\n");
  }

  Result const plain = run("info loader.efi");
  EXPECT_NE(plain.status, 0);
  EXPECT_EQ(plain.err, "zo-image: 'loader.efi' carries no boot modules (not post-processed)\n");
}

} // namespace
