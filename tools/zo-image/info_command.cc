// zo-image info: what a boot image carries, each payload checked against
// its stored digest; as a table for people or as JSON for programs.
#include "command.h"
#include "command_line.h"
#include "image_reader.h"
#include "json_writer.h"
#include "module_kind_words.h"
#include "pcr_prediction.h"
#include "text_output.h"

#include "boot_image/attributes.h"
#include "boot_image/image_info.h"
#include "boot_image/mod_header.h"
#include "elf/elf_walk.h"

#include <stdio.h>

namespace {

char const *kind_name(uint8_t k)
{
  // The kind comes from the file and can be a byte with no word, hence the fallback.
  char const *const word = module_kind_word(k);
  return word ? word : "kind?";
}

std::string attr_text(std::vector<Boot_image::Attr> const &attrs)
{
  std::string s;
  // The separator goes before each entry but the first, and an empty value drops the equals sign:
  // a=1 followed by a bare b gives "a=1, b".
  for (Boot_image::Attr const &a : attrs)
    s += (s.empty() ? "" : ", ") + a.key + (a.value.empty() ? "" : "=" + a.value);
  return s;
}

void attr_json(Json_writer &j, std::vector<Boot_image::Attr> const &attrs)
{
  j.begin_array();
  for (Boot_image::Attr const &a : attrs)
    j.begin_object().member("key", a.key).member("value", a.value).end_object();
  j.end_array();
}

// Where an attribute block and its entries lie; null for no block.
void attr_place_json(Json_writer &j, std::vector<Boot_image::Attr> const &attrs,
                     Boot_image::Attr_place const &place)
{
  // Offset 0 stands for no block, since the file begins with the loader's own headers.
  if (!place.block) {
    j.null();
    return;
  }
  j.begin_object().member("offset", place.block).member("end", place.end);
  j.key("entries").begin_array();
  // entries and attrs run in parallel: place.entries[i] tells where attrs[i] lies, so entries must
  // not be the longer of the two.
  for (size_t i = 0; i < place.entries.size(); ++i)
    j.begin_object()
      .member("key", attrs[i].key)
      .member("marker", place.entries[i].marker)
      .member("value", place.entries[i].value)
      .member("value_size", uint64_t{attrs[i].value.size()})
      .end_object();
  j.end_array().end_object();
}


// The program headers of a kernel, root pager or root task as the
// loader's walk reads and accepts them, each with its place in the file;
// null for any other module. An image the walk refuses has an error in
// place of its headers.
void elf_json(Json_writer &j, Byte_view file, Boot_image::Read_module const &m)
{
  // An unknown kind is treated like a plain module, because the cast alone would let such a byte
  // through to the walk.
  if (static_cast<Mod_kind>(m.kind) == Mod_kind::Plain || !module_kind_word(m.kind)) {
    j.null();
    return;
  }
  // The headers are gathered first and written only after the walk has succeeded, since it can
  // refuse an image after passing some of them on, and a half-written list could not become an
  // error object.
  std::vector<std::pair<uint64_t, Elf::Program_header>> headers;
  auto const collect = [&](uint64_t at, Elf::Program_header const &p) {
    // The walk counts from the payload's start; adding the payload offset gives a file offset, so
    // a header at 0x40 in a payload at 0x30000 is listed as 0x30040.
    headers.push_back({m.payload_offset + at, p});
    return 0;
  };
  Parsed<Elf::Walk_end> const walked = Elf::walk(file.sub(m.payload_offset, m.size), collect);
  if (!walked.ok()) {
    Parse_error const error = walked.error();
    // This offset is left as the walk reports it, without the payload offset that is added to the
    // header places.
    j.begin_object().key("error").begin_object()
      .member("what", error.what).member("offset", error.offset).end_object().end_object();
    return;
  }
  j.begin_object().member("entry", walked.value().entry);
  j.key("program_headers").begin_array();
  // Only "header" is a file offset; the ELF fields after it are passed on as the program header
  // holds them, so "offset" still counts from the payload's start.
  for (auto const &[at, p] : headers)
    j.begin_object()
      .member("header", at).member("type", p.type).member("flags", p.flags)
      .member("offset", p.offset).member("vaddr", p.vaddr).member("paddr", p.paddr)
      .member("filesz", p.filesz).member("memsz", p.memsz).member("align", p.align)
      .end_object();
  j.end_array().end_object();
}

struct Field
{
  char const *name;
  uint64_t offset;
};

// A record's size and its fields' offsets inside it, for scripts that
// change images: they take the layout from here, not from a copy.
void layout_json(Json_writer &j, uint64_t size, std::initializer_list<Field> fields)
{
  j.begin_object().member("size", size);
  j.key("fields").begin_object();
  for (Field const &f : fields)
    j.member(f.name, f.offset);
  j.end_object().end_object();
}

void layouts_json(Json_writer &j)
{
  j.key("layout").begin_object();
  // The names are the JSON's own: area_end is the record's Optional_addr field, which
  // read_boot_image also takes as the area's end. Scripts look the fields up by these keys, so
  // renaming a constant must not change them.
  layout_json(j.key("image_info"), Image_info::Size,
              {{"stamp", Image_info::Stamp_off}, {"image_base", Image_info::Image_base_off},
               {"loader_end", Image_info::Loader_end_off}, {"area_start", Image_info::Area_start_off},
               {"area_end", Image_info::Optional_addr_off},
               {"header_offset", Image_info::Header_offset_off},
               {"attr_offset", Image_info::Attr_offset_off}});
  layout_json(j.key("header"), Mod_header::Size,
              {{"num_mods", Mod_header::Num_mods_off},
               {"cmdline_offset", Mod_header::Cmdline_offset_off},
               {"first_offset", Mod_header::First_offset_off}});
  layout_json(j.key("record"), Mod_info::Size,
              {{"flags", Mod_info::Flags_off}, {"data_offset", Mod_info::Data_offset_off},
               {"size", Mod_info::Size_off}, {"name_offset", Mod_info::Name_offset_off},
               {"cmdline_offset", Mod_info::Cmdline_offset_off},
               {"md5_a_offset", Mod_info::Md5_a_offset_off},
               {"md5_b_offset", Mod_info::Md5_b_offset_off},
               {"attr_offset", Mod_info::Attr_offset_off}});
  layout_json(j.key("elf_header"), Elf::Ehdr_size,
              {{"entry", Elf::E_entry}, {"phoff", Elf::E_phoff},
               {"phentsize", Elf::E_phentsize}, {"phnum", Elf::E_phnum}});
  layout_json(j.key("program_header"), Elf::Phdr_size,
              {{"type", Elf::P_type}, {"flags", Elf::P_flags}, {"offset", Elf::P_offset},
               {"vaddr", Elf::P_vaddr}, {"paddr", Elf::P_paddr}, {"filesz", Elf::P_filesz},
               {"memsz", Elf::P_memsz}, {"align", Elf::P_align}});
  j.key("attribute_markers").begin_object()
    .member("end", uint64_t{Attributes::End_marker})
    .member("widest_entry", uint64_t{Attributes::entry_marker(3, 3)})
    .end_object();
  j.key("program_header_types").begin_object()
    .member("load", uint64_t{Elf::Pt_load}).end_object();
  j.end_object();
}

// Every line stays within 100 columns but for the image's own long texts:
// the fixed columns come first, the name last, the rest on lines below.
void print_table(std::string const &path, Boot_image_view const &img,
                 std::vector<Module_digests> const &digests, bool verbose)
{
  // Text taken from the path, the image or its signers goes through printable before printing;
  // print_json gives the same strings to the JSON writer as they are.
  printf("image                %s\n", printable(path).c_str());
  printf("boot-image area      0x%llx-0x%llx, %zu modules\n",
         static_cast<unsigned long long>(img.area_start),
         static_cast<unsigned long long>(img.area_end), img.area.modules.size());
  printf("loader command line  %s\n", printable(img.area.cmdline).c_str());
  if (!img.signatures.is_signed())
    printf("signature: none\n");
  for (std::string const &signer : img.signatures.signers)
    printf("signature: signed by %s\n", printable(signer).c_str());
  if (verbose) {
    printf("image attributes\n");
    for (Boot_image::Attr const &a : img.area.image_attrs)
      printf("  %-22s %s\n", printable(a.key).c_str(), printable(a.value).c_str());
  }
  // The widths repeat those of the row format below and must change with it. Ten columns hold the
  // largest 32-bit size, 4294967295, and also 0x with eight hex digits.
  printf("\n%3s  %-8s  %10s  %-10s  %s\n", "idx", "kind", "size", "payload at", "name");
  for (size_t i = 0; i < img.area.modules.size(); ++i) {
    Boot_image::Read_module const &m = img.area.modules[i];
    // digests must hold one entry for each module in the same order; info fills it that way.
    Module_digests const &d = digests[i];
    printf("%3zu  %-8s  %10u  0x%08llx  %s\n", i, kind_name(m.kind), m.size,
           static_cast<unsigned long long>(m.payload_offset), printable(m.name).c_str());
    printf("       cmdline     %s\n", printable(m.cmdline).c_str());
    // An empty attribute list drops its line, whereas an empty command line still prints its
    // label.
    if (!m.attrs.empty())
      printf("       attributes  %s\n", printable(attr_text(m.attrs)).c_str());
    printf("       md5         %s %s\n", d.md5.c_str(), d.md5_ok ? "ok" : "MISMATCH");
    printf("       sha256      %s\n", d.sha256.c_str());
  }
}

void print_json(std::string const &path, Byte_view file, Boot_image_view const &img,
                std::vector<Module_digests> const &digests)
{
  // The whole text is built in memory and printed by one call at the end, so the begin and end
  // calls must balance by then.
  Json_writer j;
  j.begin_object()
    .member("image", path)
    .member("area_start", img.area_start)
    .member("area_end", img.area_end)
    .member("cmdline", img.area.cmdline);
  j.key("signed_by").begin_array();
  for (std::string const &signer : img.signatures.signers)
    j.value(signer);
  j.end_array();
  // key hands back the writer with a name waiting for its value, so the helper must add exactly
  // one value, be it an array, an object or null.
  attr_json(j.key("attributes"), img.area.image_attrs);
  attr_place_json(j.key("attr_block"), img.area.image_attrs, img.area.image_attr_place);
  j.member("image_info", img.record).member("header", img.header);
  layouts_json(j);
  j.key("modules").begin_array();
  for (size_t i = 0; i < img.area.modules.size(); ++i) {
    Boot_image::Read_module const &m = img.area.modules[i];
    Module_digests const &d = digests[i];
    j.begin_object()
      .member("index", uint64_t{i})
      .member("kind", kind_name(m.kind))
      .member("name", m.name)
      .member("cmdline", m.cmdline)
      .member("size", m.size)
      .member("offset", m.payload_offset)
      .member("record", m.record);
    attr_json(j.key("attributes"), m.attrs);
    attr_place_json(j.key("attr_block"), m.attrs, m.attr_place);
    elf_json(j.key("elf"), file, m);
    j.member("md5", d.md5).member("md5_ok", d.md5_ok).member("sha256", d.sha256).end_object();
  }
  j.end_array().end_object();
  fputs(j.text().c_str(), stdout);
}

// info asks for options by the long names in this table, so -v is found as --verbose, and a
// renamed entry needs the same change there.
constexpr Option_spec info_options[] = {
  {"--verbose", "-v", nullptr, "also list the image attributes (zoi:PT, zoi:creation-date, ...)"},
  {"--json", nullptr, nullptr, "print the same as one JSON object instead of the table"},
  {"--pcr", nullptr, nullptr, "print, instead of the entries, the PCRs 8 and 9 a measured boot "
                              "of the image gives, and the loader's events"},
};

int info(Command const &self, int argc, char **argv)
{
  Command_line cl;
  std::string error;
  if (!parse_command_line(argc, argv, {self.options}, cl, error))
    return usage_error(self, error);
  if (cl.operands.size() != 1)
    return usage_error(self, "info takes one image");
  std::string const &path = cl.operands[0];

  File_map file;
  Boot_image_view img;
  if (!open_boot_image(path, file, img, error))
    return fail(error);
  Byte_view const bytes(file.data(), file.size());
  std::vector<Module_digests> digests;
  int bad = -1;
  // All payloads are hashed before anything is printed, whichever output is chosen. bad keeps the
  // first mismatch, the index first_damaged_module would give, without hashing a second time.
  for (size_t i = 0; i < img.area.modules.size(); ++i) {
    digests.push_back(module_digests(bytes, img.area.modules[i]));
    if (!digests.back().md5_ok && bad < 0)
      bad = static_cast<int>(i);
  }
  // --pcr takes precedence and combines with --json; --verbose matters only for the table, as the
  // JSON object lists the image attributes regardless.
  if (cl.has("--pcr")) {
    Pcr_prediction const p = predict_pcrs(bytes, img.area);
    if (cl.has("--json")) {
      Json_writer j;
      j.begin_object().member("image", path);
      pcr_json(j, p);
      j.end_object();
      fputs(j.text().c_str(), stdout);
    } else {
      fputs(pcr_table(p).c_str(), stdout);
    }
  } else if (cl.has("--json")) {
    print_json(path, bytes, img, digests);
  } else {
    print_table(path, img, digests, cl.has("--verbose"));
  }
  // The damage is reported after the output, so a damaged image still gets its listing; a caller
  // must look at the exit status, not at the presence of output.
  if (bad >= 0)
    return fail("'" + path + "': " + damaged_module(bad));
  return Exit_ok;
}

} // namespace

// A const object at namespace scope is local to its file unless declared extern, and without it
// other files could not link to this one.
extern Command const info_command{
  "info", "[-v|--verbose] [--json] [--pcr] IMAGE.efi",
  "list a boot image's modules and check their digests", info_options, false, info};
