#include "kernel_pages/init_kip.h"
#include "console.h"
#include "elf/elf.h"
#include "kernel_pages/kip_strings.h"
#include "kernel_pages/page_search.h"
#include "memory/memory_lists.h"
#include "panic.h"
#include "qemu_virt/virt_board.h"

#include <string.h>

// The word the kernel reads its flags from; the board adds its UART bits,
// "-noserial" its own.
constinit uint32_t kopt_flags = 0;
constinit Kernel_uart_config kernel_uart_config = {};

namespace {

constexpr uint64_t Kopt_size = sizeof(zo_kernel_options_t);
namespace zb = zo_boot;
constexpr uint64_t Md_size = sizeof(zb::zo_memory_descriptor);
constexpr uint64_t Md_block_mask = ZO_MD_BLOCK - 1;
// The board's name as the kernel learns it.
static_assert(sizeof(Virt_board::Platform_name) <= zo_kernel_info_t::Platform_name_len);

// The first program header of kind; false when there is none or the image
// is no acceptable ELF file.
bool find_segment(Module const &mod, uint32_t kind, uint64_t &phys, uint64_t &mem_size)
{
  Section_of_kind ctx{mod, kind, 0, 0};
  Parsed<Elf::Walk_end> const scan = scan_elf<find_section_of_kind>(&ctx);
  if (!scan.ok() || scan.value().stopped != 1)
    return false;
  phys = ctx.phys;
  mem_size = ctx.mem_size;
  return true;
}

// Descriptor type of a used region; 0 for those the kernel is not told about.
uint64_t descriptor_type(Region::Type t)
{
  switch (t) {
  case Region::Kern: return zb::ZO_MD_KERNEL;
  case Region::Zeltor: return zb::ZO_MD_ZELTOR;
  case Region::Info: return zb::ZO_MD_INFO;
  case Region::Root: return zb::ZO_MD_ROOT;
  case Region::Arch: return zb::ZO_MD_ARCH;
  default: return 0;
  }
}

bool carries_sub_type(Region::Type t)
{
  return t == Region::Info || t == Region::Root || t == Region::Arch;
}

// True if [a, a + size) lies inside one loaded kernel region: the pages the
// kernel's program headers name are read and written only there.
bool in_kernel_image(uint64_t a, uint64_t size)
{
  if (size - 1 > ~0ull - a)
    return false;
  for (Region const &r : regions)
    if (r.type() == Region::Kern && r.contains(Region(a, a + size - 1)))
      return true;
  return false;
}

// The kernel as the loader has copied it: what lies in its regions.
Byte_view kernel_bytes(void const *, uint64_t addr, uint64_t len)
{
  return in_kernel_image(addr, len) ? Byte_view::at(addr, len) : Byte_view();
}

constexpr Kernel_view loaded_kernel{kernel_bytes, nullptr};

// What the kernel's pages can be refused for. The offset is the address
// the search stopped at: the page found, or 0 when there is none.
char const no_kip[] = "no kernel info page";
char const no_node_kopt[] = "no kernel options record for the node";
char const no_kopt[] = "no kernel options page";
char const kopt_version[] = "kernel options page of another version";
char const not_tolvex[] = "kernel info page of another kernel";
char const md_past_page[] = "memory descriptors past the kernel info page's page";
// The page's areas must lie in the kernel's own memory: another image may
// follow the kernel inside the page. The offset is the page's address.
char const md_past_kernel[] = "memory descriptors past the kernel's memory";
char const strings_past_kernel[] = "feature strings past the kernel's memory";

// The page at kip, the area of it that reaches past the kernel's memory,
// where that memory ends and what lies behind it.
[[noreturn]] void past_kernel(uint64_t kip, char const *area)
{
  auto const *page = reinterpret_cast<zo_kernel_info_t const *>(kip);
  uint64_t const end = kip_kernel_end(page);
  Region const *const behind = regions.find_overlap(Region(end, kip_page_end(page) - 1));
  size_t len = 0;
  char const *const name = behind ? module_name(behind->name(), "(no name)", len) : nullptr;
  if (name)
    panic("Kernel info page at 0x%lx: its %s reach past the kernel's memory, which ends at "
          "0x%lx; '%.*s' lies behind it", static_cast<unsigned long>(kip), area,
          static_cast<unsigned long>(end - 1), static_cast<int>(len), name);
  panic("Kernel info page at 0x%lx: its %s reach past the kernel's memory, which ends at "
        "0x%lx; nothing is loaded behind it", static_cast<unsigned long>(kip), area,
        static_cast<unsigned long>(end - 1));
}

// The one place the kernel's pages end the boot. For md_past_page, the
// number of descriptors needed and the number the page has room for.
[[noreturn]] void refused(Parse_error const &e, unsigned needed = 0, uint64_t room = 0)
{
  if (e.what == no_kip)
    panic("could not find kernel info page, maybe your kernel is too old");
  if (e.what == no_node_kopt)
    panic("Cannot find node in kernel options page");
  if (e.what == kopt_version)
    panic("Cannot boot kernel with incompatible options version: %lu, need %u",
          static_cast<unsigned long>(
            reinterpret_cast<zo_kernel_options_t const *>(e.offset)->version()),
          zo_kernel_options_t::Version);
  if (e.what == not_tolvex)
    panic("cannot load kernels other than Tolvex");
  if (e.what == md_past_page)
    panic("Kernel info page: %u memory descriptors needed, but only %lu fit", needed,
          static_cast<unsigned long>(room));
  if (e.what == md_past_kernel)
    past_kernel(e.offset, "memory descriptors");
  if (e.what == strings_past_kernel)
    past_kernel(e.offset, "feature strings");
  panic("Could not find kernel options page");
}

template <typename T>
T taken(Parsed<T> const &p)
{
  if (!p.ok())
    refused(p.error());
  return p.value();
}

// The node's page by the KIP segment (null when the segment has none for
// the node), else the first page with the magic in the kernel's regions.
Parsed<zo_kernel_info_t *> search_kip(Module const &kernel, uint64_t offset, unsigned node)
{
  uint64_t phys, size;
  if (find_segment(kernel, Sect_kind_kip, phys, size)) {
    uint64_t const a = kip_in_segment(loaded_kernel, phys + offset, size, node);
    if (!a)
      return static_cast<zo_kernel_info_t *>(nullptr);
    auto *kip = reinterpret_cast<zo_kernel_info_t *>(a);
    // "  found node %u kernel info page (via ELF) at %p" (kip is not null).
    Console_line().text("  found node ").dec(node).text(" kernel info page (via ELF) at 0x")
      .hex(a).end();
    return kip;
  }

  for (Region const &r : regions) {
    if (r.type() != Region::Kern)
      continue;
    if (uint64_t const a = kip_by_magic(loaded_kernel, r.begin(), r.end())) {
      kprintf("  found kernel info page at %lx\n", static_cast<unsigned long>(a));
      return reinterpret_cast<zo_kernel_info_t *>(a);
    }
  }
  return Parse_error{no_kip, 0};
}

Parsed<zo_kernel_options_t *> search_kernel_options(Module const &kernel, uint64_t offset,
                                                    unsigned node, zo_kernel_info_t const *kip)
{
  zo_kernel_options_t *kopt = nullptr;
  uint64_t phys, size;
  if (find_segment(kernel, Sect_kind_kopt, phys, size)) {
    kopt = reinterpret_cast<zo_kernel_options_t *>(
      kopt_in_segment(loaded_kernel, phys + offset, size, node));
    if (!kopt)
      return Parse_error{no_node_kopt, phys + offset};
    // "  found node %u kernel options (via ELF) at %p" (kopt is not null).
    Console_line().text("  found node ").dec(node).text(" kernel options (via ELF) at 0x")
      .hex(reinterpret_cast<uint64_t>(kopt)).end();
  } else {
    kprintf("  assuming kernel options directly following the KIP.\n");
    kopt = reinterpret_cast<zo_kernel_options_t *>(kopt_after_kip(reinterpret_cast<uint64_t>(kip)));
  }

  uint64_t const at = reinterpret_cast<uint64_t>(kopt);
  if (!in_kernel_image(at, Kopt_size) || kopt->magic() != zo_kernel_options_t::Magic)
    return Parse_error{no_kopt, at};
  if (kopt->version() != zo_kernel_options_t::Version)
    return Parse_error{kopt_version, at};
  return kopt;
}

} // namespace

zo_kernel_info_t *find_kip(Module const &kernel, uint64_t offset, unsigned node)
{
  return taken(search_kip(kernel, offset, node));
}

zo_kernel_options_t *find_kernel_options(Module const &kernel, uint64_t offset, unsigned node,
                                         zo_kernel_info_t *kip)
{
  return taken(search_kernel_options(kernel, offset, node, kip));
}

void init_kip(zo_kernel_info_t *zoi, boot_info_t const *info, zoutil_zomod_info *mbi,
              Region_list const &ram, Region_list const &regions)
{
  using Bytes::field_le;
  using Bytes::set_field_le;
  auto &page = zoi->raw;
  if ((field_le<uint32_t, zo_kernel_info_t::Version_off>(page) & ZO_KERNEL_INFO_VERSION_MASK)
      != ZO_KERNEL_INFO_VERSION)
    refused({not_tolvex, reinterpret_cast<uint64_t>(zoi)});

  unsigned long const md = reinterpret_cast<unsigned long>(zoi)
                           + field_le<uint32_t, zo_kernel_info_t::Md_offset_off>(page);
  zo_assert((unsigned long)md - (unsigned long)zoi >= sizeof(*zoi));

  // The kernel gives no room for the array but what is left of the page
  // holding its info page, and of that only what is its own memory; check
  // all of it, and that the strings end there, before the first write.
  unsigned needed = ram.count();
  for (Region const &r : regions)
    if (descriptor_type(r.type()))
      ++needed;
  uint64_t const page_end = kip_page_end(zoi);
  uint64_t const fit = md < page_end ? (page_end - md) / Md_size : 0;
  if (needed > fit)
    refused({md_past_page, md}, needed, fit);
  uint64_t const kernel_end = kip_kernel_end(zoi);
  if (md + needed * Md_size > kernel_end)
    refused({md_past_kernel, reinterpret_cast<uint64_t>(zoi)});
  // A list the page's end cuts is the kernel's own business; one that the
  // kernel's end cuts runs onto what lies behind it.
  if (kernel_end < page_end && !kip_strings_ended(zoi))
    refused({strings_past_kernel, reinterpret_cast<uint64_t>(zoi)});

  Byte_span const descriptors = Byte_span::at(md, fit * Md_size);
  unsigned n = 0;
  auto put = [&](uint64_t start_word, uint64_t end_word) {
    bool const ok = descriptors.put_le64(n * Md_size, start_word)
                    && descriptors.put_le64(n * Md_size + 8, end_word);
    zo_assert(ok);
    ++n;
  };
  for (Region const &r : ram)
    put(((r.begin() + Md_block_mask) & ~Md_block_mask) | zb::ZO_MD_RAM,
        ((r.end() + 1) & ~Md_block_mask) - 1);
  for (Region const &r : regions) {
    uint64_t const type = descriptor_type(r.type());
    if (!type)
      continue;
    uint64_t const sub = carries_sub_type(r.type()) ? (r.sub_type() & 0xfu) : 0;
    // Every 1 KiB block the region touches, its last one included: the
    // kernel must not hand out a block that still holds a used byte.
    put((r.begin() & ~Md_block_mask) | type | (sub << ZO_MD_SUB_TYPE_SHIFT)
          | (uint64_t{r.md_flag()} << ZO_MD_FLAG_SHIFT),
        r.end() | Md_block_mask);
  }

  set_field_le<uint64_t, zo_kernel_info_t::Mbi_addr_off>(page, reinterpret_cast<uint64_t>(mbi));
  set_field_le<uint64_t, zo_kernel_info_t::Zeltor_ip_off>(page, info->zeltor_entry);
  // "  Zeltor config    node: %d   ip:%08lx", and the same for the root
  // task: console lines.
  Console_line().text("  Zeltor config    node: ").dec(zoi->node()).text("   ip:")
    .hex<8, '0'>(info->zeltor_entry).end();
  set_field_le<uint64_t, zo_kernel_info_t::Roottask_ip_off>(page, info->roottask_entry);
  Console_line().text("  Roottask config  node: ").dec(zoi->node()).text("   ip:")
    .hex<8, '0'>(info->roottask_entry).end();

  uint8_t *name = page + zo_kernel_info_t::Platform_name_off;
  static_assert(zo_kernel_info_t::Platform_name_off + zo_kernel_info_t::Platform_name_len
                <= sizeof(page));
  memset(name, 0, zo_kernel_info_t::Platform_name_len);
  memcpy(name, Virt_board::Platform_name, sizeof(Virt_board::Platform_name) - 1);
}
