// How the loader reads its own command line: one table of its options
// (name, what follows the name, the range it takes as written, what it
// sets), read in one pass into one record. Plain text reading, shared with
// zo-image, which checks a manifest's loader command line by running the
// same reader; the loader acts on the record (loader_options.h), each
// option at its own point of the boot.
#pragma once

#include "lib/page.h"
#include "lib/parse_error.h"
#include "qemu_virt/virt_board.h"

#include <stddef.h>
#include <stdint.h>

// Position of name in text where it starts the text or follows white
// space; null if there is no such occurrence (or text is null). The
// kernel's command line is searched with it too.
char const *find_option(char const *text, char const *name);

// The usual reading of a number: white space, sign, base prefix (base 0),
// or only the given base; all ones on overflow. end is the first
// character not used (text itself when there are no digits).
uint64_t read_option_number(char const *text, char const **end, int base = 0);

struct Size_read
{
  uint64_t value;
  char const *end;  // the first character not used
  unsigned unit;    // the unit's shift: 10, 20 or 30; 0 without a unit
};

// A size with base prefix and optional unit K/k, M or G. Fails for a
// number of all ones (also what an overflow gives) and for one the unit
// would carry past 2^64 - 1; the error's offset is where reading stopped.
Parsed<Size_read> parse_size(char const *text);

// One "-mem=SIZE@START" as written; start + size - 1 is its last byte.
struct Mem_option
{
  uint64_t size;
  uint64_t start;

  // Whether the region would end beyond 2^64 - 1.
  bool wraps() const { return size - 1 > ~uint64_t{0} - start; }
};

// The loader's options as one pass over its command line found them.
struct Loader_options
{
  static constexpr uint64_t No_limit = ~0ull;
  // "-mem=" occurrences kept here; further ones are read from the text
  // when the RAM list takes them (for_each_mem_option).
  static constexpr unsigned Mem_slots = 32;

  bool noserial = false;
  bool wait = false;
  bool bench = false;
  // "-maxmem=": the RAM list's size limit in bytes.
  uint64_t ram_limit = No_limit;
  // "-mem=": every well-formed occurrence, in order.
  bool mem_taken = false;
  unsigned mem_count = 0;
  Mem_option mem[Mem_slots];  // left uninitialised past mem_count
  // The text, and where the first "-mem=" that found no slot stands
  // (0: none did).
  char const *text = "";
  size_t text_len = 0;
  size_t mem_more = 0;
  // "-modaddr": the offset from the start of RAM, checked where it is
  // used (loader_options.h).
  bool modaddr = false;
  uint64_t modaddr_offset = 0;
  // "-presetmem=": the fill value's low 8 bits.
  bool preset = false;
  uint8_t preset_value = 0;
};

// What follows an option's name.
enum class Option_value : uint8_t
{
  None,     // nothing: the name alone
  Decimal,  // a decimal number
  Number,   // a number with base prefix
  Mem,      // SIZE@START, each a number with base prefix, the size with a unit
};

// What the reader took from after a name.
struct Option_value_read
{
  uint64_t number = 0;   // the number; for "-mem=" the size
  uint64_t start = 0;    // "-mem=": the start
  unsigned unit = 0;     // "-mem=": the size's unit shift (0: bytes)
  uint64_t end = 0;      // offset in the text of the first character not read
};

// The largest values the loader takes as written: beyond them "-maxmem="
// means no limit, "-presetmem=" keeps the low 8 bits and "-modaddr" stops
// the boot (the rounding to a page would wrap).
constexpr uint64_t Maxmem_max_mib = Loader_options::No_limit >> 20;
constexpr uint64_t Preset_max = 0xff;
constexpr uint64_t Modaddr_max_offset = ~uint64_t{0} - Virt_board::Ram_base - Page_size + 1;

struct Loader_option
{
  char const *name;      // searched for as it stands, '=' included
  uint8_t len;           // of the name
  bool separator;        // one more character after the name, whatever it is
  Option_value value;
  bool every;            // every occurrence counts, not only the first
  uint64_t max;          // largest number taken as written
  // Stores a well-read value, found at offset at, in the record.
  void (*set)(Loader_options &, Option_value_read const &, uint64_t at);
  char const *syntax;    // how it is written, for messages
};

// The table, in the order in which the boot acts on the options.
extern Loader_option const loader_option_table[];
extern unsigned const loader_option_count;

// One occurrence the reader found, as the loader sees it.
struct Option_found
{
  Loader_option const *option;
  uint64_t at;                     // offset of its name in the text
  bool first;                      // the first occurrence of its option
  Parsed<Option_value_read> value; // what follows the name
};

using Option_sink = void (*)(void *context, Option_found const &);

// Reads the command line text of len bytes (a NUL follows them; null text
// reads as empty) in one pass: an option is found where it starts the text
// or follows white space, the first occurrence counts, every one of
// "-mem=", whose search goes on right after its name. Each occurrence also
// goes to sink when there is one.
Loader_options read_loader_options(char const *text, size_t len, Option_sink sink = nullptr,
                                   void *context = nullptr);
Loader_options read_loader_options(char const *text);

// The same pass with a callable for every occurrence.
template <typename Fn>
Loader_options read_loader_options(char const *text, size_t len, Fn each)
{
  return read_loader_options(
      text, len, [](void *c, Option_found const &f) { (*static_cast<Fn *>(c))(f); }, &each);
}

// Every "-mem=" of the record in order, those without a slot read from
// the text where the pass left them.
void for_each_mem_option(Loader_options const &o, void (*fn)(void *, Mem_option const &),
                         void *context);

template <typename Fn>
void for_each_mem_option(Loader_options const &o, Fn fn)
{
  for_each_mem_option(
      o, [](void *c, Mem_option const &m) { (*static_cast<Fn *>(c))(m); }, &fn);
}
