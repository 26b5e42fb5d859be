// Command lines: the loader's own options, read by the loader's one reader
// and acted on as the boot does ("-maxmem=", "-mem=", "-modaddr"), against
// zo-image's verdict on the same line; and the kernel's options carried
// into the options page, with "-utest_opts=" written into the placeholders
// of a fuzzed kernel info page, whose descriptors init_kip then writes.
//
// The oracles: the one pass finds each option where find_option does;
// where the loader stops (an overlap, a region past the top, a bogus
// "-modaddr"), zo-image refuses the line; where zo-image takes it without a
// word, the loader's record holds what is written, read here by a strict
// grammar of its own.
//
// Input: the command line up to its NUL, then the bytes of the kernel info
// page (zero-filled to 4 KiB). Without a length in front, a byte the
// fuzzer inserts into the line makes it longer instead of pushing its last
// character out.
#include "fuzz_env.h"

#include "kernel_pages/init_kip.h"
#include "kernel_pages/kernel_options.h"
#include "kernel_pages/kip_strings.h"
#include "lib/raw_bytes.h"
#include "loader_cmdline_check.h"
#include "loader_options.h"
#include "memory/memory_lists.h"
#include "support/kip_page.h"

#include <algorithm>
#include <charconv>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fault(std::string const &cmdline, char const *what)
{
  fprintf(stderr, "options_fuzz: %s: '%s'\n", what, cmdline.c_str());
  abort();
}

bool is_space(char c) { return c && strchr(" \t\n\v\f\r", c); }

using u128 = unsigned __int128;

// A number as it is written: "0x" and hexadecimal digits, a leading 0 and
// octal digits, or decimal digits; it must fit 64 bits.
bool strict_number(std::string_view s, int base, uint64_t &v)
{
  if (base == 0) {
    base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
      s.remove_prefix(2);
      base = 16;
    } else if (s.size() > 1 && s[0] == '0') {
      base = 8;
    }
  }
  if (s.empty() || !isalnum(static_cast<unsigned char>(s[0])))
    return false;
  auto const r = std::from_chars(s.data(), s.data() + s.size(), v, base);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// A size: a number, then K, k, M or G or nothing.
bool strict_size(std::string_view s, u128 &v)
{
  unsigned shift = 0;
  if (!s.empty()) {
    switch (s.back()) {
    case 'K': case 'k': shift = 10; break;
    case 'M': shift = 20; break;
    case 'G': shift = 30; break;
    }
  }
  uint64_t n = 0;
  if (!strict_number(shift ? s.substr(0, s.size() - 1) : s, 0, n))
    return false;
  v = u128{n} << shift;
  return true;
}

// The record a line of well-formed options means, as the words read.
struct Written
{
  bool noserial = false, wait = false, bench = false;
  u128 ram_limit = Loader_options::No_limit;
  std::vector<std::pair<u128, u128>> mem;  // start, size
  bool modaddr = false;
  uint64_t modaddr_offset = 0;
  bool preset = false;
  uint64_t preset_value = 0;
};

bool read_written(std::string const &line, Written &w)
{
  std::vector<std::string_view> words;
  std::string_view rest(line);
  while (!rest.empty()) {
    size_t b = 0;
    while (b < rest.size() && is_space(rest[b]))
      ++b;
    size_t e = b;
    while (e < rest.size() && !is_space(rest[e]))
      ++e;
    if (e > b)
      words.push_back(rest.substr(b, e - b));
    rest.remove_prefix(e);
  }
  for (size_t i = 0; i < words.size(); ++i) {
    std::string_view const word = words[i];
    auto const starts = [&word](char const *n) { return word.substr(0, strlen(n)) == n; };
    if (word == "-noserial") {
      w.noserial = true;
    } else if (word == "-wait") {
      w.wait = true;
    } else if (word == "-bench") {
      w.bench = true;
    } else if (starts("-maxmem=")) {
      uint64_t mib = 0;
      if (!strict_number(word.substr(8), 10, mib))
        return false;
      w.ram_limit = u128{mib} << 20;
    } else if (starts("-mem=")) {
      std::string_view const v = word.substr(5);
      size_t const at = v.find('@');
      u128 size = 0, start = 0;
      if (at == v.npos || !strict_size(v.substr(0, at), size) || !strict_size(v.substr(at + 1), start))
        return false;
      w.mem.push_back({start, size});
    } else if (starts("-modaddr")) {
      std::string_view v = word.substr(8);
      if (v.empty() && i + 1 < words.size() && line[words[i].data() - line.data() + 8] == ' ')
        v = words[++i];
      else if (!v.empty() && v[0] == '=')
        v.remove_prefix(1);
      else
        return false;
      w.modaddr = true;
      if (!strict_number(v, 0, w.modaddr_offset))
        return false;
    } else if (starts("-presetmem=")) {
      w.preset = true;
      if (!strict_number(word.substr(11), 0, w.preset_value))
        return false;
    } else {
      return false;
    }
  }
  return true;
}

// The one pass finds each option where the search of the kernel's command
// line, find_option, finds it: the first occurrence, and for "-mem=" each
// one from right after the name of the one before.
void check_against_search(std::string const &line)
{
  char const *const text = line.c_str();
  std::vector<std::vector<uint64_t>> seen(loader_option_count);
  (void)read_loader_options(text, line.size(), [&](Option_found const &f) {
    seen[static_cast<size_t>(f.option - loader_option_table)].push_back(f.at);
  });
  for (unsigned i = 0; i < loader_option_count; ++i) {
    Loader_option const &o = loader_option_table[i];
    std::vector<uint64_t> want;
    for (char const *p = text; (p = find_option(p, o.name)); p += o.len)
      want.push_back(static_cast<uint64_t>(p - text));
    if (!o.every) {
      if (want.empty() != seen[i].empty() || (!want.empty() && want[0] != seen[i][0]))
        fault(line, "the pass finds an option elsewhere than the search does");
    } else if (want != seen[i]) {
      fault(line, "the pass finds a repeated option elsewhere than the search does");
    }
  }
}

void check_against_tool(std::string const &line)
{
  Loader_options const o = read_loader_options(line.c_str());
  Fuzz_env env;
  bool const went_on = env.run([&] {
    init_ram_list(o.ram_limit);
    add_mem_options(o, ram);
    modaddr_option(o, Fuzz_env::guest().base());
  });

  std::vector<std::string> warnings;
  std::string error;
  bool const accepted = check_loader_cmdline("", line, warnings, error);
  if (!went_on && accepted)
    fault(line, "the loader stops at a line zo-image takes");
  if (!accepted || !warnings.empty())
    return;

  Written w;
  if (!read_written(line, w))
    fault(line, "zo-image takes a line without a word that is no list of options");
  std::vector<std::pair<u128, u128>> mem;
  for_each_mem_option(o, [&mem](Mem_option const &m) { mem.push_back({m.start, m.size}); });
  if (o.noserial != w.noserial || o.wait != w.wait || o.bench != w.bench
      || o.ram_limit != w.ram_limit || mem != w.mem || o.modaddr != w.modaddr
      || o.modaddr_offset != w.modaddr_offset || o.preset != w.preset
      || o.preset_value != w.preset_value)
    fault(line, "the loader reads other than what is written, and zo-image says nothing");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  // The command line with its NUL and nothing after it.
  size_t const len = strnlen(reinterpret_cast<char const *>(data), size);
  std::vector<char> cmd(data, data + len);
  cmd.push_back(0);
  char const *const c = cmd.data();
  size_t const page_at = len < size ? len + 1 : size;
  size_t const page_len = std::min<size_t>(size - page_at, 4096);

  check_against_search(c);
  check_against_tool(c);
  (void)parse_size(c);

  Fuzz_env env;
  env.run([&] {
    // An options record in a block of its own size: a write past it shows.
    std::vector<uint8_t> kopt_store(sizeof(zo_kernel_options_t));
    auto *kopt = reinterpret_cast<zo_kernel_options_t *>(kopt_store.data());
    transfer_kernel_options(c, kopt);

    Heap_page page, copy;
    memcpy(page.bytes(), data + page_at, page_len);
    zo_kernel_info_t *const kip = page.kip();
    char const *utest = strstr(c, "-utest_opts=");
    fill_feature_placeholders(kip, utest ? utest + 12 : c);
    kip_has_feature(kip, "arm:hyp");
    copy_kip_strings(kip, copy.kip());

    init_regions_list();
    init_ram_list(Region_list::No_limit);
    ram.add(Region(Fuzz_env::guest().base(), Fuzz_env::guest().last(), ".ram", Region::Ram));
    regions.add(Region(Fuzz_env::guest().base(), Fuzz_env::guest().base() + 0xffff,
                       ".bootstrap", Region::Kern));
    boot_info_t info{};
    init_kip(kip, &info, nullptr, ram, regions);
  });
  return 0;
}
