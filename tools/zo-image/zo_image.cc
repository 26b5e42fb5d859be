// zo-image: packs boot modules into a linked loader image and lists what an
// image carries.
//   zo-image build --loader LOADER.efi --manifest FILE -o OUT.efi
//   zo-image info IMAGE.efi
#include "area_reader.h"
#include "area_writer.h"
#include "file_map.h"
#include "image_attrs.h"
#include "manifest.h"
#include "pe_image.h"

#include "boot_image/image_info.h"
#include "boot_image/mod_header.h"
#include "lib/bytes.h"

#include <openssl/evp.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The record for the root task holds 128 entries; the device tree takes one.
constexpr size_t Max_modules = 127;

int fail(std::string const &msg)
{
  fprintf(stderr, "zo-image: %s\n", msg.c_str());
  return 1;
}

std::string md5_hex(uint8_t const *data, size_t size)
{
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data, size, d, &len, EVP_md5(), nullptr);
  std::string s;
  char buf[3];
  for (unsigned i = 0; i < len; ++i) {
    snprintf(buf, sizeof(buf), "%02x", d[i]);
    s += buf;
  }
  return s;
}

int usage()
{
  fprintf(stderr, "usage: zo-image build --loader LOADER.efi --manifest FILE -o OUT.efi\n"
                  "       zo-image info IMAGE.efi\n");
  return 2;
}

int build(int argc, char **argv)
{
  std::string loader, manifest_path, out;
  for (int i = 0; i < argc; ++i) {
    std::string const a = argv[i];
    if (i + 1 >= argc)
      return usage();
    if (a == "--loader")
      loader = argv[++i];
    else if (a == "--manifest")
      manifest_path = argv[++i];
    else if (a == "-o")
      out = argv[++i];
    else
      return usage();
  }
  if (loader.empty() || manifest_path.empty() || out.empty())
    return usage();

  std::string error;
  std::vector<uint8_t> text;
  if (!read_file(manifest_path, text, error))
    return fail(error);
  Manifest m;
  if (!parse_manifest(manifest_path, std::string(text.begin(), text.end()), m, error))
    return fail(error);

  int kernel = -1;
  for (size_t i = 0; i < m.entries.size() && kernel < 0; ++i)
    if (m.entries[i].kind == 1)
      kernel = static_cast<int>(i);
  if (kernel < 0)
    return fail(manifest_path + ": no kernel entry");
  if (m.entries.size() > Max_modules)
    return fail(manifest_path + ":" + std::to_string(m.entries[Max_modules].line)
                + ": too many entries (the loader hands over at most "
                + std::to_string(Max_modules) + " modules)");

  std::vector<uint8_t> image;
  if (!read_file(loader, image, error))
    return fail(error);
  int64_t const info = Boot_image::find_image_info(image);
  if (info < 0)
    return fail("loader '" + loader + "' has no image-info record");
  if (Bytes::le32(&image[info + Image_info::Stamp_off]) != 0)
    return fail("loader '" + loader + "' was already post-processed");
  Pe_image pe;
  if (!parse_pe(image, pe, error))
    return fail("loader '" + loader + "': " + error);

  // The first kernel goes first: the loader reads the kernel's command
  // line from entry 0.
  std::vector<Manifest_entry const *> order{&m.entries[kernel]};
  for (size_t i = 0; i < m.entries.size(); ++i)
    if (static_cast<int>(i) != kernel)
      order.push_back(&m.entries[i]);

  time_t when;
  if (!build_time(when, error))
    return fail(error);
  Boot_image::Area_input in;
  in.cmdline = m.cmdline;
  in.image_attrs = image_attrs(out, manifest_path, when);
  std::string const empty_md5 = md5_hex(nullptr, 0);
  // Payloads stay in their files' mappings: hashed and written from there.
  std::vector<File_map> files;
  files.reserve(order.size());
  for (Manifest_entry const *e : order) {
    std::string const where = manifest_path + ":" + std::to_string(e->line) + ": ";
    Boot_image::Module_input mod;
    File_map &file = files.emplace_back();
    if (!file.open(resolve(m, e->path), error))
      return fail(where + error);
    mod.mapped = file.data();
    mod.mapped_size = file.size();
    if (mod.size() == 0)
      return fail(where + "'" + e->path + "' is empty (modules must not have zero size)");
    if (mod.size() > 0xffffffffull)
      return fail(where + "'" + e->path + "' is larger than 4 GiB");
    mod.kind = e->kind;
    size_t const slash = e->path.find_last_of('/');
    mod.name = slash == std::string::npos ? e->path : e->path.substr(slash + 1);
    mod.cmdline = e->cmdline;
    mod.md5_a = empty_md5;
    mod.md5_b = md5_hex(mod.data(), mod.size());
    mod.attrs = e->attrs;
    in.modules.push_back(std::move(mod));
  }

  // Laid out without the payloads: they go out from where they were read.
  Boot_image::Area const area = Boot_image::lay_out_area(in);
  uint64_t const start = pe.size_of_image;
  if (start + area.size > 0xffffffffull)
    return fail("the image would be larger than 4 GiB");
  Boot_image::fill_image_info(&image[info], {start, start, start + area.size,
                                             start + area.header_offset, start});
  extend_pe(image, pe, static_cast<uint32_t>(area.size));

  std::string const tmp = out + ".tmp";
  int const f = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (f < 0)
    return fail("cannot write '" + out + "': " + strerror(errno));
  uint64_t at = 0;  // within the area
  static uint8_t const zeros[Boot_image_page] = {};
  auto write_all = [&](void const *p, size_t n) {
    for (uint8_t const *b = static_cast<uint8_t const *>(p); n;) {
      ssize_t const w = write(f, b, n);
      if (w < 0 && errno == EINTR)
        continue;
      if (w <= 0)
        return false;
      b += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  };
  auto put = [&](void const *p, size_t n) {
    at += n;
    return write_all(p, n);
  };
  // A mapped payload goes file to file inside the kernel where it can (no
  // copy through this process); the mapping is the fallback.
  auto put_file = [&](File_map const &file) {
    loff_t from = 0;
    size_t left = file.size();
    while (file.fd() >= 0 && left) {
      ssize_t const n = copy_file_range(file.fd(), &from, f, nullptr, left, 0);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      left -= static_cast<size_t>(n);
    }
    at += file.size();
    return write_all(file.data() + (file.size() - left), left);
  };
  auto pad_to = [&](uint64_t to) { return to - at <= sizeof(zeros) && put(zeros, to - at); };
  bool ok = write_all(image.data(), image.size()) && put(area.bytes.data(), area.bytes.size());
  for (size_t i = 0; ok && i < in.modules.size(); ++i)
    ok = pad_to(area.payload_offsets[i]) && put_file(files[i]);
  ok = ok && pad_to(area.size);
  if (close(f) != 0 || !ok || rename(tmp.c_str(), out.c_str()) != 0) {
    int const err = errno;
    remove(tmp.c_str());
    return fail("cannot write '" + out + "': " + strerror(err));
  }
  return 0;
}

char const *kind_name(uint8_t k)
{
  static char const *const names[] = {"module", "kernel", "zeltor", "roottask"};
  return k < 4 ? names[k] : "kind?";
}

int info(std::string const &path)
{
  std::vector<uint8_t> image;
  std::string error;
  if (!read_file(path, image, error))
    return fail(error);
  int64_t const rec = Boot_image::find_image_info(image);
  if (rec < 0)
    return fail("'" + path + "' has no image-info record");
  uint8_t const *r = &image[rec];
  if (Bytes::le32(r + Image_info::Stamp_off) == 0)
    return fail("'" + path + "' carries no boot modules (not post-processed)");

  // The loader is linked at 0 and its file is its memory image, so link
  // addresses are file offsets.
  Byte_view const file(image.data(), image.size());
  Boot_image::Read_area area;
  if (!Boot_image::read_area(file, Bytes::le64(r + Image_info::Header_offset_off),
                             Bytes::le64(r + Image_info::Attr_offset_off), area, error))
    return fail("'" + path + "': damaged boot image: " + error);

  printf("loader command line: %s\n", area.cmdline.c_str());
  printf("%-4s %-9s %-20s %-40s %10s  %-24s %s\n", "idx", "kind", "name", "command line",
         "size", "attributes", "md5");
  int bad = -1;
  for (size_t i = 0; i < area.modules.size(); ++i) {
    Boot_image::Read_module const &m = area.modules[i];
    std::string attrs;
    for (Boot_image::Attr const &a : m.attrs)
      attrs += (attrs.empty() ? "" : ",") + a.key + "=" + a.value;
    bool const ok = md5_hex(&image[m.payload_offset], m.size) == m.md5_b;
    if (!ok && bad < 0)
      bad = static_cast<int>(i);
    printf("%-4zu %-9s %-20s %-40s %10u  %-24s %s\n", i, kind_name(m.kind), m.name.c_str(),
           m.cmdline.c_str(), m.size, attrs.empty() ? "-" : attrs.c_str(),
           ok ? "ok" : "MISMATCH");
  }
  if (bad >= 0)
    return fail("'" + path + "': damaged boot image: module " + std::to_string(bad)
                + " does not match its checksum");
  return 0;
}

} // namespace

int main(int argc, char **argv)
{
  if (argc >= 2 && strcmp(argv[1], "build") == 0)
    return build(argc - 2, argv + 2);
  if (argc == 3 && strcmp(argv[1], "info") == 0)
    return info(argv[2]);
  return usage();
}
