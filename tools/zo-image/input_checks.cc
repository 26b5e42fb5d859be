/*
 * Judges a module's file and attributes by the loader's own rules. check_binary hands
 * collect_segment to scan_elf, which fills a Segment_list with the loaded segments and the
 * kernel's info-page and options-page segments. For a kernel, check_kernel_pages then lays a
 * Loaded_kernel over those segments and the file's bytes, and looks there for the info page first
 * and the options page second, since the second's place can depend on the first. check_attrs
 * stands apart: it reads only the manifest's attributes, stops at the first error and collects
 * warnings on the way.
 */
#include "input_checks.h"

#include "boot_modules/node_range_reader.h"
#include "elf/elf.h"
#include "kernel_pages/kernel_pages.h"
#include "kernel_pages/page_search.h"

#include <stdio.h>
#include <string.h>

namespace {

// Byte offset of the 16-bit type field in an ELF header.
enum : uint64_t { E_type = 16 };
enum : uint16_t { Et_exec = 2, Et_dyn = 3 };

// addr is the physical address. Bytes from file_size up to mem_size have no source in the file.
struct Segment
{
  uint64_t file_offset, file_size, addr, mem_size;
};

// The walk's context: the Module first, as scan_elf requires.
struct Segment_list
{
  Module mod;
  std::vector<Segment> loads;
  bool have_kip = false, have_kopt = false;
  Segment kip{}, kopt{};  // the first of each kind, as the loader takes it
};

// Sect_load wins over the kind: a segment with that flag goes to loads even if its kind bits say
// info or options page, and it then leaves have_kip and have_kopt as they were.
int collect_segment(void *context, uint64_t file_offset, uint64_t file_size, uint64_t phys,
                    uint64_t, uint64_t mem_size, uint64_t, uint32_t flags)
{
  auto &s = *static_cast<Segment_list *>(context);
  Segment const seg{file_offset, file_size, phys, mem_size};
  uint32_t const kind = flags & Sect_kind_mask;
  if (flags & Sect_load)
    s.loads.push_back(seg);
  else if (kind == Sect_kind_kip && !s.have_kip)
    s.have_kip = true, s.kip = seg;
  else if (kind == Sect_kind_kopt && !s.have_kopt)
    s.have_kopt = true, s.kopt = seg;
  return 0;
}

// The kernel as the loader leaves it in memory: each loaded segment's file
// bytes, zeros up to its memory size, later segments over earlier ones.
class Loaded_kernel
{
public:
  Loaded_kernel(Byte_view file, std::vector<Segment> const &loads) : _file(file), _loads(loads) {}

  // True if [a, a + n) lies inside one loaded segment, as the loader
  // requires of the pages it reads and writes.
  bool holds(uint64_t a, uint64_t n) const
  {
    // The test a >= s.addr comes first because a - s.addr is unsigned and would wrap. A range
    // across two adjoining segments fails: with 0x1000 to 0x1fff and 0x2000 to 0x2fff loaded, 0x20
    // bytes at 0x1ff0 are inside neither.
    for (Segment const &s : _loads)
      if (a >= s.addr && Bytes::in_bounds(s.mem_size, a - s.addr, n))
        return true;
    return false;
  }

  uint8_t byte(uint64_t a) const
  {
    // Searched from the last segment back, so that the first hit is the one that ends up on top
    // where segments overlap.
    for (size_t i = _loads.size(); i-- > 0;) {
      Segment const &s = _loads[i];
      if (a >= s.addr && a - s.addr < s.mem_size) {
        uint8_t v = 0;
        if (a - s.addr < s.file_size)
          v = _file.u8(s.file_offset + (a - s.addr)).value_or(0);
        return v;
      }
    }
    // An address in no segment reads as 0 too, so a caller that must tell the two apart asks
    // holds() first.
    return 0;
  }

  uint32_t le32(uint64_t a) const
  {
    uint32_t v = 0;
    // From the highest address down: the bytes 78 56 34 12 make v 0x12, 0x1234, 0x123456 and at
    // last 0x12345678.
    for (unsigned i = 4; i-- > 0;)
      v = (v << 8) | byte(a + i);
    return v;
  }

  // The loader's page search over this kernel: the bytes [a, a + n) when
  // they lie inside one loaded segment.
  Kernel_view view() const { return {bytes_at, this}; }

private:
  static Byte_view bytes_at(void const *context, uint64_t a, uint64_t n)
  {
    auto const &k = *static_cast<Loaded_kernel const *>(context);
    if (!k.holds(a, n))
      return {};
    // One buffer serves every call, so a returned view holds only until the next one. The test
    // above has already bounded n by a segment's memory size.
    k._scratch.resize(n);
    for (uint64_t i = 0; i < n; ++i)
      k._scratch[i] = k.byte(a + i);
    return {k._scratch.data(), n};
  }

  Byte_view _file;
  // Refers to the caller's list, which must outlive this object; view() carries this, so the
  // object must in turn outlive its views.
  std::vector<Segment> const &_loads;
  mutable std::vector<uint8_t> _scratch;
};

// Node 0's info page as the loader finds it: in the info-page segment by
// its node byte, or without such a segment, by its magic on a page
// boundary of a loaded segment.
bool find_kip(Segment_list const &s, Loaded_kernel const &k, uint64_t &at)
{
  // An info-page segment with no match for node 0 is final: the search by magic is not tried after
  // it. That search skips empty segments, whose last address, addr + mem_size - 1, would lie
  // before their start. If it skips them all, at is never written, so the caller must pass it in
  // as 0.
  if (s.have_kip)
    at = kip_in_segment(k.view(), s.kip.addr, s.kip.mem_size, 0);
  else
    for (Segment const &seg : s.loads)
      if (seg.mem_size && (at = kip_by_magic(k.view(), seg.addr, seg.addr + seg.mem_size - 1)))
        break;
  return at != 0;
}

bool check_kernel_pages(Segment_list const &s, Byte_view image, std::string &error)
{
  Loaded_kernel const k(image, s.loads);
  uint64_t kip = 0;
  if (!find_kip(s, k, kip)) {
    error = s.have_kip ? "no kernel info page for node 0 in its info-page segment"
                       : "no kernel info page (no info-page segment, no page with its magic)";
    return false;
  }
  // Only the bits under the mask count here, while the options page's version further down must
  // match whole.
  if ((k.le32(kip + zo_kernel_info_t::Version_off) & ZO_KERNEL_INFO_VERSION_MASK)
      != ZO_KERNEL_INFO_VERSION) {
    error = "its kernel info page has a version the loader does not boot";
    return false;
  }

  uint64_t const kopt_size = sizeof(zo_kernel_options_t);
  // Without a segment of its own, the options page gets its address from the info page's address
  // alone. Nothing yet says that a segment covers it, so holds() is asked before the magic is
  // read.
  uint64_t const kopt = s.have_kopt ? kopt_in_segment(k.view(), s.kopt.addr, s.kopt.mem_size, 0)
                                    : kopt_after_kip(kip);
  bool const found = kopt != 0;
  if (!found || !k.holds(kopt, kopt_size)
      || k.le32(kopt + zo_kernel_options_t::Magic_off) != zo_kernel_options_t::Magic) {
    error = "no kernel options page for node 0";
    return false;
  }
  if (k.le32(kopt + zo_kernel_options_t::Version_off) != zo_kernel_options_t::Version) {
    error = "its kernel options page has version "
            + std::to_string(k.le32(kopt + zo_kernel_options_t::Version_off)) + ", the loader needs "
            + std::to_string(zo_kernel_options_t::Version);
    return false;
  }
  return true;
}

} // namespace

bool check_binary(Manifest_entry const &e, Byte_view image, std::string &error)
{
  Segment_list s{{image.addr(), image.addr() + image.size(), nullptr, {}}, {}};
  if (Parsed<Elf::Walk_end> const scan = scan_elf(collect_segment, &s); !scan.ok()) {
    Parse_error const why = scan.error();
    error = why.what;
    // The walk refuses these before it looks at any program header.
    if (error == "no ELF executable" || error == "wrong ELF architecture") {
      error += " (the loader takes AArch64 ELF64 executables)";
    } else {
      // Room for the longest text: 12 characters up to and including 0x, 16 hex digits, the
      // bracket and the NUL make 30.
      char at[32];
      snprintf(at, sizeof(at), " (at byte 0x%llx)", static_cast<unsigned long long>(why.offset));
      error += at;
    }
    return false;
  }
  uint16_t type = 0;
  // Et_dyn passes as well, because position-independent executables carry that type.
  if (!image.le16(E_type).get(type) || (type != Et_exec && type != Et_dyn)) {
    error = "not an executable (ELF type " + std::to_string(type) + ")";
    return false;
  }
  if (s.loads.empty()) {
    error = "no loadable segment";
    return false;
  }
  return e.kind != Mod_kind::Kernel || check_kernel_pages(s, image, error);
}

bool check_attrs(std::string const &file, Manifest_entry const &e,
                 std::vector<std::string> &warnings, std::string &error)
{
  for (Manifest_attr const &a : e.attrs) {
    std::string const line = file + ":" + std::to_string(a.line) + ": ";
    std::string const warning = line + "warning: ";
    if (a.key == "nodes") {
      Byte_view const value(reinterpret_cast<uint8_t const *>(a.value.data()), a.value.size());
      Node_range_reader tokens(value);
      Node_range r;
      while (tokens.next(r)) {
        std::string const token(reinterpret_cast<char const *>(r.token.data()), r.token.size());
        if (!r.valid) {
          error = line + "invalid 'nodes' range '" + token
                  + "' (nodes are a ':'-separated list of numbers n and ranges a-b)";
          return false;
        }
        // The loader reads node numbers as 32-bit values, wrapping.
        if (r.wrapped) {
          // The message repeats the form that was written, one number or two. 4294967297, which is
          // 2^32 + 1, is shown as read as '1'.
          bool const range = token.find('-') != std::string::npos;
          error = line + "'nodes' range '" + token + "' has a number past 32 bits (the loader "
                  "reads it as '" + std::to_string(r.lo)
                  + (range ? "-" + std::to_string(r.hi) : "") + "')";
          return false;
        }
        if (r.lo > r.hi)
          warnings.push_back(warning + "'nodes' range '" + token + "' selects no node (its "
                             "first number is above its last)");
      }
    } else if (a.key == "reloc") {
      // The kind is tested first, so 'reloc 0' on a plain module gets this warning and not the one
      // about its value.
      if (e.kind == Mod_kind::Plain)
        warnings.push_back(warning + "'reloc' does nothing on a plain module: the loader "
                                  "moves only the kernel, the root pager and the root task");
      else if (a.value == "0")
        warnings.push_back(warning + "'reloc 0' asks for relocation too: any value does; "
                                  "drop the line for none");
    } else {
      warnings.push_back(warning + "unknown attribute '" + a.key
                         + "' (the loader reads 'nodes' and 'reloc')");
    }
  }
  return true;
}
