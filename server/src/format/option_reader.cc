#include "option_reader.h"
#include "lib/bytes.h"
#include "lib/word_scan.h"

#include <stdlib.h>
#include <string.h>

namespace {

bool is_space(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr uint8_t name_len(char const *s)
{
  uint8_t n = 0;
  while (s[n])
    ++n;
  return n;
}

void set_noserial(Loader_options &o, Option_value_read const &, uint64_t) { o.noserial = true; }
void set_wait(Loader_options &o, Option_value_read const &, uint64_t) { o.wait = true; }
void set_bench(Loader_options &o, Option_value_read const &, uint64_t) { o.bench = true; }

void set_maxmem(Loader_options &o, Option_value_read const &r, uint64_t)
{
  // A limit beyond the address space limits nothing; shifting it would
  // wrap to a small one.
  o.ram_limit = r.number > Maxmem_max_mib ? Loader_options::No_limit : r.number << 20;
}

void set_mem(Loader_options &o, Option_value_read const &r, uint64_t at)
{
  o.mem_taken = true;
  if (o.mem_more)
    return;
  if (o.mem_count == Loader_options::Mem_slots) {
    o.mem_more = at;
    return;
  }
  o.mem[o.mem_count++] = Mem_option{r.number, r.start};
}

void set_modaddr(Loader_options &o, Option_value_read const &r, uint64_t)
{
  o.modaddr = true;
  o.modaddr_offset = r.number;
}

void set_preset(Loader_options &o, Option_value_read const &r, uint64_t)
{
  o.preset = true;
  o.preset_value = static_cast<uint8_t>(r.number);
}

constexpr Loader_option option(char const *name, bool separator, Option_value value, bool every,
                               uint64_t max,
                               void (*set)(Loader_options &, Option_value_read const &, uint64_t),
                               char const *syntax)
{
  return {name, name_len(name), separator, value, every, max, set, syntax};
}

} // namespace

// The loader's options: the console's and the pause's, the measurement's
// (boot timing), then those of the memory steps in the order the boot acts
// on them.
extern constexpr Loader_option loader_option_table[] = {
  option("-noserial", false, Option_value::None, false, 0, set_noserial, "-noserial"),
  option("-wait", false, Option_value::None, false, 0, set_wait, "-wait"),
  option("-bench", false, Option_value::None, false, 0, set_bench, "-bench"),
  option("-maxmem=", false, Option_value::Decimal, false, Maxmem_max_mib, set_maxmem,
         "-maxmem=MiB, a decimal number"),
  option("-mem=", false, Option_value::Mem, true, ~0ull, set_mem,
         "-mem=SIZE@START, each a number with an optional K, M or G"),
  option("-modaddr", true, Option_value::Number, false, Modaddr_max_offset, set_modaddr,
         "-modaddr OFFSET or -modaddr=OFFSET, a number"),
  option("-presetmem=", false, Option_value::Number, false, Preset_max, set_preset,
         "-presetmem=BYTE, a number"),
};
extern constexpr unsigned loader_option_count =
    sizeof(loader_option_table) / sizeof(loader_option_table[0]);

namespace {

constexpr Loader_option const *table = loader_option_table;
constexpr unsigned count = loader_option_count;

static_assert(count <= 32, "the pass keeps one bit a name for what it has seen");

// The names by their second and third characters (the first is '-' in
// all), each with its first eight bytes as one word and the mask of those
// it has: a '-' that starts a word is compared with the one name those two
// characters leave, a word at a time.
constexpr unsigned Slots = 16;
constexpr unsigned slot_of(uint8_t second, uint8_t third) { return (second ^ (third << 1)) % Slots; }

struct Name_index
{
  int8_t entry[Slots];  // -1: no name
  uint64_t head[Slots];
  uint64_t head_mask[Slots];
};

constexpr Name_index make_index()
{
  Name_index x{};
  for (int8_t &e : x.entry)
    e = -1;
  for (unsigned i = 0; i < count; ++i) {
    char const *const n = table[i].name;
    unsigned const s = slot_of(static_cast<uint8_t>(n[1]), static_cast<uint8_t>(n[2]));
    x.entry[s] = x.entry[s] < 0 ? static_cast<int8_t>(i) : -2;
    for (unsigned b = 0; b < 8 && n[b]; ++b) {
      x.head[s] |= uint64_t{static_cast<uint8_t>(n[b])} << (8 * b);
      x.head_mask[s] |= uint64_t{0xff} << (8 * b);
    }
  }
  return x;
}
constexpr Name_index names = make_index();

constexpr bool one_name_a_slot()
{
  for (int8_t e : names.entry)
    if (e == -2)
      return false;
  return true;
}
static_assert(one_name_a_slot(), "two names share a slot: choose another slot_of");

// The option whose name stands at pos (a '-'); null if none does.
__attribute__((always_inline)) inline Loader_option const *match(Byte_view v, size_t pos)
{
  // The text's last bytes make a word of their own, zero-filled.
  uint64_t w = 0;
  if (!v.le64(pos).get(w)) {
    uint8_t c = 0;
    for (unsigned b = 0; b < 8 && v.u8(pos + b).get(c); ++b)
      w |= uint64_t{c} << (8 * b);
  }
  unsigned const s = slot_of(static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16));
  int const i = names.entry[s];
  if (i < 0 || (w & names.head_mask[s]) != names.head[s])
    return nullptr;
  Loader_option const &e = table[i];
  uint8_t c = 0;
  for (unsigned b = 8; b < e.len; ++b)
    if (!v.u8(pos + b).get(c) || c != static_cast<uint8_t>(e.name[b]))
      return nullptr;
  return &e;
}

bool matches(Loader_option const &e, char const *text, size_t len, size_t pos)
{
  return len - pos >= e.len && memcmp(text + pos, e.name, e.len) == 0;
}

// Sixteen bytes as one value: the vector registers where the machine has
// them (both of ours do).
typedef uint8_t Chunk __attribute__((vector_size(16)));

// Whether one of the 32 bytes from p is a '-'.
inline bool dash_in_32(uint8_t const *p)
{
  Chunk a, b;
  __builtin_memcpy(&a, p, 16);
  __builtin_memcpy(&b, p + 16, 16);
  auto const m = (a == '-') | (b == '-');
  uint64_t half[2];
  __builtin_memcpy(half, &m, 16);
  return (half[0] | half[1]) != 0;
}

// The first '-' at or after pos (at most the view's size); the size when
// there is none. The word at pos first (options stand close together),
// then thirty-two bytes at a time up to the block that holds one, then a
// word at a time: most of a command line is not an option.
__attribute__((always_inline)) inline size_t next_dash(Byte_view v, size_t pos)
{
  uint64_t w = 0;
  if (v.le64(pos).get(w)) {
    if (uint64_t const z = Word_scan::bytes_equal(w, '-'))
      return pos + Word_scan::first_marked(z);
    pos += 8;
  }
  while (v.contains(pos, 32) && !dash_in_32(v.data() + pos))
    pos += 32;
  while (v.le64(pos).get(w)) {
    if (uint64_t const z = Word_scan::bytes_equal(w, '-'))
      return pos + Word_scan::first_marked(z);
    pos += 8;
  }
  uint8_t c = 0;
  while (v.u8(pos).get(c) && c != '-')
    ++pos;
  return pos;
}

// Every option of the table in text from offset from on, in order, as the
// loader finds them: at from, or at a '-' after white space; a repeated
// option's search goes on right after its name. found(option, offset).
template <typename Fn>
void scan(char const *text, size_t len, size_t from, Fn found)
{
  Byte_view const v(reinterpret_cast<uint8_t const *>(text), len);
  size_t pos = from;
  for (;;) {
    pos = next_dash(v, pos);
    if (pos >= len)
      return;
    Loader_option const *o = pos == from || is_space(text[pos - 1]) ? match(v, pos) : nullptr;
    if (!o) {
      ++pos;
      continue;
    }
    found(*o, pos);
    pos += o->len;
    while (o->every && matches(*o, text, len, pos)) {
      found(*o, pos);
      pos += o->len;
    }
  }
}

Parse_error at_offset(Parse_error e, uint64_t base)
{
  e.offset += base;
  return e;
}

Parsed<Option_value_read> read_value(Loader_option const &o, char const *text, size_t len,
                                     uint64_t at)
{
  uint64_t pos = at + o.len;
  if (o.separator) {
    // Without a separator there is no value either: the option is ignored
    // rather than read past the end of the text.
    if (pos >= len)
      return Parse_error{"no value after the name", pos};
    ++pos;
  }
  char const *const p = text + pos;
  char const *end = p;
  Option_value_read r;
  switch (o.value) {
  case Option_value::None:
    break;
  case Option_value::Decimal:
  case Option_value::Number:
    r.number = read_option_number(p, &end, o.value == Option_value::Decimal ? 10 : 0);
    break;
  case Option_value::Mem: {
    Parsed<Size_read> const size = parse_size(p);
    if (!size.ok())
      return at_offset(size.error(), pos);
    if (size.value().value == 0)
      return Parse_error{"size 0", pos};
    end = size.value().end;
    if (*end != '@')
      return Parse_error{"no '@' after the size", static_cast<uint64_t>(end - text)};
    Parsed<Size_read> const start = parse_size(end + 1);
    if (!start.ok())
      return at_offset(start.error(), static_cast<uint64_t>(end + 1 - text));
    r.number = size.value().value;
    r.unit = size.value().unit;
    r.start = start.value().value;
    end = start.value().end;
    break;
  }
  }
  r.end = static_cast<uint64_t>(end - text);
  return r;
}

} // namespace

char const *find_option(char const *text, char const *name)
{
  if (!text)
    return nullptr;
  for (char const *p = strstr(text, name); p; p = strstr(p + 1, name))
    if (p == text || is_space(p[-1]))
      return p;
  return nullptr;
}

uint64_t read_option_number(char const *text, char const **end, int base)
{
  char *e;
  uint64_t const v = strtoull(text, &e, base);
  if (end)
    *end = e;
  return v;
}

Parsed<Size_read> parse_size(char const *text)
{
  char const *end;
  uint64_t const v = read_option_number(text, &end);
  if (v == ~uint64_t{0})
    return Parse_error{"number beyond 64 bits", static_cast<uint64_t>(end - text)};
  unsigned shift = 0;
  switch (*end) {
  case 'K': case 'k': shift = 10; break;
  case 'M': shift = 20; break;
  case 'G': shift = 30; break;
  default: return Size_read{v, end, 0};
  }
  // A size the unit would carry past 2^64 - 1 is no size: taking it modulo
  // 2^64 would boot with a region the user never asked for.
  if (v > (~uint64_t{0} >> shift))
    return Parse_error{"size beyond 64 bits", static_cast<uint64_t>(end + 1 - text)};
  return Size_read{v << shift, end + 1, shift};
}

Loader_options read_loader_options(char const *text, size_t len, Option_sink sink, void *context)
{
  Loader_options o;
  if (!text) {
    text = "";
    len = 0;
  }
  o.text = text;
  o.text_len = len;
  unsigned seen = 0;
  scan(text, len, 0, [&](Loader_option const &opt, uint64_t at) {
    unsigned const bit = 1u << (&opt - table);
    bool const first = !(seen & bit);
    seen |= bit;
    if (!first && !opt.every && !sink)
      return;
    Parsed<Option_value_read> const v = read_value(opt, text, len, at);
    if (v.ok() && (first || opt.every))
      opt.set(o, v.value(), at);
    if (sink)
      sink(context, Option_found{&opt, at, first, v});
  });
  return o;
}

Loader_options read_loader_options(char const *text)
{
  return read_loader_options(text, text ? strlen(text) : 0);
}

void for_each_mem_option(Loader_options const &o, void (*fn)(void *, Mem_option const &),
                         void *context)
{
  for (unsigned i = 0; i < o.mem_count; ++i)
    fn(context, o.mem[i]);
  if (!o.mem_more)
    return;
  scan(o.text, o.text_len, o.mem_more, [&](Loader_option const &opt, uint64_t at) {
    if (opt.value != Option_value::Mem)
      return;
    Parsed<Option_value_read> const v = read_value(opt, o.text, o.text_len, at);
    if (v.ok())
      fn(context, Mem_option{v.value().number, v.value().start});
  });
}
