/*
 * Turns a finished plan into output, as a text report or as one JSON object. Both take their
 * regions from map_rows, which merges RAM, loader, modules, used regions and the gaps found by
 * free_rows into one sorted list. print_text runs that list through the table and again through
 * print_bar, while print_json writes it as an array. zo_run_status supplies the exit status to
 * both. After a firmware failure neither printer asks for the map, so its rows are absent from the
 * text and the JSON array is empty.
 */
#include "plan_report.h"

#include "hex_text.h"
#include "json_writer.h"
#include "text_output.h"
#include "zo/boot_protocol.h"

#include <inttypes.h>
#include <string.h>

#include <algorithm>
#include <sstream>

namespace {

// What the loader's own region names stand for.
char const *note_of(std::string const &name, std::string const &type)
{
  // The names are tried before the types, so a region called ".dtb" gets its note from here
  // whatever its type is.
  static struct { char const *name, *note; } const names[] = {
    {".mbi_rt", "module-information record for the root task"},
    {".Module", "moved boot modules"},
    {".modinfo", "module information of the boot image"},
    {".dtb", "device tree (the loader's copy)"},
    {".fb", "frame buffer"},
    {".vbe", "video mode block for the root task"},
    {".reserved", "reserved memory (device tree)"},
    {".cpu_boot", "secondary-CPU boot code"},
    {".bootstrap", "the loader's code and data"},
  };
  for (auto const &n : names)
    if (name == n.name)
      return n.note;
  if (type == "Kern")
    return "kernel segments";
  if (type == "Zeltor")
    return "root pager segments";
  if (type == "Root")
    return "root task segments";
  // With an empty note print_text leaves out the parentheses after the name.
  return "";
}

// Sweeps each RAM range from its start, with "at" as the first address not yet accounted for. For
// RAM 0x1000..0x4fff and one used region 0x2000..0x2fff it gives 0x1000..0x1fff and
// 0x3000..0x4fff.
std::vector<Map_row> free_rows(Plan_result const &r)
{
  std::vector<Map_row> out;
  // Sorted in a copy, as the plan is const. The sweep needs ascending starts: a region out of
  // order would be passed over or leave a gap reported as free.
  std::vector<Plan_region> used = r.used;
  std::sort(used.begin(), used.end(),
            [](Plan_region const &a, Plan_region const &b) { return a.begin < b.begin; });
  for (Plan_region const &ram : r.ram) {
    uint64_t at = ram.begin;
    bool done = false;
    for (Plan_region const &u : used) {
      // Regions wholly behind the sweep or beyond this RAM range do not matter here. One that
      // merely overlaps the range stays in and is clipped by the tests below.
      if (done || u.end < at || u.begin > ram.end)
        continue;
      if (u.begin > at)
        out.push_back({at, u.begin - 1, "free", "", "", ""});
      // Ends are inclusive, so a region reaching the end of RAM sets a flag instead of moving on
      // to u.end + 1, which would wrap to 0 for a region ending at the top of the address space.
      if (u.end >= ram.end)
        done = true;
      else
        at = std::max(at, u.end + 1);
    }
    if (!done)
      out.push_back({at, ram.end, "free", "", "", ""});
  }
  return out;
}

// A newline at the end of the log adds no empty last line, but blank lines within it are kept as
// empty strings.
std::vector<std::string> lines_of(std::string const &text)
{
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    out.push_back(l);
  return out;
}

// These strings are the values of "kind" in the JSON outcome, so changing one changes what readers
// of that output have to match.
char const *outcome_name(Plan_result::Outcome o)
{
  switch (o) {
  case Plan_result::Outcome::Kernel: return "kernel";
  case Plan_result::Outcome::Failure_path: return "failure-path";
  case Plan_result::Outcome::Data_abort: return "data-abort";
  case Plan_result::Outcome::Firmware_failure: return "firmware-failure";
  }
  // Reached by a value that is none of the enumerators. With no default in the switch, a compiler
  // can warn when a new outcome lacks its case.
  return "?";
}

// Draws one row as a bar of 64 columns spanning lo..hi, both inclusive. Columns outside the row
// keep their dot, and a row that begins outside lo..hi leaves dots alone.
void print_bar(FILE *out, Map_row const &row, uint64_t lo, uint64_t hi)
{
  constexpr unsigned Width = 64;
  uint64_t const span = hi - lo + 1;
  char bar[Width + 1];
  memset(bar, '.', Width);
  bar[Width] = 0;
  auto col = [&](uint64_t a) {
    // The product needs 128 bits, since an offset of 2^58 or more times 64 no longer fits in 64.
    // With a span of 1 GiB a column is 16 MiB, so an offset of 32 MiB falls in column 2.
    return static_cast<unsigned>((static_cast<unsigned __int128>(a - lo) * Width) / span);
  };
  if (row.begin >= lo && row.begin <= hi) {
    unsigned const first = col(row.begin);
    // The end is clipped to hi, which keeps the column below 64. A region smaller than a column
    // has first equal to last and still shows as one mark.
    unsigned const last = col(std::min(row.end, hi));
    char const mark = row.what == "free" ? ' ' : row.what == "module" ? '-' : '#';
    for (unsigned c = first; c <= last && c < Width; ++c)
      bar[c] = mark;
  }
  std::string label = printable(row.what == "used" ? row.name : row.what + " " + row.name);
  // The label field is 28 wide. A longer label keeps 27 bytes and ends in "~", so the bars stay
  // aligned.
  if (label.size() > 28)
    label = label.substr(0, 27) + "~";
  fprintf(out, "  %-28s |%s|\n", label.c_str(), bar);
}

} // namespace

char const *descriptor_type_name(unsigned type)
{
  namespace zb = zo_boot;
  switch (type) {
  case zb::ZO_MD_RAM: return "RAM";
  case zb::ZO_MD_KERNEL: return "kernel";
  case zb::ZO_MD_ZELTOR: return "zeltor";
  case zb::ZO_MD_INFO: return "info";
  case zb::ZO_MD_ROOT: return "root";
  case zb::ZO_MD_ARCH: return "arch";
  default: return "?";
  }
}

// Divides by 1024 until the value is below 1024 or the units run out, so 2^50 bytes read "1024
// TiB".
std::string human_size(uint64_t bytes)
{
  static char const *const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  unsigned u = 0;
  uint64_t whole = bytes;
  uint64_t rest = 0;
  uint64_t unit = 1;
  while (whole >= 1024 && u + 1 < sizeof units / sizeof units[0]) {
    unit <<= 10;
    // Both figures are taken from the full byte count, so the remainder covers all the smaller
    // units. 1536 gives whole 1 and rest 512, printed "1.5 KiB"; one byte over 1 MiB prints "1.0
    // MiB", while exactly 1 MiB prints "1 MiB".
    whole = bytes / unit;
    rest = bytes % unit;
    ++u;
  }
  char b[32];
  if (rest == 0)
    snprintf(b, sizeof b, "%" PRIu64 " %s", whole, units[u]);
  else
    snprintf(b, sizeof b, "%.1f %s", static_cast<double>(bytes) / static_cast<double>(unit),
             units[u]);
  return b;
}

// Rows may overlap: a module can lie in RAM, within a used region and beside its own moved copy.
// The consumers tell them apart by "what", so a new kind also needs a place in print_bar, and in
// lane_of and the colours of the picture.
std::vector<Map_row> map_rows(Plan_result const &r)
{
  std::vector<Map_row> rows;
  for (Plan_region const &ram : r.ram)
    rows.push_back({ram.begin, ram.end, "ram", "", "RAM", "in the loader's RAM list"});
  rows.push_back({r.loader.begin, r.loader.end, "loader", "Boot", ".bootstrap",
                  "the loader (firmware memory once the kernel runs)"});
  for (Plan_module const &m : r.modules) {
    char idx[8];
    snprintf(idx, sizeof idx, "%02u ", m.index);
    rows.push_back({m.begin, m.end, "module", "", idx + m.name, "in the boot image"});
    // A module that stayed where it was gets no second row. The JSON "modules" array differs here
    // and gives both places in either case.
    if (m.new_begin != m.begin)
      rows.push_back({m.new_begin, m.new_end, "moved", "", idx + m.name, "after the move"});
  }
  for (Plan_region const &u : r.used)
    rows.push_back({u.begin, u.end, "used", u.type, u.name, note_of(u.name, u.type)});
  for (Map_row const &f : free_rows(r))
    rows.push_back(f);
  // RAM rows come first, then the rest by start address. The sort is stable, so rows with the same
  // start keep the order in which they were added above: loader, module, moved, used, free.
  auto rank = [](Map_row const &x) { return x.what == "ram" ? 0 : 1; };
  std::stable_sort(rows.begin(), rows.end(), [&](Map_row const &a, Map_row const &b) {
    if (rank(a) != rank(b))
      return rank(a) < rank(b);
    return a.begin < b.begin;
  });
  return rows;
}

// A data abort has no test of its own and falls through to the last line, so like the failure path
// it gives the reset status when there is no console.
int zo_run_status(Plan_result const &r)
{
  Zo_run_statuses const &s = Facts::statuses();
  if (r.outcome == Plan_result::Outcome::Kernel)
    return s.off;
  if (r.outcome == Plan_result::Outcome::Firmware_failure)
    return s.firmware;
  return r.console ? s.failure_path : s.reset;
}

namespace {

// Every machine option the plan took: firmware, RAM, CPUs, exception
// level, display, SMMU.
std::string machine_text(Machine_options const &m)
{
  // The firmware pointer is followed without a test, so the options must name a firmware before a
  // report is printed.
  std::string t = std::string(m.firmware->title) + " firmware, " + human_size(m.ram_size)
                  + " of RAM, " + std::to_string(m.cpus) + (m.cpus == 1 ? " CPU" : " CPUs")
                  + (m.el2 ? " at EL2 (virtualization on)" : " at EL1") + ", ";
  if (!m.ramfb)
    t += "no ramfb display";
  else if (m.ramfb_size.empty())
    t += "a ramfb display (no resolution given)";
  else
    t += "a ramfb display at " + m.ramfb_size;
  return t + (m.smmu ? ", an SMMU-v3" : ", no SMMU");
}

} // namespace

// The order is log, map table, bars, descriptors, assumptions, outcome. A section without data is
// left out together with its heading.
void print_text(FILE *out, Plan_result const &r, Plan_assumptions const &a)
{
  // The log quotes the image's names: line by line, as info shows them.
  for (size_t at = 0; at < r.log.size();) {
    // Without a further newline, find gives npos and min turns it into the end of the log. The
    // step to end + 1 then passes the size and ends the loop.
    size_t const end = std::min(r.log.find('\n', at), r.log.size());
    fprintf(out, "%s\n", printable(r.log.substr(at, end - at)).c_str());
    at = end + 1;
  }

  bool const ran = r.outcome != Plan_result::Outcome::Firmware_failure;
  std::vector<Map_row> const rows = ran ? map_rows(r) : std::vector<Map_row>();
  if (ran)
    fprintf(out, "\nMemory map\n  %-16s  %-16s  %10s  %-7s %-6s %s\n", "first", "last",
            "size", "what", "type", "name");
  for (Map_row const &row : rows) {
    std::string name = printable(row.name);
    if (!row.note.empty())
      name += "  (" + row.note + ")";
    fprintf(out, "  %016" PRIx64 "  %016" PRIx64 "  %10s  %-7s %-6s %s\n", row.begin, row.end,
            human_size(row.end - row.begin + 1).c_str(), row.what.c_str(), row.type.c_str(),
            name.c_str());
  }

  // Starts as an inverted range, so a plan with no RAM leaves lo above hi and the bars are
  // skipped.
  uint64_t lo = ~0ull, hi = 0;
  for (Plan_region const &ram : r.ram) {
    lo = std::min(lo, ram.begin);
    hi = std::max(hi, ram.end);
  }
  if (lo <= hi) {
    // One scale serves all the bars, from the lowest RAM address to the highest. A hole between
    // two RAM ranges therefore takes up columns too, and stays dotted.
    fprintf(out, "\n  %016" PRIx64 " .. %016" PRIx64 ", %s a column ('-' in the image, "
                 "'#' in use, ' ' free)\n",
            lo, hi, human_size((hi - lo + 1) / 64).c_str());
    for (Map_row const &row : rows)
      if (row.what != "ram")
        print_bar(out, row, lo, hi);
  }

  if (!r.descriptors.empty())
    fprintf(out, "\nMemory descriptors (as the kernel reads them)\n  %3s  %-6s  %3s  %4s  %-16s  "
                 "%-16s  %10s\n", "#", "type", "sub", "flag", "first", "last", "size");
  for (size_t i = 0; i < r.descriptors.size(); ++i) {
    Plan_descriptor const &d = r.descriptors[i];
    // A descriptor whose last lies below its first gets a blank size, since the subtraction would
    // wrap to a huge number.
    fprintf(out, "  %3zu  %-6s  %3u  %4u  %016" PRIx64 "  %016" PRIx64 "  %10s\n", i,
            descriptor_type_name(d.type), d.sub_type, d.flag, d.first, d.last,
            d.last < d.first ? "" : human_size(d.last - d.first + 1).c_str());
  }

  // The load address and the tree are mentioned when the firmware started the image; after a
  // firmware failure the sentence names the machine alone.
  std::string const load =
    !ran ? std::string()
         : "; the firmware loads the image at " + hex_text(a.load_addr)
             + (a.load_addr_given ? " (--load-addr)"
                                  : std::string(" (measured on QEMU with ") + a.machine.firmware->title + ")");
  std::string const tree =
    !ran ? std::string()
         : "; the tree " + (a.tree_source == "QEMU" ? std::string("QEMU writes for these options")
                                                    : "from " + a.tree_source)
             + " lies at " + hex_text(r.ram_base) + " where QEMU leaves it"
             + (r.tree_addr ? "" : " (no valid tree there)");
  // The blank line in front separates this from earlier output. After a firmware failure with an
  // empty log nothing precedes it, so it is dropped.
  fprintf(out, "%sAssumed: %s%s%s; a key is pressed whenever the loader waits.\n",
          ran || !r.log.empty() ? "\n" : "", machine_text(a.machine).c_str(), load.c_str(),
          tree.c_str());

  switch (r.outcome) {
  case Plan_result::Outcome::Kernel:
    fprintf(out, "Outcome: the loader enters the kernel at 0x%" PRIx64 " (root pager 0x%" PRIx64
                 ", root task 0x%" PRIx64 "); how the boot ends is the kernel's.\n",
            r.kernel_entry, r.zeltor_entry, r.roottask_entry);
    break;
  case Plan_result::Outcome::Failure_path:
    if (r.console)
      fprintf(out, "Outcome: the boot ends in the failure path after \"%s\"; zo-run exits %d.\n",
              printable(r.failure).c_str(), zo_run_status(r));
    else
      fprintf(out, "Outcome: the boot ends in the failure path without a console: no message, no "
                   "key awaited, the machine resets; zo-run exits %d.\n", zo_run_status(r));
    break;
  case Plan_result::Outcome::Data_abort:
    // Two kinds of abort share this outcome: RAM in the loader's list that the plan could not
    // follow, where it stopped early, and an access that faulted during the run.
    if (r.absent_ram_unfollowed)
      fprintf(out, "Outcome: the loader takes RAM at 0x%" PRIx64 "..0x%" PRIx64 " that the "
                   "machine lacks (its RAM ends at 0x%" PRIx64 "), where the plan's own memory "
                   "lies, so the plan stops before the boot goes on; the board takes a data "
                   "abort at 0x%" PRIx64 " when the loader writes there; zo-run exits %d.\n",
              r.absent_ram.begin, r.absent_ram.end, r.ram_base + r.ram_size - 1, r.fault_address,
              zo_run_status(r));
    else
      fprintf(out, "Outcome: the loader takes a data abort at 0x%" PRIx64 " (no memory there); "
                   "its exception report ends in the failure path; zo-run exits %d.\n",
              r.fault_address, zo_run_status(r));
    break;
  case Plan_result::Outcome::Firmware_failure:
    fprintf(out, "Outcome: the firmware does not start the image: %s; zo-run exits %d.\n",
            r.failure.c_str(), zo_run_status(r));
    break;
  }
}

void print_json(FILE *out, Plan_result const &r, Plan_assumptions const &a)
{
  // Adds three members to an object the caller has already opened and returns the writer, so that
  // the caller can close the object in the same chain.
  auto range = [](Json_writer &j, uint64_t b, uint64_t e) -> Json_writer & {
    return j.member("first", b).member("last", e).member("size", e - b + 1);
  };
  bool const firmware_failed = r.outcome == Plan_result::Outcome::Firmware_failure;
  Json_writer j;
  Machine_options const &m = a.machine;
  j.begin_object().key("assumed").begin_object().member("firmware", m.firmware->name);
  // The key stays present with null after a firmware failure, so a reader can tell "not loaded"
  // from an address of 0.
  if (firmware_failed)
    j.key("load_addr").null();
  else
    j.member("load_addr", a.load_addr);
  j.member("load_addr_from", a.load_addr_given ? "option" : "default")
    .member("tree", a.tree_source)
    .member("tree_addr", r.ram_base)
    .member("ram", m.ram_size)
    .member("cpus", m.cpus)
    .member("el2", m.el2)
    .member("ramfb", m.ramfb)
    .member("ramfb_size", m.ramfb_size)
    .member("smmu", m.smmu)
    .end_object();
  j.key("log").begin_array();
  for (std::string const &line : lines_of(r.log))
    j.value(line);
  j.end_array();
  j.key("regions").begin_array();
  if (!firmware_failed)
    for (Map_row const &row : map_rows(r)) {
      j.begin_object().member("what", row.what).member("type", row.type).member("name", row.name);
      range(j, row.begin, row.end).end_object();
    }
  j.end_array();
  j.key("modules").begin_array();
  // Within this loop m is the module and hides the machine options of the same name.
  for (Plan_module const &m : r.modules) {
    j.begin_object().member("index", m.index).member("name", m.name);
    range(j.key("in_image").begin_object(), m.begin, m.end).end_object();
    range(j.key("moved_to").begin_object(), m.new_begin, m.new_end).end_object();
    j.member("loaded", m.loaded);
    j.end_object();
  }
  j.end_array();
  j.key("descriptors").begin_array();
  for (Plan_descriptor const &d : r.descriptors)
    j.begin_object()
      .member("type", d.type)
      .member("type_name", descriptor_type_name(d.type))
      .member("sub_type", d.sub_type)
      .member("flag", d.flag)
      .member("first", d.first)
      .member("last", d.last)
      .end_object();
  j.end_array();
  j.key("outcome").begin_object()
    .member("kind", outcome_name(r.outcome))
    .member("zo_run_status", zo_run_status(r))
    .member("console", r.console);
  if (r.outcome == Plan_result::Outcome::Kernel)
    j.member("kernel_entry", r.kernel_entry)
      .member("zeltor_entry", r.zeltor_entry)
      .member("roottask_entry", r.roottask_entry);
  if (r.outcome == Plan_result::Outcome::Failure_path || firmware_failed)
    j.member("message", r.failure);
  if (r.outcome == Plan_result::Outcome::Data_abort)
    j.member("fault_address", r.fault_address);
  // Still inside the "outcome" object, which is closed together with the outermost one just below.
  if (r.absent_ram_unfollowed)
    range(j.key("absent_ram").begin_object(), r.absent_ram.begin, r.absent_ram.end).end_object();
  j.end_object().end_object();
  fputs(j.text().c_str(), out);
}
