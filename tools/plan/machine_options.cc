/*
 * Turns the text of machine options into a Machine_options. read_machine_options walks the table
 * and passes each option that was given to read_machine_option, which checks whether a value may
 * or must be there and then parses it by name. Failures come back as false with a message, and
 * fields set by earlier options stay set, so a caller must drop the machine after a false.
 */
#include "machine_options.h"
#include "qemu_virt/virt_board.h"

namespace {

constexpr uint64_t MiB = 1ull << 20;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number of ASCII digits, without sign and without a leading
// zero (which C and the loader read as octal), of at most max_digits.
bool plain_number(std::string const &text, size_t max_digits, uint64_t &v)
{
  // Refusing a leading zero also refuses "0" itself, so a number that passes is at least 1; --cpus
  // relies on this for its lower bound.
  if (text.empty() || text.size() > max_digits || text[0] == '0')
    return false;
  v = 0;
  for (char c : text) {
    if (!is_digit(c))
      return false;
    // v holds a partial number when a later character fails: "12x" leaves 12, so only the result
    // tells whether v counts.
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

// The most RAM the board's processor addresses above RAM's base.
uint64_t ram_max() { return (1ull << Facts::phys_bits()) - Virt_board::Ram_base; }

} // namespace

bool read_address(std::string const &text, uint64_t &addr)
{
  // A bare "0x" goes to the decimal reader too, which refuses it for its leading zero. Nineteen
  // digits stay below 2^64, so the sum there cannot overflow.
  if (text.size() < 3 || text.compare(0, 2, "0x") != 0)
    return plain_number(text, 19, addr);
  if (text.size() > 2 + 16)
    return false;
  addr = 0;
  for (size_t i = 2; i < text.size(); ++i) {
    char const c = text[i];
    // Setting bit 0x20 folds 'A' to 'F' onto 'a' to 'f', so one range test covers both cases.
    unsigned const lower = static_cast<unsigned>(c | 0x20);
    unsigned digit = 0;
    if (is_digit(c))
      digit = static_cast<unsigned>(c - '0');
    else if (lower >= 'a' && lower <= 'f')
      digit = lower - 'a' + 10;
    else
      return false;
    addr = addr << 4 | digit;
  }
  return true;
}

bool read_ram_size(std::string const &text, uint64_t &bytes, std::string &error)
{
  std::string const what = "--mem wants a size as QEMU's -m takes it: a number of MiB, or with a "
                           "unit K, M, G or T, as 512, 512M, 1.5G or 4G, without sign or leading "
                           "zero, not '" + text + "'";
  // Digits, an optional fraction, an optional unit.
  size_t at = 0;
  while (at < text.size() && is_digit(text[at]))
    ++at;
  std::string const whole = text.substr(0, at);
  std::string fraction;
  if (at < text.size() && text[at] == '.') {
    size_t const from = ++at;
    while (at < text.size() && is_digit(text[at]))
      ++at;
    fraction = text.substr(from, at - from);
    // A point needs digits after it: "1.G" is refused.
    if (fraction.empty()) {
      error = what;
      return false;
    }
  }
  unsigned shift = 20;
  // Exactly one character may be left as the unit, so "4GB" fails in the branch below.
  if (at + 1 == text.size()) {
    switch (text[at]) {
    case 'K': case 'k': shift = 10; break;
    case 'M': case 'm': shift = 20; break;
    case 'G': case 'g': shift = 30; break;
    case 'T': case 't': shift = 40; break;
    default: error = what; return false;
    }
  } else if (at != text.size()) {
    error = what;
    return false;
  }
  // "0.5G" has a zero of its own; "010" and "00.5" could be read two ways.
  bool const zero_ok = whole == "0" && !fraction.empty();
  // "0.0" passes here and is caught later as a size of zero.
  if (whole.empty() || (whole[0] == '0' && !zero_ok) || whole.size() + fraction.size() > 18) {
    error = what;
    return false;
  }
  // whole.fraction << shift, exactly: whole and fraction together are at
  // most 18 digits, and << 40 stays inside 128 bits.
  unsigned __int128 scaled = 0, divisor = 1;
  // For "1.5G" scaled becomes 15 and divisor 10; (15 << 30) / 10 is 1610612736 bytes, or 1536 MiB.
  for (char c : whole + fraction)
    scaled = scaled * 10 + static_cast<unsigned>(c - '0');
  for (size_t i = 0; i < fraction.size(); ++i)
    divisor *= 10;
  scaled <<= shift;
  // "1.3M" fails the first test, as 13 << 20 leaves a remainder of 8 when divided by 10; "1536K"
  // fails the second, being one and a half MiB.
  if (scaled % divisor != 0 || (scaled / divisor) % MiB != 0 || scaled == 0) {
    error = "--mem wants a whole number of MiB above 0, not '" + text + "'";
    return false;
  }
  unsigned __int128 const size = scaled / divisor;
  // Compared in 128 bits, before the cast below could cut off high bits.
  if (size > ram_max()) {
    error = "--mem: '" + text + "' is more RAM than the board's processor addresses ("
            + std::to_string(ram_max() / MiB) + " MiB at most)";
    return false;
  }
  bytes = static_cast<uint64_t>(size);
  return true;
}

constexpr Option_spec machine_option_specs[] = {
  {"--firmware", nullptr, "edk2|u-boot", "the firmware that starts the image (default edk2)"},
  {"--mem", nullptr, "SIZE", "guest RAM: a number of MiB, or with a unit K, M, G or T, as 512, "
                             "1.5G or 4G (default 1024)"},
  {"--cpus", nullptr, "N", "number of CPUs, 1 to the most QEMU starts the board with (default 1)"},
  {"--ramfb", nullptr, "[WxH]", "a ramfb display, with the resolution the loader sets up"},
  {"--smmu", nullptr, nullptr, "an SMMU-v3 in the device tree"},
  {"--el2", nullptr, nullptr, "firmware and loader at EL2 (virtualization on)"},
};

Option_table const machine_option_table = machine_option_specs;

namespace {

Option_spec const *machine_option(std::string const &name)
{
  for (Option_spec const &s : machine_option_table)
    if (name == s.name)
      return &s;
  return nullptr;
}

} // namespace

bool read_machine_option(std::string const &name, char const *value, Machine_options &m,
                         std::string &error)
{
  Option_spec const *spec = machine_option(name);
  if (!spec) {
    error = "not a machine option: '" + name + "'";
    return false;
  }
  if (!spec->takes_value() && value) {
    error = "option '" + name + "' takes no value";
    return false;
  }
  if (spec->takes_value() && !spec->value_optional() && !value) {
    error = "option '" + name + "' needs a value";
    return false;
  }
  // A missing value and an empty one look alike in v, so --ramfb, which may come without a value,
  // tests the pointer instead.
  std::string const v = value ? value : "";
  if (name == "--firmware") {
    m.firmware = Facts::firmware(v);
    if (!m.firmware) {
      error = "--firmware wants " + Facts::firmware_names() + ", not '" + v + "'";
      return false;
    }
  } else if (name == "--mem") {
    return read_ram_size(v, m.ram_size, error);
  } else if (name == "--cpus") {
    uint64_t n = 0;
    // The limit is checked on 64 bits, because ten digits can exceed what unsigned holds.
    if (!plain_number(v, 10, n) || n > Facts::cpus_max()) {
      error = "--cpus wants a number from 1 to " + std::to_string(Facts::cpus_max())
              + " (the most QEMU starts the board with), without sign or leading zero, not '" + v
              + "'";
      return false;
    }
    m.cpus = static_cast<unsigned>(n);
  } else if (name == "--ramfb") {
    m.ramfb = true;
    // A bare --ramfb after one with a size must not keep the earlier size.
    m.ramfb_size.clear();
    if (!value)
      return true;
    // Splits at the first 'x'; a second one lands in the height and is refused there. w and h
    // serve only as a check, since the text itself is kept.
    size_t const x = v.find('x');
    uint64_t w, h;
    if (x == std::string::npos || !plain_number(v.substr(0, x), 5, w)
        || !plain_number(v.substr(x + 1), 5, h)) {
      error = "--ramfb wants WxH, two numbers of at most five digits without leading zero "
              "(as 1024x768), not '" + v + "'";
      return false;
    }
    m.ramfb_size = v;
  } else if (name == "--smmu") {
    m.smmu = true;
  } else {
    // Takes whatever name is left, so a new table entry needs its own branch above.
    m.el2 = true;
  }
  return true;
}

bool read_machine_options(Command_line const &cl, Machine_options &m, std::string &error)
{
  // Options not given leave their fields alone, which keeps the defaults in m.
  for (Option_spec const &s : machine_option_table)
    if (cl.has(s.name) && !read_machine_option(s.name, cl.given_value(s.name), m, error))
      return false;
  return true;
}
