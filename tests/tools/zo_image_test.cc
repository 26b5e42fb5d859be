// zo-image from the command line: building an image from a manifest,
// inspecting and extracting it, reproducible output, and every refusal.
#include "area_reader.h"
#include "manifest.h"
#include "boot_image/image_info.h"
#include "boot_image/mod_header.h"
#include "boot_modules/boot_modules_image_mode.h"
#include "support/elf_builder.h"
#include "support/kip_page.h"
#include "support/loader_stub.h"
#include "support/test_kernel.h"
#include "support/module_env.h"

#include "lib/bytes.h"
#include "lib/raw_bytes.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A file's bytes in one read, nothing for a file that cannot be read. A
// stream iterator, a byte a call in this file's unoptimised code, cost
// seconds over the folder snapshots.
template <typename Bytes> Bytes read_whole(std::string const &path)
{
  // Opening with ios::ate puts the position at the end, so tellg() gives the size before a byte is
  // read. A file that cannot be opened gets -1, and so takes the same way out as an empty one: the
  // caller gets empty Bytes and cannot tell the two apart.
  Bytes out;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::streamoff const size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  if (size <= 0)
    return out;
  out.resize(static_cast<size_t>(size));
  in.seekg(0);
  in.read(reinterpret_cast<char *>(out.data()), size);
  // gcount() is what the read delivered. If the file got shorter after its size was taken, this
  // cuts off the zero bytes that resize() had put at the end.
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

std::vector<uint8_t> slurp(std::string const &path) { return read_whole<std::vector<uint8_t>>(path); }

std::string slurp_text(std::string const &path) { return read_whole<std::string>(path); }

// The string is written by its length, so a NUL inside it reaches the file, which the "NUL in a
// line" case needs. The stream is a temporary: it is flushed and closed at the end of the
// statement, so a command started next sees the whole text. An existing file is truncated first,
// and a link is followed.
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
  // lstat() does not follow links, so a link whose target is gone still counts as existing.
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Every entry below dir with what it holds: a file's bytes, a link's
// target, "<dir>" or "<other>" (a FIFO is never opened). Shows any file created, changed or gone.
std::map<std::string, std::string> snapshot(std::string const &dir, std::string const &prefix = "")
{
  // Keys are paths relative to the first dir: the recursive call passes prefix + name + "/", so
  // the file data in folder a gets the key "a/data". Two snapshots compare equal when the same
  // paths hold the same things, whatever order readdir() gave them in. A folder that cannot be
  // opened gives an empty map.
  std::map<std::string, std::string> out;
  DIR *d = opendir(dir.c_str());
  if (!d)
    return out;
  while (dirent *e = readdir(d)) {
    std::string const name = e->d_name;
    if (name == "." || name == "..")
      continue;
    std::string const path = dir + "/" + name;
    struct stat st;
    // A link has to be seen as a link. With stat() its target's bytes would be recorded, and a
    // link replaced by a regular file with the same bytes would go unnoticed.
    lstat(path.c_str(), &st);
    if (S_ISLNK(st.st_mode)) {
      char buf[4096];
      // readlink() adds no terminating NUL, so the string is made from the returned length; a
      // failure (-1) gives an empty target.
      ssize_t const n = readlink(path.c_str(), buf, sizeof(buf));
      out[prefix + name] = "-> " + std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (S_ISDIR(st.st_mode)) {
      out[prefix + name] = "<dir>";
      for (auto const &[k, v] : snapshot(path, prefix + name + "/"))
        out[k] = v;
    } else if (S_ISREG(st.st_mode)) {
      // The large sparse fixtures by size and time; they are only read.
      out[prefix + name] = st.st_size <= (1 << 20) ? slurp_text(path)
                           : std::to_string(st.st_size) + "@" + std::to_string(st.st_mtime);
    } else {
      out[prefix + name] = "<other>";
    }
  }
  closedir(d);
  return out;
}

// Where the image-info record lies, as an offset into the loader file. The finished image keeps it
// at the same place, and so does the copy in guest RAM, so this one offset serves for the file's
// bytes and for load + Record_off.
constexpr uint64_t Record_off = Loader_stub_record;

// Passing false gives the loader without its image-info record, which build must refuse.
std::vector<uint8_t> fake_loader(bool with_record = true) { return loader_stub(with_record); }

constexpr uint64_t Kernel_addr = Test_kernel::Addr;

// Lower-case digits without "0x" or padding; hex(0x3000) is "3000". A 64-bit value has at most 16
// digits, so 20 bytes hold it with its NUL.
std::string hex(uint64_t v)
{
  char buf[20];
  snprintf(buf, sizeof(buf), "%llx", static_cast<unsigned long long>(v));
  return buf;
}

// One finished run of the tool. The status is its exit code. A run ended by a signal shows as -1
// or as the shell's value above 128, so a crash cannot pass for the status 1 of a refusal.
struct Result { int status; std::string out, err; };

// Gives a test two fresh folders under /tmp. The tool runs in dir, which holds its inputs and
// outputs; what it prints goes to logs, outside dir, so that snapshot(dir) before and after a run
// differs only by what the tool itself did. The members input and limits change the runs that
// follow and have to be set back by the test that changes them.
struct Zo_image : ::testing::Test
{
  std::string dir, logs;
  std::string input = "/dev/null";  // standard input of the next run()
  std::string limits;               // shell commands before it ("ulimit -f 8")

  void SetUp() override
  {
    // mkdtemp() writes the folder's real name over the X characters, so the template must be a
    // writable array and not a literal.
    char tmpl[] = "/tmp/zo-image-test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    char ltmpl[] = "/tmp/zo-image-logs.XXXXXX";
    ASSERT_NE(mkdtemp(ltmpl), nullptr);
    logs = ltmpl;
    // These four files are named without a folder in the manifests below, which works because
    // run() starts the tool in dir. Tests that need a broken loader or program write it under a
    // name of its own.
    spit(path("loader.efi"), fake_loader());
    spit(path("kernel.elf"), Test_kernel().build());
    spit(path("zeltor.elf"), program_elf(0x40400000));
    spit(path("roottask.elf"), program_elf(0x40500000, 3));
  }
  void TearDown() override
  {
    // Removes whatever a test made, FIFOs, links and subfolders included. The status is checked so
    // that a folder left behind is noticed.
    std::string const cmd = "rm -rf '" + dir + "' '" + logs + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }

  // An absolute path for the test process, which never changes its own folder. Command lines use
  // the bare names instead, and the expected messages quote those.
  std::string path(std::string const &name) const { return dir + "/" + name; }

  Result run(std::string const &args, std::string const &env = "SOURCE_DATE_EPOCH=1700000000",
             std::string const &in_dir = "") const
  {
    // The shell goes to the folder, applies the limits, then starts the tool through env with its
    // streams redirected. The variable env may also hold options of the env command, such as "-u
    // SOURCE_DATE_EPOCH". The arguments are not quoted here: the shell splits them at blanks, so
    // an argument with a blank has to bring its own quotes. The limits act on this shell and its
    // children, not on the test process.
    std::string const cmd = "cd '" + (in_dir.empty() ? dir : in_dir) + "' && " + limits
                            + (limits.empty() ? "" : "; ") + "env " + env + " "
                            ZO_IMAGE " " + args + " >'" + logs + "/stdout' 2>'" + logs
                            + "/stderr' <'" + input + "'";
    int const st = system(cmd.c_str());
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp_text(logs + "/stdout"),
            slurp_text(logs + "/stderr")};
  }

  // Expects nothing of the result, so that refusals can use it too. It runs with the fixed
  // SOURCE_DATE_EPOCH that run() sets by default, so the same inputs give the same dates.
  Result build(std::string const &manifest, std::string const &loader = "loader.efi",
               std::string const &out = "out.efi") const
  {
    return run("build --loader " + loader + " --manifest " + manifest + " -o " + out);
  }

  // Builds m.txt from text into out.efi; the build must succeed.
  void build_ok(std::string const &text)
  {
    // ASSERT_EQ needs a function that returns void, and on failure it leaves this function only:
    // the calling test goes on with whatever out.efi there is. Any earlier m.txt and out.efi are
    // replaced.
    spit(path("m.txt"), text);
    Result const r = build("m.txt");
    ASSERT_EQ(r.status, 0) << r.err;
  }

  Boot_image::Read_area read_back(std::string const &image = "out.efi") const
  {
    // Finds the area as the record describes it: the module header's offset and the attributes'
    // offset are read from the record and handed to read_area(). Tests look at the returned area
    // instead of decoding the file themselves.
    std::vector<uint8_t> const img = slurp(path(image));
    Boot_image::Read_area area;
    EXPECT_GT(img.size(), Record_off + Image_info::Size);
    // EXPECT_GT reports a short file but does not stop, and ASSERT cannot be used in a function
    // that returns a value. This second check keeps the record's fields from being read past the
    // end of the vector.
    if (img.size() <= Record_off + Image_info::Size)
      return area;
    Parse_error const error
      = Boot_image::read_area(Byte_view(img.data(), img.size()),
                              Bytes::le64(&img[Record_off + Image_info::Header_offset_off]),
                              Bytes::le64(&img[Record_off + Image_info::Attr_offset_off]), area);
    EXPECT_FALSE(error) << error.what;
    return area;
  }
};

// A line the word splitter cannot finish stops it at the quote or the
// backslash that leaves the line open.
TEST(Manifest_words, StopAtWhatLeavesTheLineOpen)
{
  // The column is the offset of the opening quote or backslash, counted from 0. In "module 'a b"
  // the word and its blank take 0 to 6, so the quote is at 7. In the second line the ' inside
  // double quotes opens nothing and the \" closes nothing, so the double quote at 7 is the one
  // left open.
  struct Case { char const *line, *what; uint64_t column; };
  Case const cases[] = {
    {"module 'a b", "quote ' not closed", 7},
    {"module \"a' b\\\" c", "quote \" not closed", 7},
    {"module a b\\", "backslash at the end of the line", 10},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> words;
    Parse_error const e = split_words(c.line, words);
    ASSERT_TRUE(e);
    EXPECT_STREQ(e.what, c.what);
    EXPECT_EQ(e.offset, c.column);
  }
  // A line that can be finished, for contrast: the quotes and the escaped blank each keep a blank
  // inside one word, and the # that starts a word drops the rest of the line.
  std::vector<std::string> words;
  EXPECT_FALSE(split_words("kernel 'a b' c\\ d # e", words));
  EXPECT_EQ(words, (std::vector<std::string>{"kernel", "a b", "c d"}));
}

// Checks one image in three ways: the raw PE header and record bytes, the area as read_back()
// parses it, and the loader's own module code run on a copy in guest RAM. A mistake shared by the
// writer and the parser would still show in the first or the last.
TEST_F(Zo_image, BuildsAnImageTheLoaderReads)
{
  mkdir(path("guests").c_str(), 0755);
  // With the kernel moved away, ../guests/kernel.elf can be found only from the manifest's folder
  // img. Taken from the folder the tool runs in, the same path would lead out of dir.
  rename(path("kernel.elf").c_str(), path("guests/kernel.elf").c_str());
  spit(path("hello"), std::string("hello world\n"));
  spit(path("config.cfg"), std::string("x=1\n"));
  // Paths in the manifest are relative to its own folder.
  mkdir(path("img").c_str(), 0755);
  // The manifest mixes what the parser has to cope with: comments, runs of blanks, an attr without
  // a value, a line ending in \r\n and a last line without a newline. A module stands before the
  // kernel, yet the checks below find the kernel at index 0 and the others after it in manifest
  // order.
  spit(path("img/m.txt"),
       std::string("# demo image\n"
                   "cmdline -modaddr 0x1000000 -presetmem=0   # loader options\n"
                   "module   ../hello\n"
                   "attr     nodes 0-3\n"
                   "kernel   ../guests/kernel.elf  -nokmon   -serial_esc\n"
                   "zeltor   ../zeltor.elf\n"
                   "attr     nodes\n"
                   "attr     reloc 1\n"
                   "roottask ../roottask.elf rom/hello\r\n"
                   "attr     reloc 1\n"
                   "module   ../config.cfg arg1 arg2"));
  Result const r = build("img/m.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");

  // The PE image grew by the area, and the firmware loads it all.
  std::vector<uint8_t> const img = slurp(path("out.efi"));
  // 0x3000 is the size of the loader alone, so a file no larger than this would carry no area.
  ASSERT_GT(img.size(), 0x3000u);
  EXPECT_EQ(img.size() % 4096, 0u);
  // SizeOfImage lies at byte 56 of the PE optional header, which starts at 0x58 in this loader. It
  // has to equal the file size, since build refuses a loader for which the two differ.
  EXPECT_EQ(Bytes::le32(&img[0x58 + 56]), img.size());
  // The section table follows the optional header, which is 0xa0 bytes long here, and 40 more
  // bytes skip the first section header. In the second one, VirtualSize is at byte 8 and
  // SizeOfRawData at byte 16. Both must reach from 0x2000 to the end of the file; a smaller value
  // would leave the end of the area out of what the firmware loads.
  uint64_t const data = 0x58 + 0xa0 + 40;
  EXPECT_EQ(Bytes::le32(&img[data + 8]), img.size() - 0x2000);
  EXPECT_EQ(Bytes::le32(&img[data + 16]), img.size() - 0x2000);

  // The area begins where the loader ends, at 0x3000, and the image attributes are the first thing
  // in it. These fields are offsets from the start of the image, not addresses. The field at
  // Optional_addr_off holds the area's end, here the end of the file.
  uint8_t const *rec = &img[Record_off];
  EXPECT_EQ(Bytes::le32(rec + Image_info::Stamp_off), 2u);
  EXPECT_EQ(Bytes::le64(rec + Image_info::Reserved3_off), 3u);
  EXPECT_EQ(Bytes::le64(rec + Image_info::Loader_end_off), 0x3000u);
  EXPECT_EQ(Bytes::le64(rec + Image_info::Area_start_off), 0x3000u);
  EXPECT_EQ(Bytes::le64(rec + Image_info::Attr_offset_off), 0x3000u);
  EXPECT_EQ(Bytes::le64(rec + Image_info::Optional_addr_off), img.size());

  // The attributes come back sorted by key. The indices used below, 0 to 2, rest on that order,
  // which the comparison of the whole key list pins down first.
  Boot_image::Read_area const area = read_back();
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
  // 1700000000, the epoch that run() sets by default, written as a date in UTC.
  EXPECT_EQ(area.image_attrs[2].value, "2023-11-14T22:13:20Z");
  ASSERT_EQ(area.modules.size(), 5u);
  EXPECT_EQ(area.modules[0].md5_a, "d41d8cd98f00b204e9800998ecf8427e");

  // Payloads on their own pages, after every string and attribute block.
  for (Boot_image::Read_module const &m : area.modules)
    EXPECT_EQ(m.payload_offset % 4096, 0u);

  // The loader, loaded where the firmware would put it, finds all of it.
  Guest_ram guest(16ull << 20);
  // The base of guest RAM serves as the load address. The image is copied there unchanged, which
  // is how file offsets turn into addresses: load plus offset.
  uint64_t const load = guest.base();
  memcpy(guest.ptr(load), img.data(), img.size());
  // This has to come before the calls below. loader_cmdline(), Boot_modules_image_mode and
  // Boot_image_area::cmdline() are given no image; they work on what is set up here from the
  // record, the load address and the image's end.
  init_modules_infos(guest.ptr(load + Record_off), load, load + img.size());
  EXPECT_STREQ(loader_cmdline(), "-modaddr 0x1000000 -presetmem=0");
  Boot_modules_image_mode mods;
  ASSERT_EQ(mods.num_modules(), 5u);
  // The indices are those in the image, where the kernel has moved to the front: hello is 1, so
  // the zeltor entry is 2 and the roottask entry 3.
  EXPECT_EQ(mods.find_module(Mod_kind::Kernel, 0), 0);
  EXPECT_EQ(mods.find_module(Mod_kind::Zeltor, 0), 2);
  EXPECT_EQ(mods.find_module(Mod_kind::Roottask, 0), 3);
  struct Want { char const *name, *cmdline; std::vector<uint8_t> payload; };
  // A module's name is the last part of its path, and its command line is that name followed by
  // the manifest's words with one blank between them. So "../guests/kernel.elf  -nokmon
  // -serial_esc" becomes "kernel.elf -nokmon -serial_esc", and the \r after rom/hello must not
  // show up in the roottask entry's line.
  Want const want[] = {
    {"kernel.elf", "kernel.elf -nokmon -serial_esc", slurp(path("guests/kernel.elf"))},
    {"hello", "hello", slurp(path("hello"))},
    {"zeltor.elf", "zeltor.elf", slurp(path("zeltor.elf"))},
    {"roottask.elf", "roottask.elf rom/hello", slurp(path("roottask.elf"))},
    {"config.cfg", "config.cfg arg1 arg2", slurp(path("config.cfg"))},
  };
  for (unsigned i = 0; i < 5; ++i) {
    SCOPED_TRACE(want[i].name);
    Module const m = mods.module(i);
    EXPECT_STREQ(m.name, want[i].name);
    EXPECT_STREQ(Boot_image_area::cmdline(i), want[i].cmdline);
    // The bytes from start up to, not including, end must be the source file's exactly. An end
    // rounded up to the next page would make the vector longer and fail here.
    EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t const *>(m.start),
                                   reinterpret_cast<uint8_t const *>(m.end)),
              want[i].payload);
  }
  // An attr line belongs to the entry above it: one for hello, two for the zeltor entry. An attr
  // with a key and no value is kept, with an empty value, and not dropped.
  EXPECT_EQ(area.modules[1].attrs.size(), 1u);
  EXPECT_EQ(area.modules[2].attrs.size(), 2u);
  EXPECT_EQ(area.modules[2].attrs[0].value, "");
}

TEST_F(Zo_image, QuotingDecidesWhatReachesTheLoader)
{
  // Holds a manifest line and the command line the loader must get for it. The quotes are used up
  // while the line is split; the words are then joined with single blanks, so the loader cannot
  // tell a quoted blank from one between words.
  struct Case { char const *line; char const *cmdline; };
  // Inside double quotes a backslash escapes a quote or another backslash, while \n stays two
  // characters. Pieces that touch form one word: 'it'\''s' gives it's. Empty words still bring
  // their separating blank, so '' "" after kernel.elf adds two blanks at the end.
  Case const cases[] = {
    {"kernel kernel.elf foo=#1", "kernel.elf foo=#1"},       // '#' inside a word
    {"kernel kernel.elf a #b c", "kernel.elf a"},            // '#' starting a word
    {"kernel kernel.elf a\t#b", "kernel.elf a"},
    {"kernel kernel.elf \"a  b\" 'c#d' e\\ f \\#g", "kernel.elf a  b c#d e f #g"},
    {"kernel kernel.elf \"say \\\"hi\\\" \\\\ \\n\"", "kernel.elf say \"hi\" \\ \\n"},
    {"kernel kernel.elf 'it'\\''s' x\"y z\"", "kernel.elf it's xy z"},
    {"kernel kernel.elf '' \"\"", "kernel.elf  "},          // empty words count
    {"kernel 'kernel.elf' -a", "kernel.elf -a"},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.line);
    // The same rules hold for the cmdline directive. In 'x y'#z the # goes on with a word already
    // begun and is kept, while the # after the blanks starts a comment.
    build_ok(std::string(c.line) + "\ncmdline   -a   'x y'#z  # end\n");
    Boot_image::Read_area const area = read_back();
    ASSERT_EQ(area.modules.size(), 1u);
    EXPECT_EQ(area.modules[0].cmdline, c.cmdline);
    EXPECT_EQ(area.cmdline, "-a x y#z");
  }

  // Attribute values are split and joined in the same way: "0":'1' is one word, 0:1, and the two
  // words after reloc become one value with a blank between them.
  build_ok("kernel kernel.elf\nattr nodes \"0\":'1'\nattr reloc yes please\n");
  Boot_image::Read_area const area = read_back();
  ASSERT_EQ(area.modules[0].attrs.size(), 2u);
  EXPECT_EQ(area.modules[0].attrs[0].value, "0:1");
  EXPECT_EQ(area.modules[0].attrs[1].value, "yes please");
}

// The payloads' digests are taken side by side: each record holds its own
// payload's, as md5sum gives it, with more modules than there are cores.
TEST_F(Zo_image, EveryRecordHoldsItsOwnPayloadsDigest)
{
  std::string manifest = "kernel kernel.elf\n";
  unsigned const count = 40;
  for (unsigned i = 0; i < count; ++i) {
    std::string const name = "m" + std::to_string(i);
    // No two modules have the same size, since i differs and stays far below the 4096 step: module
    // 0 has 1000 bytes, module 8 has 1000 + 4096 + 8 = 5104. The bytes depend on i as well, so a
    // digest put into another module's record cannot match.
    std::vector<uint8_t> bytes(1000 + 4096 * (i % 7) + i);
    for (size_t b = 0; b < bytes.size(); ++b)
      bytes[b] = static_cast<uint8_t>(b * 31 + i);
    spit(path(name), bytes);
    manifest += "module " + name + "\n";
  }
  build_ok(manifest);
  Boot_image::Read_area const area = read_back();
  // The kernel is entry 0, so file m0 is entry 1; hence the i + 1 below.
  ASSERT_EQ(area.modules.size(), count + 1);
  for (unsigned i = 0; i < count; ++i) {
    std::string const name = "m" + std::to_string(i);
    SCOPED_TRACE(name);
    FILE *p = popen(("md5sum '" + path(name) + "'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    // md5sum prints the 32 hex digits first and the file name after them. Reading just those 32
    // into a zeroed array of 33 leaves the last byte as the terminating NUL.
    char sum[33] = {};
    ASSERT_EQ(fread(sum, 1, 32, p), 32u);
    pclose(p);
    EXPECT_EQ(area.modules[i + 1].name, name);
    EXPECT_EQ(area.modules[i + 1].md5_b, std::string(sum));
  }
}

// Builds the same manifest in different places and compares. With SOURCE_DATE_EPOCH set, the date
// comes from it, and host, user and manifest path are recorded in a form that does not depend on
// where or by whom the image was built. Without it the real user and path go in.
TEST_F(Zo_image, ReproducibleInAnyFolderWithTheEpoch)
{
  // The same inputs in two folders, built by two users.
  std::string const manifest = "kernel kernel.elf -x\nzeltor zeltor.elf\nroottask roottask.elf\n";
  build_ok(manifest);
  std::vector<uint8_t> const first = slurp(path("out.efi"));
  std::string const other = dir + "/elsewhere/deeper";
  mkdir((dir + "/elsewhere").c_str(), 0755);
  mkdir(other.c_str(), 0755);
  for (char const *f : {"loader.efi", "kernel.elf", "zeltor.elf", "roottask.elf"})
    spit(other + "/" + f, slurp(path(f)));
  spit(other + "/m.txt", manifest);
  Result const r = run("build --loader loader.efi --manifest m.txt -o out.efi",
                       "SOURCE_DATE_EPOCH=1700000000 USER=somebody-else", other);
  ASSERT_EQ(r.status, 0) << r.err;
  // The whole files are compared, so any trace of the folder or of USER would fail here. The
  // output has the same name in both builds because that name is recorded too.
  EXPECT_EQ(slurp(other + "/out.efi"), first);

  // Built from another folder, with the manifest and output given by path.
  Result const r2 = run("build --loader " + other + "/loader.efi --manifest " + other
                        + "/m.txt -o " + other + "/out2.efi");
  // This output is called out2.efi, and its name is part of the image, so it cannot equal the
  // first one byte for byte. The attributes are compared one by one instead.
  ASSERT_EQ(r2.status, 0) << r2.err;
  std::map<std::string, std::string> attrs;
  for (Boot_image::Attr const &a : read_back("elsewhere/deeper/out2.efi").image_attrs)
    attrs[a.key] = a.value;
  EXPECT_EQ(attrs["zoi:creation-host"], "localhost");
  EXPECT_EQ(attrs["zoi:creation-user"], "nobody");
  EXPECT_EQ(attrs["zoi:info-url"], "m.txt");
  EXPECT_EQ(attrs["zoi:creation-name"], "out2.efi");

  // Another epoch, another date.
  ASSERT_EQ(run("build --loader loader.efi --manifest m.txt -o out.efi",
                "SOURCE_DATE_EPOCH=1800000000").status, 0);
  EXPECT_NE(slurp(path("out.efi")), first);

  // Without it: the real user and the manifest's absolute path.
  ASSERT_EQ(run("build --loader loader.efi --manifest m.txt -o out.efi",
                "-u SOURCE_DATE_EPOCH USER=somebody-else").status, 0);
  // Without this, a key missing from the new image would still show its value from the image read
  // before.
  attrs.clear();
  for (Boot_image::Attr const &a : read_back().image_attrs)
    attrs[a.key] = a.value;
  EXPECT_EQ(attrs["zoi:creation-user"], "somebody-else");
  EXPECT_EQ(attrs["zoi:info-url"], "file://" + path("m.txt"));

  // Digits only: what strtoull would also take is refused.
  for (char const *epoch : {"soon", " 1", "+1", "1 ", "-1", "", "0x10", "253402300800"}) {
    // A variable that is set but empty is refused like the others and not taken as unset.
    // 253402300800 is all digits but falls on the first second of the year 10000, which the
    // four-digit year of the recorded dates cannot hold.
    SCOPED_TRACE(epoch);
    Result const bad = run("build --loader loader.efi --manifest m.txt -o out.efi",
                           std::string("SOURCE_DATE_EPOCH='") + epoch + "'");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, std::string("zo-image: SOURCE_DATE_EPOCH is not a number of seconds: '")
                         + epoch + "'\n");
  }
}

// The files set up first stay in place for all cases. A case then writes its manifest, takes a
// snapshot, builds, and expects status 1, exactly the given line on standard error, nothing on
// standard output and an unchanged folder.
TEST_F(Zo_image, RefusesWithOneLineAndChangesNothing)
{
  spit(path("empty"), std::string());
  mkdir(path("sub").c_str(), 0755);
  // Opening a FIFO for reading waits until someone opens it for writing, and nobody does here. A
  // tool that opened it like a plain file would hang instead of failing.
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  spit(path("no-record.efi"), fake_loader(false));
  // Cut from 0x3000 to 0x2800 bytes while its header still states the full size. These are the
  // 10240 and 12288 of the expected message.
  std::vector<uint8_t> unpadded = fake_loader();
  unpadded.resize(0x2800);
  spit(path("unpadded.efi"), unpadded);
  spit(path("text"), std::string("just text\n"));
  // A kernel for another machine, one of the wrong class, an object file.
  Elf_builder x86;
  // 62 is EM_X86_64 in the ELF standard. The class stays 64-bit, so the machine alone is what
  // makes this kernel unfit.
  x86.machine = 62;
  x86.segment(Elf_segment::Load, Elf_segment::R, Kernel_addr, pattern_bytes(64));
  spit(path("x86.elf"), x86.build());
  Elf_builder obj;
  // ELF type 1 is ET_REL, an object file that has not been linked into an executable.
  obj.file_type = 1;
  obj.segment(Elf_segment::Load, Elf_segment::R, Kernel_addr, pattern_bytes(64));
  spit(path("obj.elf"), obj.build());
  Elf_builder no_load;
  // The only segment is a note, so the file is a well-formed executable with nothing to put into
  // memory.
  no_load.segment(Elf_segment::Note, Elf_segment::R, 0, pattern_bytes(16));
  spit(path("noload.elf"), no_load.build());
  Elf_builder cut;
  cut.segment(Elf_segment::Load, Elf_segment::R, Kernel_addr, pattern_bytes(64));
  std::vector<uint8_t> cut_bytes = cut.build();
  // The program header still states the full 64 bytes, while the last 8 bytes of the file are
  // gone. The expected message gives byte 0x40, the place right behind the 64-byte ELF64 header,
  // where the program header sits.
  cut_bytes.resize(cut_bytes.size() - 8);
  spit(path("cut.elf"), cut_bytes);
  // Applies one change to a fresh Test_kernel, so a file differs from the good kernel.elf only in
  // the fields its lambda sets, and the refusal can be traced to them.
  auto kernel = [](auto change) { Test_kernel k; change(k); return k.build(); };
  spit(path("k-node1.elf"), kernel([](Test_kernel &k) { k.kip_node_base = 1; }));
  // Both have to be off. With marks off alone the info page is still found by its magic, as
  // k-nokopt-nomarks.elf shows: that kernel gets as far as the missing options page.
  spit(path("k-nomagic.elf"), kernel([](Test_kernel &k) { k.marks = false; k.magic = false; }));
  spit(path("k-version.elf"), kernel([](Test_kernel &k) { k.kip.version = 0x12345678; }));
  spit(path("k-nokopt.elf"), kernel([](Test_kernel &k) { k.kopt_magic = 0; }));
  spit(path("k-kopt3.elf"), kernel([](Test_kernel &k) { k.kopt_version = 3; }));
  spit(path("k-nokopt-nomarks.elf"),
       kernel([](Test_kernel &k) { k.marks = false; k.kopt_magic = 0; }));
  std::string many = "kernel kernel.elf\n";
  for (int i = 0; i < 127; ++i)
    many += "module zeltor.elf\n";
  // 33 regions of 1 MiB with a MiB between them: one more than the RAM
  // list's slots.
  std::string many_mems = "cmdline";
  // Region i starts at 2 * i MiB. The last one, i = 32, is 1M@64M, and the message must name that
  // one and not the whole line.
  for (int i = 0; i <= 32; ++i)
    many_mems += " -mem=1M@" + std::to_string(2 * i) + "M";
  many_mems += "\n";
  // A sparse file past what a module's size field holds.
  int const big = open(path("big").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(big, 0);
  // Extending with ftruncate() writes no data, so the 5 GiB take up hardly any disk space. Since
  // the file is above 1 MiB, snapshot() records its size and time instead of reading it for each
  // case.
  ASSERT_EQ(ftruncate(big, 5ll << 30), 0);
  close(big);
  // The link's name appears in no manifest. To refuse it as an output, the tool has to compare the
  // file it leads to with the inputs and not the names.
  ASSERT_EQ(symlink("kernel.elf", path("kernel-link").c_str()), 0);

  // An empty manifest text means that none is written and the tool is pointed at absent.txt. The
  // message is given without the "zo-image: " in front and the newline behind, which the loop
  // adds.
  struct Case { char const *what; std::string manifest; std::string loader; std::string message;
                std::string out = "out.efi"; };
  std::string const K = "kernel kernel.elf\n";
  // The limits are hit exactly. RAM starts at 0x40000000: adding -modaddr 0xffffffffc0000000 gives
  // 2^64, while the largest value allowed, 0xffffffffbffff000, ends on the last page.
  // 17592186044416 MiB is 2^44 MiB, again 2^64 bytes. From 0xffffffffc0000000 there is 1 GiB left,
  // too little for 2G. 16M@0x40000000 ends at 0x41000000, above 0x40ff0000. Node 4294967296 is
  // 2^32 and would read as 0 in 32 bits, 4294967297 as 1.
  std::vector<Case> const cases = {
    {"missing module", K + "module nothere x\n", "loader.efi",
     "m.txt:2: cannot read 'nothere': No such file or directory"},
    {"directory as module", K + "module sub\n", "loader.efi",
     "m.txt:2: cannot read 'sub': Is a directory"},
    {"FIFO as module", K + "module fifo\n", "loader.efi",
     "m.txt:2: cannot read 'fifo': not a regular file"},
    {"device as module", K + "module /dev/zero\n", "loader.efi",
     "m.txt:2: cannot read '/dev/zero': not a regular file"},
    {"module too large", K + "module big\n", "loader.efi",
     "m.txt:2: cannot read 'big': larger than 4 GiB"},
    {"empty module", K + "module empty\n", "loader.efi",
     "m.txt:2: 'empty' is empty (modules must not have zero size)"},
    {"no kernel", "# nothing\nmodule zeltor.elf\n", "loader.efi", "m.txt: no kernel entry"},
    {"unknown directive", K + "kernal k\n", "loader.efi",
     "m.txt:2: unknown directive 'kernal' (did you mean 'kernel'?)"},
    {"unknown directive, nothing near", K + "banana k\n", "loader.efi",
     "m.txt:2: unknown directive 'banana'"},
    {"second kernel", K + "kernel zeltor.elf\n", "loader.efi",
     "m.txt:2: a second kernel line (the one on line 1 is what the loader takes)"},
    {"second zeltor", K + "zeltor zeltor.elf\nattr nodes 0\nzeltor zeltor.elf\n", "loader.efi",
     "m.txt:4: a second zeltor line (the one on line 2 is what the loader takes; one per node "
     "needs 'nodes' on each)"},
    {"second roottask", K + "roottask roottask.elf\nroottask roottask.elf\n", "loader.efi",
     "m.txt:3: a second roottask line (the one on line 2 is what the loader takes; one per node "
     "needs 'nodes' on each)"},
    // The loader reads these values as 0 or skips them without a word.
    {"maxmem not a number", "cmdline -maxmem=banana\n" + K, "loader.efi",
     "m.txt:1: malformed '-maxmem=banana' in the loader's command line (-maxmem=MiB, a decimal "
     "number)"},
    {"maxmem in hex", "cmdline -maxmem=0x100\n" + K, "loader.efi",
     "m.txt:1: malformed '-maxmem=0x100' in the loader's command line (-maxmem=MiB, a decimal "
     "number)"},
    {"modaddr not a number", "cmdline -wait -modaddr banana\n" + K, "loader.efi",
     "m.txt:1: malformed '-modaddr banana' in the loader's command line (-modaddr OFFSET or "
     "-modaddr=OFFSET, a number)"},
    {"modaddr without a value", "cmdline -modaddr\n" + K, "loader.efi",
     "m.txt:1: malformed '-modaddr' in the loader's command line (-modaddr OFFSET or "
     "-modaddr=OFFSET, a number)"},
    // The loader reads these otherwise than written (no limit, a fill
    // with 0x00) or stops at them.
    {"modaddr past the last page", "cmdline -modaddr=0xffffffffc0000000\n" + K, "loader.efi",
     "m.txt:1: '-modaddr=0xffffffffc0000000' out of range in the loader's command line "
     "(-modaddr OFFSET or -modaddr=OFFSET, a number up to 0xffffffffbffff000)"},
    {"maxmem past 64 bits", "cmdline -maxmem=17592186044416\n" + K, "loader.efi",
     "m.txt:1: '-maxmem=17592186044416' out of range in the loader's command line "
     "(-maxmem=MiB, a decimal number up to 17592186044415)"},
    {"presetmem past a byte", "cmdline -presetmem=256\n" + K, "loader.efi",
     "m.txt:1: '-presetmem=256' out of range in the loader's command line (-presetmem=BYTE, "
     "a number up to 0xff)"},
    {"mem past the top", "cmdline -mem=2G@0xffffffffc0000000\n" + K, "loader.efi",
     "m.txt:1: '-mem=2G@0xffffffffc0000000' ends past the top of the address space (the "
     "loader stops at it)"},
    {"mem over another", "cmdline -mem=16M@0x40000000 -mem=1M@0x40ff0000\n" + K, "loader.efi",
     "m.txt:1: '-mem=1M@0x40ff0000' overlaps '-mem=16M@0x40000000' (the loader stops at it)"},
    {"more mem than the RAM list holds", many_mems + K, "loader.efi",
     "m.txt:1: '-mem=1M@64M': more -mem= options than the loader's RAM list holds (32)"},
    {"mem not a size", "cmdline -mem=banana\n" + K, "loader.efi",
     "m.txt:1: malformed '-mem=banana' in the loader's command line (-mem=SIZE@START, each a "
     "number with an optional K, M or G)"},
    {"mem with a unit the loader lacks", "cmdline -mem=64M@1G -mem=64m@0x40000000\n" + K,
     "loader.efi",
     "m.txt:1: malformed '-mem=64m@0x40000000' in the loader's command line (-mem=SIZE@START, "
     "each a number with an optional K, M or G)"},
    {"mem of size 0", "cmdline -mem=0@1G\n" + K, "loader.efi",
     "m.txt:1: malformed '-mem=0@1G' in the loader's command line (-mem=SIZE@START, each a "
     "number with an optional K, M or G)"},
    {"presetmem not a number", "cmdline -presetmem=x\n" + K, "loader.efi",
     "m.txt:1: malformed '-presetmem=x' in the loader's command line (-presetmem=BYTE, a "
     "number)"},
    {"attr first", "attr nodes 1\n" + K, "loader.efi", "m.txt:1: attr before any entry"},
    {"attr without key", K + "attr\n", "loader.efi", "m.txt:2: attr needs a key"},
    {"entry without file", "kernel\n", "loader.efi", "m.txt:1: kernel needs a file"},
    {"two cmdlines", "cmdline -a\n" + K + "cmdline -b\n", "loader.efi",
     "m.txt:3: a second cmdline line (the loader has one command line)"},
    {"too many entries", many, "loader.efi",
     "m.txt:128: too many entries (the loader hands over at most 127 modules)"},
    {"NUL in a line", K + std::string("module zeltor.elf a\0b\n", 22), "loader.efi",
     "m.txt:2: NUL byte in the line"},
    {"open quote", K + "module zeltor.elf \"a b\n", "loader.efi",
     "m.txt:2: quote \" not closed"},
    {"open single quote", K + "module zeltor.elf 'a\n", "loader.efi",
     "m.txt:2: quote ' not closed"},
    {"backslash at the end", K + "module zeltor.elf a\\\n", "loader.efi",
     "m.txt:2: backslash at the end of the line"},
    {"nodes not a range", K + "attr nodes banana\n", "loader.efi",
     "m.txt:2: invalid 'nodes' range 'banana' (nodes are a ':'-separated list of numbers n "
     "and ranges a-b)"},
    {"nodes with a bad second token", K + "attr nodes 0:1-2x\n", "loader.efi",
     "m.txt:2: invalid 'nodes' range '1-2x' (nodes are a ':'-separated list of numbers n "
     "and ranges a-b)"},
    {"node past 32 bits", K + "attr nodes 1:4294967296\n", "loader.efi",
     "m.txt:2: 'nodes' range '4294967296' has a number past 32 bits (the loader reads it as "
     "'0')"},
    {"node range past 32 bits", K + "attr nodes 2-4294967297\n", "loader.efi",
     "m.txt:2: 'nodes' range '2-4294967297' has a number past 32 bits (the loader reads it as "
     "'2-1')"},
    {"text as kernel", "kernel text\n", "loader.efi",
     "m.txt:1: kernel 'text': no ELF executable (the loader takes AArch64 ELF64 executables)"},
    {"kernel for another machine", "kernel x86.elf\n", "loader.efi",
     "m.txt:1: kernel 'x86.elf': wrong ELF architecture (the loader takes AArch64 ELF64 "
     "executables)"},
    {"object file as zeltor", K + "zeltor obj.elf\n", "loader.efi",
     "m.txt:2: zeltor 'obj.elf': not an executable (ELF type 1)"},
    {"nothing to load", K + "roottask noload.elf\n", "loader.efi",
     "m.txt:2: roottask 'noload.elf': no loadable segment"},
    {"segment past the file", K + "roottask cut.elf\n", "loader.efi",
     "m.txt:2: roottask 'cut.elf': segment outside the image (at byte 0x40)"},
    {"info page for node 1 only", "kernel k-node1.elf\n", "loader.efi",
     "m.txt:1: kernel 'k-node1.elf': no kernel info page for node 0 in its info-page segment"},
    {"no info page at all", "kernel k-nomagic.elf\n", "loader.efi",
     "m.txt:1: kernel 'k-nomagic.elf': no kernel info page (no info-page segment, no page "
     "with its magic)"},
    {"foreign kernel", "kernel k-version.elf\n", "loader.efi",
     "m.txt:1: kernel 'k-version.elf': its kernel info page has a version the loader does "
     "not boot"},
    {"no options page", "kernel k-nokopt.elf\n", "loader.efi",
     "m.txt:1: kernel 'k-nokopt.elf': no kernel options page for node 0"},
    {"no options page after the info page", "kernel k-nokopt-nomarks.elf\n", "loader.efi",
     "m.txt:1: kernel 'k-nokopt-nomarks.elf': no kernel options page for node 0"},
    {"old options page", "kernel k-kopt3.elf\n", "loader.efi",
     "m.txt:1: kernel 'k-kopt3.elf': its kernel options page has version 3, the loader "
     "needs 4"},
    {"missing loader", K, "gone.efi", "cannot read 'gone.efi': No such file or directory"},
    {"FIFO as loader", K, "fifo", "cannot read 'fifo': not a regular file"},
    {"ELF file as loader", K, "kernel.elf", "loader 'kernel.elf': not a PE image"},
    {"no image-info record", K, "no-record.efi", "loader 'no-record.efi' has no image-info record"},
    {"loader shorter than its image", K, "unpadded.efi",
     "loader 'unpadded.efi': file size 10240 is not the image size 12288"},
    {"missing manifest", "", "loader.efi", "cannot read 'absent.txt': No such file or directory"},
    {"output is the kernel", K, "loader.efi", "output 'kernel.elf' is one of the inputs",
     "kernel.elf"},
    {"output is the manifest", K, "loader.efi", "output 'm.txt' is one of the inputs", "m.txt"},
    {"output is the loader", K, "loader.efi", "output 'loader.efi' is one of the inputs",
     "loader.efi"},
    {"output links to an input", K, "loader.efi",
     "output 'kernel-link' is one of the inputs", "kernel-link"},
    {"output in no folder", K, "loader.efi",
     "cannot write 'nowhere/out.efi': No such file or directory", "nowhere/out.efi"},
    // An output that exists and is no regular file is never replaced.
    {"output is a FIFO", K, "loader.efi",
     "cannot write 'fifo': it exists and is not a regular file", "fifo"},
    {"output is a device", K, "loader.efi",
     "cannot write '/dev/null': it exists and is not a regular file", "/dev/null"},
    {"output is a folder", K, "loader.efi", "cannot write 'sub': Is a directory", "sub"},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    std::string manifest = "absent.txt";
    if (!c.manifest.empty()) {
      manifest = "m.txt";
      spit(path(manifest), c.manifest);
    }
    // Taken after the manifest is written, so a difference later on can only come from the build.
    auto const before = snapshot(dir);
    Result const r = build(manifest, c.loader, c.out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zo-image: " + c.message + "\n");
    EXPECT_EQ(r.out, "");
    // EXPECT_TRUE on the comparison, since EXPECT_EQ would print both maps on failure, with the
    // bytes of the files in them.
    EXPECT_TRUE(snapshot(dir) == before) << "the folder changed";
    // Keeps one case's manifest from lying around for the next. The case without a manifest would
    // otherwise run beside a usable m.txt.
    unlink(path("m.txt").c_str());
  }

  // A post-processed loader is refused as a loader.
  spit(path("m.txt"), K);
  // A finished image is still a PE file with an image-info record, so the checks for those two
  // would let it through as a loader. It has to be recognised by what the first build left in the
  // record.
  ASSERT_EQ(build("m.txt", "loader.efi", "done.efi").status, 0);
  auto const before = snapshot(dir);
  Result const again = build("m.txt", "done.efi");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "zo-image: loader 'done.efi' was already post-processed (it is a boot "
                       "image)\n");
  EXPECT_TRUE(snapshot(dir) == before);
}

// Values the loader takes as written that are likely meant otherwise.
TEST_F(Zo_image, WarnsOnValuesLikelyMeantOtherwise)
{
  struct Case { char const *lines; char const *warning; };
  // The values sit next to where the warnings begin. 0xfffff is 1048575, one byte short of 1 MiB.
  // 0x48000000 lies above the start of RAM at 0x40000000, so as an offset it would lead to
  // 0x88000000. A range such as 3-1, or 3- without a last number, is accepted but selects nothing.
  Case const cases[] = {
    {"cmdline -modaddr 0x48000000\n",
     "m.txt:1: warning: '-modaddr 0x48000000' looks like an address: the loader counts it from "
     "the start of RAM (0x40000000)"},
    {"cmdline -mem=256@0x40000000\n",
     "m.txt:1: warning: '-mem=256@0x40000000' is 256 bytes of RAM: a size without K, M or G "
     "counts bytes"},
    {"cmdline -mem=0xfffff@0x40000000\n",
     "m.txt:1: warning: '-mem=0xfffff@0x40000000' is 1048575 bytes of RAM: a size without K, M "
     "or G counts bytes"},
    {"kernel kernel.elf\nattr nodes 0:3-1\n",
     "m.txt:2: warning: 'nodes' range '3-1' selects no node (its first number is above its "
     "last)"},
    {"kernel kernel.elf\nattr nodes 3-\n",
     "m.txt:2: warning: 'nodes' range '3-' selects no node (its first number is above its "
     "last)"},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.lines);
    std::string manifest = c.lines;
    if (manifest.find("kernel ") == std::string::npos)
      manifest += "kernel kernel.elf\n";
    spit(path("m.txt"), manifest);
    Result const r = build("m.txt");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, std::string("zo-image: ") + c.warning + "\n");
  }
  // The same values where they mean what they say: not a word.
  spit(path("m.txt"), std::string("cmdline -modaddr 0x3fffffff -mem=1M@0x40000000 "
                                  "-mem=0x100000@0x40100000\nkernel kernel.elf\nattr nodes 1-3\n"));
  // Just on the other side of the limits: 0x3fffffff is one below the start of RAM, and 0x100000
  // is exactly 1 MiB. The first region ends at 0x40100000, where the second begins; regions that
  // touch do not overlap.
  Result const r = build("m.txt");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// One manifest draws the whole set of warnings and still builds. Two zeltor and two roottask lines
// are accepted without a word here because each of them has its own nodes attribute; without it
// the second line is an error.
TEST_F(Zo_image, WarnsOnWhatTheLoaderOrKernelReadsOtherwise)
{
  spit(path("my file.bin"), std::string("data"));
  spit(path("m.txt"), std::string(
    "cmdline -wait -modaddr=0x1000000 -maxmem=512 -serial -maxmem=256 -waitx noise\n"
    "kernel kernel.elf\nattr colour blue\nattr reloc 0\n"
    "module \"my file.bin\" -x\nattr reloc 1\n"
    // One root pager and root task per node: each says which.
    "zeltor zeltor.elf\nattr nodes 0\nzeltor zeltor.elf\nattr nodes 1-3\n"
    "roottask roottask.elf\nattr nodes 0:2\nroottask roottask.elf\nattr nodes 1\n"));
  Result const r = build("m.txt");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "zo-image: m.txt:1: warning: the loader ignores '-serial' in its command line "
            "(did you mean '-noserial'?)\n"
            "zo-image: m.txt:1: warning: '-maxmem=256': the loader takes only the first "
            "-maxmem=\n"
            "zo-image: m.txt:1: warning: the loader takes '-waitx' for '-wait'\n"
            "zo-image: m.txt:1: warning: the loader ignores 'noise' in its command line\n"
            "zo-image: m.txt:5: warning: the kernel will see module 'my file.bin' as 'my': a "
            "blank in a file's name ends the name on its command line\n"
            "zo-image: m.txt:3: warning: unknown attribute 'colour' (the loader reads 'nodes' "
            "and 'reloc')\n"
            "zo-image: m.txt:4: warning: 'reloc 0' asks for relocation too: any value does; "
            "drop the line for none\n"
            "zo-image: m.txt:6: warning: 'reloc' does nothing on a plain module: the loader "
            "moves only the kernel, the root pager and the root task\n");
  Boot_image::Read_area const area = read_back();
  // A warning changes nothing in the image: the unknown attribute and the "reloc 0" are both
  // stored. The file name with a blank goes into the command line as it is, without quotes.
  EXPECT_EQ(area.modules[0].attrs.size(), 2u);
  EXPECT_EQ(area.modules[1].cmdline, "my file.bin -x");
  std::vector<uint8_t> const image = slurp(path("out.efi"));

  // -q: the same image, not a word.
  for (char const *quiet : {"-q", "--quiet"}) {
    Result const q = run(std::string("build ") + quiet
                         + " --loader loader.efi --manifest m.txt -o out.efi");
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.out + q.err, "");
    // Compared byte for byte with the image built with warnings, so -q may affect what is printed
    // and nothing else.
    EXPECT_EQ(slurp(path("out.efi")), image);
  }
}

TEST_F(Zo_image, OutputAppearsWholeAndNeverThroughALink)
{
  // Names an older tool used for its temporary file, and a link at the
  // output itself: none is written through.
  spit(path("victim"), std::string("keep me"));
  ASSERT_EQ(symlink("victim", path("out.efi.tmp").c_str()), 0);
  // The output's own name is a link here. It must be replaced by a regular file and not followed,
  // or the build would overwrite victim. It is not refused as kernel-link is elsewhere, because
  // victim is not one of the inputs.
  ASSERT_EQ(symlink("victim", path("out.efi").c_str()), 0);
  spit(path(".out.efi.tmp"), std::string("mine"));
  build_ok("kernel kernel.elf\n");
  EXPECT_EQ(slurp_text(path("victim")), "keep me");
  EXPECT_EQ(slurp_text(path(".out.efi.tmp")), "mine");
  struct stat st;
  ASSERT_EQ(lstat(path("out.efi").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(read_back().modules.size(), 1u);

  // A failed build leaves the old image as it was, and nothing beside it.
  auto const before = snapshot(dir);
  spit(path("m.txt"), std::string("kernel kernel.elf\nmodule gone\n"));
  // Writing the failing manifest changes the folder too. This second snapshot has that change in
  // it, so the comparison after the build shows the build's own doing alone.
  auto const with_manifest = snapshot(dir);
  EXPECT_EQ(build("m.txt").status, 1);
  EXPECT_TRUE(snapshot(dir) == with_manifest);
  EXPECT_EQ(before.at("out.efi"), with_manifest.at("out.efi"));
}

TEST_F(Zo_image, DashIsStandardInputAndOutput)
{
  spit(path("data"), std::string("payload bytes"));
  std::string const manifest = "cmdline -wait\nkernel kernel.elf -x\nmodule data\n";
  build_ok(manifest);
  std::vector<uint8_t> const image = slurp(path("out.efi"));

  // -o -: the image on standard output (named "-" in its build
  // information), and no file.
  unlink(path("out.efi").c_str());
  Result const out = run("build --loader loader.efi --manifest=m.txt -o -");
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_FALSE(exists(path("out.efi")));
  EXPECT_FALSE(exists(path("-")));
  spit(path("piped.efi"), out.out);
  EXPECT_EQ(run("verify piped.efi").status, 0);
  // The sizes are compared and not the bytes: the output name recorded in the image is "-" this
  // time and out.efi in the other.
  EXPECT_EQ(out.out.size(), image.size());
  Boot_image::Read_area const piped = read_back("piped.efi");
  ASSERT_EQ(piped.modules.size(), 2u);
  // Payload offsets count from the start of the file, so they index the captured output directly.
  EXPECT_EQ(out.out.substr(piped.modules[1].payload_offset, piped.modules[1].size),
            "payload bytes");

  // --manifest -: the manifest from standard input, paths from the folder
  // we are in.
  input = path("m.txt");
  Result const in = run("build --loader loader.efi --manifest - -o out.efi");
  // Put back at once, as input applies to the runs that follow. The last build below reads its
  // manifest from standard input again and now finds it empty, which gives the message that names
  // standard input in place of a file.
  input = "/dev/null";
  ASSERT_EQ(in.status, 0) << in.err;
  Boot_image::Read_area const area = read_back();
  ASSERT_EQ(area.modules.size(), 2u);
  EXPECT_EQ(area.cmdline, "-wait");
  EXPECT_EQ(area.modules[1].cmdline, "data");
  Result const bad = run("build --loader loader.efi --manifest - -o out.efi");
  EXPECT_EQ(bad.err, "zo-image: standard input: no kernel entry\n");

  // extract -o -: the payload on standard output.
  Result const x = run("extract out.efi data -o -");
  // The module is chosen by its name here. Nothing but the payload may be on standard output,
  // neither a newline nor a message.
  ASSERT_EQ(x.status, 0) << x.err;
  EXPECT_EQ(x.out, "payload bytes");
}

TEST_F(Zo_image, OutputLayerRefusesAndReports)
{
  spit(path("m.txt"), std::string("kernel kernel.elf\n"));
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  mkdir(path("sub").c_str(), 0755);
  build_ok("kernel kernel.elf\n");
  // A link to the image that extract reads. Writing to it would hit the input, so it is refused by
  // where it leads although its name is different.
  ASSERT_EQ(symlink("out.efi", path("out-link").c_str()), 0);

  // Every command that writes refuses the same outputs, before it writes.
  struct Case { std::string args, message; };
  Case const cases[] = {
    {"extract out.efi 0 -o fifo", "cannot write 'fifo': it exists and is not a regular file"},
    {"extract out.efi 0 -o /dev/null",
     "cannot write '/dev/null': it exists and is not a regular file"},
    {"extract out.efi 0 -o sub", "cannot write 'sub': Is a directory"},
    {"extract out.efi 0 -o out-link", "output 'out-link' is one of the inputs"},
    {"build --loader loader.efi --manifest m.txt -o fifo",
     "cannot write 'fifo': it exists and is not a regular file"},
    {"build --loader loader.efi --manifest m.txt --output=kernel.elf",
     "output 'kernel.elf' is one of the inputs"},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.args);
    auto const before = snapshot(dir);
    Result const r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zo-image: " + c.message + "\n");
    EXPECT_TRUE(snapshot(dir) == before) << "the folder changed";
  }

  // A write that fails names the output and the cause, and leaves neither
  // a half image nor a temporary file.
  auto const before = snapshot(dir);
  // Past the file size limit the kernel sends SIGXFSZ, which would kill the tool. The trap ignores
  // it, and the tool inherits that, so write() fails with "File too large" and the tool has to
  // handle the error. The 4 blocks come to 4 KiB at most, less than the loader alone needs; the
  // short message on standard error still fits.
  limits = "trap '' XFSZ; ulimit -f 4";
  Result const full = run("build --loader loader.efi --manifest m.txt -o out.efi");
  // Set back so that the build with the long name below is not held to the same limit.
  limits.clear();
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "zo-image: cannot write 'out.efi': File too large\n");
  EXPECT_TRUE(snapshot(dir) == before) << "the folder changed";

  // Any name the folder takes is a name the output can have: the
  // temporary file beside it has a short one.
  std::string const long_name(250, 'n');
  // Linux file systems commonly take names of up to 255 bytes. The 250 used here fit, but a
  // temporary name made by adding six or more characters to the output's name would not.
  Result const r = run("build --loader loader.efi --manifest m.txt -o " + long_name);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(run("verify " + long_name).status, 0);
}

// A finished image to inspect: three modules, two of them named alike.
struct Zo_image_inspect : Zo_image
{
  void SetUp() override
  {
    // Comes first because it makes dir and the loader and kernel that the build below needs.
    Zo_image::SetUp();
    mkdir(path("a").c_str(), 0755);
    spit(path("a/data"), std::string("first data"));
    spit(path("data"), std::string("second data"));
    // Both a/data and data get the name "data", since a module is named after the last part of its
    // path. The different contents, 10 and 11 bytes, show which of the two a command has picked.
    build_ok("cmdline -modaddr 0x1000000\n"
             "kernel kernel.elf -v\n"
             "module a/data\nattr nodes 0-3\nattr reloc 1\n"
             "module data x\n");
    // Kept in memory so that a test can spoil a copy and compare with the sound image.
    image = slurp(path("out.efi"));
    header = Bytes::le64(&image[Record_off + Image_info::Header_offset_off]);
  }
  // File offset of module i's payload, from its record.
  uint64_t module_offset(unsigned i) const
  {
    // The records lie one after another behind the module header. A record's data offset counts
    // from the record itself and not from the start of the file, so the record's own position has
    // to be added.
    uint64_t const rec = header + Mod_header::Size + Mod_info::Size * i;
    return rec + Bytes::le64(&image[rec + Mod_info::Data_offset_off]);
  }
  // What a Python script prints that reads info --json of out.efi
  // (sys.argv[1]) and the image's bytes (sys.argv[2]): a JSON parser reads
  // it back, not string matching.
  std::string read_info(std::string const &name, std::string const &script)
  {
    Result const r = run("info --json out.efi");
    EXPECT_EQ(r.status, 0) << r.err;
    // The JSON, the script and its output go to logs, so dir keeps just the image and its inputs.
    // A script that fails to parse the JSON ends with an error status, which the check below
    // reports with the JSON text.
    std::string const base = logs + "/" + name;
    spit(base + ".json", r.out);
    spit(base + ".py", script);
    std::string const cmd = "python3 '" + base + ".py' '" + base + ".json' '" + path("out.efi")
                            + "' >'" + base + ".out'";
    EXPECT_EQ(system(cmd.c_str()), 0) << r.out;
    return slurp_text(base + ".out");
  }
  static std::string hex8(uint64_t v)
  {
    // Pads with zeros to 8 digits, so 0x5000 becomes "00005000". A longer number is left whole and
    // not cut.
    std::string const h = hex(v);
    return std::string(h.size() < 8 ? 8 - h.size() : 0, '0') + h;
  }

  std::vector<uint8_t> image;
  uint64_t header = 0;
};

TEST_F(Zo_image_inspect, InfoShowsEveryEntryWithinOneHundredColumns)
{
  Result const r = run("info -v out.efi");
  ASSERT_EQ(r.status, 0) << r.err;
  // Pieces that have to appear in this order, not complete lines: the kernel's row stops after its
  // kind because its size and offset are not fixed here. The offsets of the other two come from
  // the records through module_offset(), and so do not depend on the layout.
  std::vector<std::string> const want = {
    "image                out.efi",
    "loader command line  -modaddr 0x1000000",
    "image attributes",
    "  zoi:PT                 arm_virt",
    "  zoi:creation-date      2023-11-14T22:13:20Z",
    "idx  kind            size  payload at  name",
    "  0  kernel",
    "       cmdline     kernel.elf -v",
    "  1  module            10  0x" + hex8(module_offset(1)) + "  data",
    "       cmdline     data",
    "       attributes  nodes=0-3, reloc=1",
    // The digests of the payload as stored, checked and shown.
    "       md5         2b8532d4a19aea2b3ae887cd17382322 ok",
    "       sha256      aac04736ad22d2bc1e87a75e61b1866498c96a79be96cf0c5f3ecaf9e006c1c7",
    "  2  module            11  0x" + hex8(module_offset(2)) + "  data",
    "       cmdline     data x",
    "       md5         3f388961fa90096cafbf720f0393e81b ok",
  };
  // Each search starts where the last piece was found, which is what enforces the order. A piece
  // that is not found leaves the position as it was, so the pieces after it are still looked for
  // and one miss does not hide others.
  size_t at = 0;
  for (std::string const &line : want) {
    size_t const p = r.out.find(line, at);
    EXPECT_NE(p, std::string::npos) << line << "\nin:\n" << r.out;
    at = p == std::string::npos ? at : p;
  }
  std::istringstream lines(r.out);
  for (std::string l; std::getline(lines, l);)
    EXPECT_LE(l.size(), 100u) << l;

  // Without -v no image attributes.
  Result const plain = run("info out.efi");
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out.find("zoi:"), std::string::npos);
}

TEST_F(Zo_image_inspect, InfoAsJson)
{
  std::string const parsed = read_info(
    "info",
    "import json,sys; d=json.load(open(sys.argv[1])); m=d['modules']; "
    "a=dict((x['key'],x['value']) for x in d['attributes']); "
    "print(d['image'], d['cmdline'], len(m), a['zoi:PT'], d['area_start'] < d['area_end']); "
    "[print(x['index'], x['kind'], x['name'], x['cmdline'], x['size'], x['offset'], "
    "[(y['key'], y['value']) for y in x['attributes']], x['md5'], x['md5_ok'], x['sha256']) "
    "for x in m]");
  // The script prints one line for the image and one for each module, in Python's own notation:
  // True for a JSON true, and a list of pairs for the attributes. A number written as a string
  // would still look the same here.
  EXPECT_NE(parsed.find("out.efi -modaddr 0x1000000 3 arm_virt True\n"), std::string::npos)
    << parsed;
  EXPECT_NE(parsed.find("1 module data data 10 " + std::to_string(module_offset(1))
                        + " [('nodes', '0-3'), ('reloc', '1')] 2b8532d4a19aea2b3ae887cd17382322 "
                          "True aac04736ad22d2bc1e87a75e61b1866498c96a79be96cf0c5f3ecaf9e006c1c7\n"),
            std::string::npos) << parsed;
  EXPECT_NE(parsed.find("2 module data data x 11 " + std::to_string(module_offset(2)) + " [] "
                        "3f388961fa90096cafbf720f0393e81b True"), std::string::npos) << parsed;

  // Names as the image holds them: valid UTF-8 kept, any other byte U+FFFD,
  // control characters escaped; read back by a strict UTF-8 JSON reader.
  spit(path("caf\xc3\xa9"), std::string("x"));
  // The byte 0xff occurs nowhere in valid UTF-8, so it must come out as U+FFFD, or the strict
  // reader below would stop. The bytes c3 a9 are a valid character, U+00E9, and must survive. The
  // tab in the command line has to be escaped, since JSON allows no raw control character in a
  // string.
  spit(path("bad\xff"), std::string("y"));
  build_ok("kernel kernel.elf\nmodule caf\xc3\xa9 \"tab\there\"\nmodule bad\xff\n");
  Result const u = run("info --json out.efi");
  ASSERT_EQ(u.status, 0) << u.err;
  spit(logs + "/utf8.json", u.out);
  std::string const names =
    "python3 -c \"import json,sys; m=json.load(open(sys.argv[1], encoding='utf-8'))['modules']; "
    "print(ascii([(x['name'], x['cmdline']) for x in m[1:]]))\" '" + logs + "/utf8.json' >'" + logs
    + "/names'";
  // m[1:] leaves out the kernel. ascii() writes characters outside ASCII as escapes, so the result
  // does not depend on the locale the test runs in.
  ASSERT_EQ(system(names.c_str()), 0) << u.out;
  EXPECT_EQ(slurp_text(logs + "/names"),
            "[('caf\\xe9', 'caf\\xe9 tab\\there'), ('bad\\ufffd', 'bad\\ufffd')]\n");
  // Looks at the raw output, because a JSON reader gives the same string for an escape as for the
  // bytes themselves.
  EXPECT_NE(u.out.find("\"caf\xc3\xa9\""), std::string::npos) << "the UTF-8 bytes as they are";
}

// Where info --json places the attribute entries and the kernel's program
// headers: a script reads the image's bytes at those places, through the
// layout info gives, and finds there what info says they hold.
TEST_F(Zo_image_inspect, InfoJsonPlacesAttributesAndProgramHeaders)
{
  // For an attribute block the script checks the ATTR at its start, the end marker at its end, and
  // the value bytes of each entry against the decoded attributes. For an ELF module it compares
  // the entry point and each program header field with the little-endian number in the file; type
  // and flags take 4 bytes, the rest 8. zip() stops at the shorter list, so the number of entries
  // is printed too: "data 2 True".
  std::string const got = read_info(
    "places",
    "import json,sys\n"
    "d=json.load(open(sys.argv[1])); b=open(sys.argv[2],'rb').read(); L=d['layout']\n"
    "end=L['attribute_markers']['end']\n"
    "def block(name, blk, attrs):\n"
    "  ok=b[blk['offset']:blk['offset']+4]==b'ATTR' and b[blk['end']]==end\n"
    "  for e,a in zip(blk['entries'], attrs):\n"
    "    v=b[e['value']:e['value']+e['value_size']]\n"
    "    ok=ok and e['key']==a['key'] and v==a['value'].encode()\n"
    "    ok=ok and b[e['marker']]!=end and e['marker']<e['value']\n"
    "  print(name, len(blk['entries']), ok)\n"
    "block('image', d['attr_block'], d['attributes'])\n"
    "for m in d['modules']:\n"
    "  if m['attr_block']: block(m['name'], m['attr_block'], m['attributes'])\n"
    "  else: print(m['name'], 'no block')\n"
    "  e=m['elf']\n"
    "  if not e: print(m['name'], 'no elf'); continue\n"
    "  f=L['program_header']['fields']\n"
    "  at=lambda o,n: int.from_bytes(b[o:o+n],'little')\n"
    "  entry=at(m['offset']+L['elf_header']['fields']['entry'],8)\n"
    "  print('entry', hex(e['entry']), e['entry']==entry)\n"
    "  for p in e['program_headers']:\n"
    "    width=lambda k: 4 if k in ('type','flags') else 8\n"
    "    same=all(p[k]==at(p['header']+o, width(k)) for k,o in f.items())\n"
    "    print(hex(p['type']), hex(p['vaddr']), hex(p['memsz']), same)\n");
  // A script that printed nothing would also print no "False". This line and the list below make
  // sure that the checks really ran.
  EXPECT_NE(got.find("image "), std::string::npos) << got;
  EXPECT_EQ(got.find("False"), std::string::npos) << got;
  for (std::string const line :
       {"kernel.elf no block\n", "entry 0x40200080 True\n", "0x1 0x40200000 ",
        "0x10 0x40201000 0x1000 True\n", "0x11 0x40202000 0xc0 True\n", "data 2 True\n",
        "data no elf\n"})
    EXPECT_NE(got.find(line), std::string::npos) << line << " in:\n" << got;
}

TEST_F(Zo_image_inspect, ExtractGivesThePayloadByteForByte)
{
  struct Case { char const *which; char const *want; };
  // A module can be given by index or by name. The two modules called data are reached here by
  // index, 1 and 2, since their shared name is refused below.
  Case const cases[] = {{"0", "kernel.elf"}, {"kernel.elf", "kernel.elf"}, {"1", "a/data"},
                        {"2", "data"}};
  for (Case const &c : cases) {
    SCOPED_TRACE(c.which);
    // Removed before each run, so that the file compared below cannot be one left by the case
    // before.
    unlink(path("got").c_str());
    Result const r = run("extract out.efi " + std::string(c.which) + " -o got");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(slurp(path("got")), slurp(path(c.want)));
  }

  struct Refusal { char const *args; char const *message; };
  // A word of digits is taken as an index. 99999999999 does not fit in 32 bits and must be quoted
  // in full, not wrapped round to some module that exists. The unknown name and the doubtful one
  // have messages of their own.
  Refusal const refusals[] = {
    {"out.efi 3 -o got", "'out.efi': no module 3 (the image has 3)"},
    {"out.efi 99999999999 -o got", "'out.efi': no module 99999999999 (the image has 3)"},
    {"out.efi nothing -o got", "'out.efi': no module named 'nothing'"},
    {"out.efi data -o got", "'out.efi': modules 1 and 2 are both named 'data': give the index"},
    {"out.efi 1 -o out.efi", "output 'out.efi' is one of the inputs"},
    {"kernel.elf 0 -o got", "'kernel.elf': not a boot image: not a PE image"},
  };
  // The last good extraction left this file; with it gone, the snapshots start without any output.
  unlink(path("got").c_str());
  for (Refusal const &c : refusals) {
    SCOPED_TRACE(c.args);
    auto const before = snapshot(dir);
    Result const r = run(std::string("extract ") + c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("zo-image: ") + c.message + "\n");
    EXPECT_TRUE(snapshot(dir) == before);
  }
}

TEST_F(Zo_image_inspect, DamageIsFoundByInfoVerifyAndExtract)
{
  // The record of module 0, the first one behind the module header. The cases below spoil its
  // fields.
  uint64_t const rec = header + Mod_header::Size;
  uint64_t const record = Record_off;
  // The function spoil changes one thing in a copy of the sound image; the message is what info
  // and verify must both say about it, after the file's name.
  struct Case { char const *what; std::function<void(std::vector<uint8_t> &)> spoil;
                std::string message; };
  // The first case flips one bit of the kernel's payload, which leaves the layout intact, so only
  // the checksum can tell. A size or name offset of 1u << 30 leads far past the end. A data offset
  // of -rec is added to the record's own position rec, and the sum wraps to 0: inside the file,
  // but before the area.
  Case const cases[] = {
    {"payload changed", [&](std::vector<uint8_t> &f) { f[module_offset(0)] ^= 1; },
     "damaged boot image: module 0 does not match its checksum"},
    {"name offset past the file",
     [&](std::vector<uint8_t> &f) { Bytes::put_le64(&f[rec + Mod_info::Name_offset_off], 1u << 30); },
     "damaged boot image: module 0: string outside the file"},
    {"payload past the file",
     [&](std::vector<uint8_t> &f) { Bytes::put_le32(&f[rec + Mod_info::Size_off], 1u << 30); },
     "damaged boot image: module 0: payload outside the file"},
    {"payload before the area",
     [&](std::vector<uint8_t> &f) { Bytes::put_le64(&f[rec + Mod_info::Data_offset_off], -rec); },
     "damaged boot image: module 0: payload outside the area"},
    {"too many records",
     [&](std::vector<uint8_t> &f) { Bytes::put_le32(&f[header + Mod_header::Num_mods_off], 1000); },
     // Record 3 would lie among the strings; its offsets lead nowhere.
     "damaged boot image: module 3: string outside the file"},
    {"area end past the file",
     [&](std::vector<uint8_t> &f) {
       // One page past the real end, so the message shows the file size plus 4096 next to the file
       // size.
       Bytes::put_le64(&f[record + Image_info::Optional_addr_off], f.size() + 4096); },
     "damaged boot image: area end 0x" + hex(image.size() + 4096) + " past the end of the file (0x"
       + hex(image.size()) + ")"},
    {"area end of 0",
     [&](std::vector<uint8_t> &f) { Bytes::put_le64(&f[record + Image_info::Optional_addr_off], 0); },
     "damaged boot image: area end 0x0 not above the area start 0x3000"},
    {"area end before the payloads",
     [&](std::vector<uint8_t> &f) {
       // The area now ends where module 2's payload starts. Modules 0 and 1 lie before that point
       // and still fit, so module 2 is the first one found outside.
       Bytes::put_le64(&f[record + Image_info::Optional_addr_off], module_offset(2)); },
     "damaged boot image: module 2: payload outside the file"},
    {"header outside the area",
     [&](std::vector<uint8_t> &f) { Bytes::put_le64(&f[record + Image_info::Header_offset_off], 8); },
     "damaged boot image: module-information header at 0x8 out of place"},
    {"not post-processed",
     [&](std::vector<uint8_t> &f) { Bytes::put_le32(&f[record + Image_info::Stamp_off], 0); },
     "carries no boot modules (not post-processed)"},
    {"record gone", [&](std::vector<uint8_t> &f) { f[record] = 'x'; }, "no image-info record"},
    {"not a PE image", [&](std::vector<uint8_t> &f) { f[0] = 'x'; },
     "not a boot image: not a PE image"},
    {"cut short", [&](std::vector<uint8_t> &f) { f.erase(f.end() - 4096, f.end()); },
     "not a boot image: file size " + std::to_string(image.size() - 4096)
       + " is not the image size " + std::to_string(image.size())},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so the damage does not add up. module_offset() reads the member
    // image and not the copy, and so keeps giving the right places.
    std::vector<uint8_t> img = image;
    c.spoil(img);
    spit(path("bad.efi"), img);
    Result const i = run("info bad.efi");
    EXPECT_EQ(i.status, 1);
    EXPECT_EQ(i.err, "zo-image: 'bad.efi': " + c.message + "\n");
    Result const v = run("verify bad.efi");
    EXPECT_EQ(v.status, 1);
    EXPECT_EQ(v.out, "");
    EXPECT_EQ(v.err, "zo-image: 'bad.efi': " + c.message + "\n");
    // Status and absence of the file are what count here; the message is not compared. Even where
    // module 0 itself is unharmed, as with the area's end cut short, extract must not write its
    // payload.
    Result const x = run("extract bad.efi 0 -o got");
    EXPECT_EQ(x.status, 1);
    EXPECT_FALSE(exists(path("got")));
  }

  // The counterpart to the damaged files: a sound image gives status 0 and no output at all, so
  // the errors above come from the damage.
  Result const good = run("verify out.efi");
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.out + good.err, "");

  // verify -v: every check with its verdict, the failing entry named, the
  // entries after it checked too.
  std::vector<uint8_t> img = image;
  // Module 1 is the middle one, which shows that verify goes on after a failure: module 2 must
  // still get its line.
  img[module_offset(1)] ^= 1;
  spit(path("bad.efi"), img);
  Result const v = run("verify -v bad.efi");
  EXPECT_EQ(v.status, 1);
  EXPECT_EQ(v.err, "zo-image: 'bad.efi': damaged boot image: module 1 does not match its "
                   "checksum\n");
  std::vector<std::string> lines;
  std::istringstream out(v.out);
  for (std::string l; std::getline(out, l);)
    lines.push_back(l);
  // One line for the layout, one for each of the three modules, and one more with the digests
  // under the failed module. The ASSERT stops the test before a missing line is indexed.
  ASSERT_EQ(lines.size(), 5u) << v.out;
  EXPECT_EQ(lines[0], "ok      boot-image layout: 3 modules");
  EXPECT_EQ(lines[1], "ok      module 0 (kernel.elf): checksum");
  EXPECT_EQ(lines[2], "FAILED  module 1 (data): checksum: damaged boot image: module 1 does not "
                      "match its checksum");
  // rfind() from position 0 tests whether the line starts with the text. The stored digest is
  // fixed, the same one info shows for this module, while the digest of the changed payload is
  // left open.
  EXPECT_EQ(lines[3].rfind("        stored md5 2b8532d4a19aea2b3ae887cd17382322, payload md5 ", 0),
            0u) << lines[3];
  EXPECT_EQ(lines[4], "ok      module 2 (data): checksum");
}

TEST_F(Zo_image, InspectionRefusesWhatIsNoImageFile)
{
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  mkdir(path("sub").c_str(), 0755);
  int const big = open(path("big").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(big, 0);
  ASSERT_EQ(ftruncate(big, 5ll << 30), 0);
  close(big);
  struct Case { char const *file; char const *message; };
  // The first five fail before their contents are looked at. The last one is a good PE file with a
  // record that build never filled in, which is a different message from that of a damaged image.
  Case const cases[] = {
    {"fifo", "cannot read 'fifo': not a regular file"},
    {"/dev/zero", "cannot read '/dev/zero': not a regular file"},
    {"sub", "cannot read 'sub': Is a directory"},
    {"big", "cannot read 'big': larger than 4 GiB"},
    {"gone", "cannot read 'gone': No such file or directory"},
    {"loader.efi", "'loader.efi': carries no boot modules (not post-processed)"},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.file);
    Result const r = run(std::string("info ") + c.file);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("zo-image: ") + c.message + "\n");
    // verify's answer is its status, and it says why.
    Result const v = run(std::string("verify ") + c.file);
    EXPECT_EQ(v.status, 1);
    // verify must say the same as info. Joining its two streams means that the line may appear
    // once and nothing may stand beside it.
    EXPECT_EQ(v.out + v.err, r.err);
  }

  // plan reads its image and its tree the same way: a FIFO is refused, not
  // waited on, and a file larger than the guest's RAM is never read.
  build_ok("kernel kernel.elf\n");
  struct Plan_case { char const *args; char const *message; };
  // The 5 GiB file is measured against the guest's RAM and not against the 4 GiB limit of info: 1
  // GiB without --mem, 512 MiB with --mem=512. The --dtb cases get a good image, so that the
  // device tree file is what fails. Options are given both with = and with a blank.
  Plan_case const plans[] = {
    {"plan fifo", "cannot read 'fifo': not a regular file"},
    {"plan big", "cannot read 'big': larger than 1 GiB"},
    {"plan big --mem=512", "cannot read 'big': larger than 512 MiB"},
    {"plan out.efi --load-addr=0x50000000 --dtb fifo", "cannot read 'fifo': not a regular file"},
    {"plan out.efi --load-addr 0x50000000 --dtb=sub", "cannot read 'sub': Is a directory"},
  };
  for (Plan_case const &c : plans) {
    SCOPED_TRACE(c.args);
    Result const r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("zo-image plan: ") + c.message + "\n");
  }
}

TEST_F(Zo_image, HelpVersionAndUsageErrors)
{
  Result const help = run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (char const *c : {"build", "info", "verify", "extract"})
    EXPECT_NE(help.out.find(std::string("zo-image ") + c + " "), std::string::npos) << c;
  Result const command_help = run("extract --help");
  EXPECT_EQ(command_help.status, 0);
  // rfind() from position 0 checks that the output begins with the usage line. Help that was asked
  // for goes to standard output with status 0, unlike the usage errors below.
  EXPECT_EQ(command_help.out.rfind("usage: zo-image extract IMAGE.efi (INDEX|NAME) -o FILE|- [--force]\n", 0),
            0u) << command_help.out;
  // Each option with its value and its explanation, in one column.
  EXPECT_NE(command_help.out.find("\nOptions:\n  -o, --output FILE|-  where the payload goes; "),
            std::string::npos) << command_help.out;
  EXPECT_NE(command_help.out.find("\n  --force              write the payload"), std::string::npos)
    << command_help.out;
  // Below the usage line, every command's help fits 100 columns: long
  // explanations go on in their column.
  for (char const *c : {"build", "info", "verify", "extract", "sign", "plan", "machine"}) {
    Result const r = run(std::string(c) + " --help");
    EXPECT_EQ(r.status, 0) << c;
    // The usage line may be longer than 100 columns, so the check starts behind the first newline.
    std::string const text = r.out.substr(r.out.find('\n') + 1);
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
      end = text.find('\n', at);
      EXPECT_LE(end - at, 100u) << c << ": " << text.substr(at, end - at);
    }
  }
  Result const version = run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("zo-image ", 0), 0u);

  // With prefix set, only the beginning of the line has to match, which serves for the long usage
  // line printed when no command is given.
  struct Case { char const *args; char const *first_line; bool prefix = false; };
  // Near misses such as inof or --lodaer get a suggestion, also when a value hangs on the option:
  // --lodaer=x is reported without its =x. Errors found after the command is known start with
  // "zo-image build:" or the like, the ones before it with "zo-image:" alone.
  Case const cases[] = {
    {"", "usage: zo-image build [--loader LOADER.efi] --manifest FILE|- -o OUT.efi|-", true},
    {"frobnicate", "zo-image: unknown command 'frobnicate'"},
    {"inof", "zo-image: unknown command 'inof' (did you mean 'info'?)"},
    {"verfiy x", "zo-image: unknown command 'verfiy' (did you mean 'verify'?)"},
    {"--hlep", "zo-image: unknown option '--hlep' (did you mean '--help'?)"},
    {"-x", "zo-image: unknown option '-x'"},
    {"build --loader loader.efi", "zo-image build: build needs --manifest and -o"},
    {"build --loader= --manifest m -o o", "zo-image build: --loader wants a file"},
    {"build --loader", "zo-image build: option '--loader' needs a value"},
    {"build --lodaer x", "zo-image build: unknown option '--lodaer' (did you mean '--loader'?)"},
    {"build --lodaer=x", "zo-image build: unknown option '--lodaer' (did you mean '--loader'?)"},
    {"info --json=yes x", "zo-image info: option '--json' takes no value"},
    {"build --loader=a --loader b", "zo-image build: option '--loader' given twice"},
    {"build -o a -o b", "zo-image build: option '-o' given twice"},
    {"info", "zo-image info: info takes one image"},
    {"info a b", "zo-image info: info takes one image"},
    {"verify", "zo-image verify: verify takes one image"},
    {"extract out.efi 0", "zo-image extract: extract takes an image, a module and -o FILE"},
  };
  for (Case const &c : cases) {
    SCOPED_TRACE(c.args);
    Result const r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Just the first line is compared, so whatever follows it on standard error is left open.
    // Without a newline, find() gives npos and substr() takes the whole text.
    std::string const first = r.err.substr(0, r.err.find('\n'));
    EXPECT_EQ(c.prefix ? first.substr(0, strlen(c.first_line)) : first, c.first_line);
  }
}

} // namespace
