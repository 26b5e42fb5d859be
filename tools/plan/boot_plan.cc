#include "boot_plan.h"
#include "failure_message.h"
#include "plan_platform.h"
#include "ARCH-host/machine/guest_ram.h"
#include "ARCH-host/machine/host_state.h"
#include "boot_image/image_info.h"
#include "boot_image/memory_image.h"
#include "boot_image/pe_headers.h"
#include "boot_modules/boot_modules_image_mode.h"
#include "boot_timing.h"
#include "console.h"
#include "kernel_pages/kernel_pages.h"
#include "kernel_pages/kip_strings.h"
#include "lib/bytes.h"
#include "lib/raw_bytes.h"
#include "memory/memory_lists.h"
#include "qemu/ramfb.h"
#include "startup.h"

#include <setjmp.h>
#include <signal.h>
#include <string.h>

#include <algorithm>

namespace {

constexpr uint64_t Ram_base = Virt_board::Ram_base;

// A fault of the loader's code on the host is the data abort the board
// would take: the handler notes the address and returns to the plan.
sigjmp_buf fault_return;
// Volatile because the handler writes it and run_plan() reads it after the jump.
uint64_t volatile fault_address;

void on_fault(int, siginfo_t *info, void *)
{
  fault_address = reinterpret_cast<uint64_t>(info->si_addr);
  // The jump needs the run_plan() call that filled fault_return to be still active.
  siglongjmp(fault_return, 1);
}

// Takes over both signals for its lifetime and puts the earlier actions back on every return from
// run_plan(), so a SIGBUS handler set before the plan works again after it.
struct Fault_catcher
{
  struct sigaction old_segv {}, old_bus {};

  Fault_catcher()
  {
    struct sigaction sa {};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, &old_segv);
    sigaction(SIGBUS, &sa, &old_bus);
  }
  ~Fault_catcher()
  {
    sigaction(SIGSEGV, &old_segv, nullptr);
    sigaction(SIGBUS, &old_bus, nullptr);
  }
};

std::string without_cr(std::string const &raw)
{
  std::string out;
  out.reserve(raw.size());
  // Only a CR directly before a line feed is dropped: "a\r\nb\rc" becomes "a\nb\rc".
  for (size_t i = 0; i < raw.size(); ++i)
    if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n'))
      out += raw[i];
  return out;
}

// The loader's type names are padded to one width for its region dumps.
std::string type_word(Region::Type t)
{
  std::string name = Region::type_name(t);
  while (!name.empty() && name.back() == ' ')
    name.pop_back();
  return name;
}

Plan_region region_of(Region const &r)
{
  return {r.begin(), r.end(), r.name() ? r.name() : "", type_word(r.type())};
}

// The first node's memory descriptors, read as its kernel reads the array:
// from md_offset on, through the header's record and accessors, until the
// first descriptor whose two words are 0 or the end of the info page's page.
void read_descriptors(zo_kernel_info_t const *kip, Plan_result &out)
{
  namespace zb = zo_boot;
  constexpr uint64_t Size = sizeof(zb::zo_memory_descriptor);
  uint64_t const page = reinterpret_cast<uint64_t>(kip);
  uint64_t const at = page + Bytes::le32(kip->raw + zo_kernel_info_t::Md_offset_off);
  uint64_t const end = kip_page_end(kip);
  if (at >= end)
    return;
  Byte_view const array = Byte_view::at(at, end - at);
  for (uint64_t off = 0;; off += Size) {
    zb::zo_memory_descriptor d{};
    if (!array.le64(off).get(d.first) || !array.le64(off + 8).get(d.last)
        || (!d.first && !d.last))
      return;
    out.descriptors.push_back(
      {ZO_MD_TYPE(d), ZO_MD_SUB_TYPE(d), ZO_MD_FLAG(d), ZO_MD_START(d), ZO_MD_LAST(d)});
  }
}

// The first node's entries and descriptors as init_kip wrote them into its
// page.
void read_entries(zo_kernel_info_t const *kip, Plan_result &out)
{
  if (!kip)
    return;
  read_descriptors(kip, out);
  out.zeltor_entry = Bytes::le64(kip->raw + zo_kernel_info_t::Zeltor_ip_off);
  out.roottask_entry = Bytes::le64(kip->raw + zo_kernel_info_t::Roottask_ip_off);
}

// Reads what the boot does not itself read at this point, with the console
// off: a damaged record ends such a read in the failure path, which must
// neither show in the log nor end the plan.
template <typename Fn>
bool quietly(Fn fn)
{
  Uart *const was = get_console();
  set_console(nullptr);
  bool ok = true;
  try {
    fn();
  } catch (Plan_failure_path const &) {
    // What fn stored before the failure stays, so a module list can end just before the first
    // damaged record.
    ok = false;
  }
  set_console(was);
  return ok;
}

} // namespace

bool run_plan(Plan_input const &in, Plan_result &out, std::string &error)
{
  out = Plan_result{};
  uint64_t const ram_size = in.machine.ram_size;
  out.ram_base = Ram_base;
  out.ram_size = ram_size;

  Byte_view const image(in.image.data(), in.image.size());
  // The loader's own record, where zo-image put the area's place.
  int64_t const found = Image_info::find_in_loader(image);
  Parsed<Image_info::Fields> record = Parse_error{Image_info::record_cut_short, 0};
  if (found >= 0)
    record = Image_info::decode(image.sub(static_cast<uint64_t>(found), Image_info::Size));
  if (!record.ok()) {
    error = "not a loader image: no image-info record";
    return false;
  }
  Image_info::Fields const fields = record.value();
  uint64_t const info_off = static_cast<uint64_t>(found);
  uint64_t const link_base = fields.image_base, link_end = fields.loader_end;

  uint64_t const load = in.load_addr;
  if (load & 0xfff) {
    error = "load address not page-aligned";
    return false;
  }
  if (load < Ram_base || load - Ram_base > ram_size || in.image.size() > ram_size - (load - Ram_base)) {
    error = "the image does not fit into RAM at the load address";
    return false;
  }
  if (link_end < link_base || link_end - link_base > in.image.size()) {
    error = "image-info record: loader end outside the image";
    return false;
  }

  Guest_ram guest(ram_size, Ram_base, Guest_ram::If_taken::Report);
  if (!guest.mapped()) {
    error = "cannot map guest RAM at the board's addresses";
    return false;
  }
  // QEMU writes its tree first; the firmware may then load the image over
  // the room the tree's total size declares beyond its blocks.
  memcpy(guest.ptr(Ram_base), in.dtb.data(),
         in.dtb.size() < ram_size ? in.dtb.size() : ram_size);
  memcpy(guest.ptr(load), in.image.data(), in.image.size());

  Host_state::reset();
  Host_state::loader_start = load;
  Host_state::loader_end = load + (link_end - link_base);
  Host_state::image_end = memory_image_end(load, link_end - link_base);
  if (Host_state::image_end - Ram_base > ram_size) {
    error = "the image's memory image (SizeOfImage) does not fit into RAM at the load address";
    return false;
  }
  Host_state::current_el = (in.machine.el2 ? 2u : 1u) << 2;
  // The loader's tables map no RAM above the board's processor's
  // physical addresses.
  Host_state::ram_map_end = 1ull << Facts::phys_bits();
  out.loader = {load, load + (link_end - link_base) - 1, ".bootstrap", type_word(Region::Boot)};

  static Plan_platform plat;
  plat.window_first = guest.base();
  plat.window_last = guest.last();
  plat.image_first = load;
  plat.image_last = Host_state::image_end - 1;
  plat.image_in_tree_ram = in.image_in_tree_ram;
  plat.ram_from_tree = false;
  std::string setup_error;
  if (in.machine.ramfb) {
    plat.fw_cfg.add_file(Ramfb::Config_file, std::vector<uint8_t>(sizeof(Ramfb_config)));
    if (!in.machine.ramfb_size.empty())
      plat.fw_cfg.add_file(Ramfb::Resolution_file, in.machine.ramfb_size);
  }

  Fault_catcher catcher;
  if (sigsetjmp(fault_return, 1) == 0) {
    try {
      Boot_platform *const registry[] = {&plat};
      // Where the modules lie before the boot moves them.
      auto modules_found = [&] {
        out.tree_addr = plat.fdt_address();
        quietly([&] {
          for (unsigned i = 0; i < plat.num_modules(); ++i) {
            Module const m = plat.module(i);
            out.modules.push_back({i, m.name ? m.name : "", m.start, m.end - 1, m.start, m.end - 1});
          }
        });
      };
      Boot_entry entry;
      entry.platforms = registry;
      entry.platforms_end = registry + 1;
      entry.image_info = guest.ptr(load + info_off);
      entry.load_addr = load;
      entry.image_end = Host_state::image_end;
      entry.modules_found = [](void *found) { (*static_cast<decltype(modules_found) *>(found))(); };
      entry.context = &modules_found;
      enter_boot(entry);
    } catch (Plan_kernel_entry const &e) {
      out.outcome = Plan_result::Outcome::Kernel;
      out.kernel_entry = e.entry;
    } catch (Plan_failure_path const &) {
      out.outcome = Plan_result::Outcome::Failure_path;
    } catch (Plan_setup_error const &e) {
      setup_error = e.what;
    } catch (Plan_absent_ram const &a) {
      out.outcome = Plan_result::Outcome::Data_abort;
      out.fault_address = a.first;
      out.absent_ram_unfollowed = true;
      out.absent_ram = {a.first, a.last, ".ram", type_word(Region::Ram)};
    }
  } else {
    out.outcome = Plan_result::Outcome::Data_abort;
    out.fault_address = fault_address;
  }

  if (!setup_error.empty()) {
    set_console(nullptr);
    plat.absent.clear();
    error = setup_error;
    return false;
  }
  out.console = get_console() != nullptr;
  out.log = without_cr(plat.console.out);
  if (out.outcome == Plan_result::Outcome::Failure_path)
    out.failure = failure_message(out.log);
  if (out.outcome == Plan_result::Outcome::Kernel) {
    read_entries(plat.kip, out);
    // The loader's own choice among modules of one kind (a "nodes" entry
    // can make it skip the first).
    quietly([&] {
      for (auto [kind, node] : {std::pair{Mod_kind::Kernel, 0u},
                                std::pair{Mod_kind::Zeltor, plat.first_node()},
                                std::pair{Mod_kind::Roottask, plat.first_node()}}) {
        int const index = plat.find_module(kind, node);
        for (Plan_module &m : out.modules)
          m.loaded = m.loaded || (index >= 0 && m.index == static_cast<unsigned>(index));
      }
    });
  }
  // After a data abort the records may be what the fault was about.
  if (out.outcome != Plan_result::Outcome::Data_abort)
    quietly([&] {
      for (Plan_module &m : out.modules) {
        Module const now = plat.module(m.index);
        m.new_begin = now.start;
        m.new_end = now.end - 1;
      }
    });
  set_console(nullptr);
  for (Region const &r : ram)
    out.ram.push_back(region_of(r));
  for (Region const &r : regions)
    out.used.push_back(region_of(r));
  out.fw_cfg_base = plat.fw_cfg_base;
  plat.absent.clear();
  return true;
}

uint64_t memory_image_size(std::vector<uint8_t> const &file)
{
  Byte_view const image(file.data(), file.size());
  Parsed<Pe::Headers> const h = Pe::read_headers(image);
  uint32_t size = 0;
  if (h.ok() && image.le32(h.value().optional + Pe::Opt_size_of_image).get(size) && size > 0)
    return size;
  return file.size();
}
