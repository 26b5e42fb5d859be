// The machine's options as zo-run and zo-image plan read them: a command
// line of words cut at NUL bytes, read word by word as the plan reads
// them (by the command-line reader of zo-image), and each value on its own
// as its option.
//
// The oracle: a value is taken exactly when a strict grammar of this
// file's own takes it (decimal ASCII digits without sign or leading zero,
// QEMU's units, whole MiB, the board's limits), and a size taken is the
// number written, which reads back the same from its whole MiB; the word
// reader hands on what follows "--" whole and makes operands of input
// words only.
//
// Input: the words, each ended by a NUL byte (the last may end the input).
#include "machine_options.h"

#include <algorithm>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

constexpr uint64_t MiB = 1ull << 20;

[[noreturn]] void fault(std::string const &word, char const *what)
{
  fprintf(stderr, "machine_options_fuzz: %s: '%s'\n", what, word.c_str());
  abort();
}

bool digits(std::string const &s)
{
  if (s.empty())
    return false;
  for (char c : s)
    if (c < '0' || c > '9')
      return false;
  return true;
}

bool no_leading_zero(std::string const &s) { return digits(s) && s[0] != '0'; }

// The size written, in bytes, when the grammar takes it; 0 otherwise.
unsigned __int128 size_written(std::string const &text)
{
  std::string number = text;
  unsigned shift = 20;
  if (!number.empty() && strchr("KkMmGgTt", number.back())) {
    char const u = static_cast<char>(number.back() | 0x20);
    shift = u == 'k' ? 10 : u == 'm' ? 20 : u == 'g' ? 30 : 40;
    number.pop_back();
  }
  size_t const dot = number.find('.');
  std::string const whole = number.substr(0, dot);
  std::string const fraction = dot == std::string::npos ? "" : number.substr(dot + 1);
  if (dot != std::string::npos && !digits(fraction))
    return 0;
  if (!(no_leading_zero(whole) || (whole == "0" && !fraction.empty())))
    return 0;
  if (whole.size() + fraction.size() > 18)
    return 0;
  unsigned __int128 n = 0, ten = 1;
  for (char c : whole + fraction)
    n = n * 10 + static_cast<unsigned>(c - '0');
  for (size_t i = 0; i < fraction.size(); ++i)
    ten *= 10;
  n <<= shift;
  return n % ten == 0 ? n / ten : 0;
}

void check_value(std::string const &name, std::string const &value)
{
  Machine_options m;
  std::string error;
  bool const taken = read_machine_option(name, value.c_str(), m, error);
  if (taken == !error.empty())
    fault(value, "a verdict and a message disagree");
  if (name == "--mem") {
    unsigned __int128 const want = size_written(value);
    bool const fits = want != 0 && want % MiB == 0
                      && want <= (1ull << Facts::phys_bits()) - (1ull << 30);
    if (taken != fits || (taken && m.ram_size != want))
      fault(value, "--mem read otherwise than written");
    uint64_t again = 0;
    if (taken && (!read_ram_size(std::to_string(m.ram_size / MiB), again, error)
                  || again != m.ram_size))
      fault(value, "--mem does not read back from its MiB");
  } else if (name == "--cpus") {
    bool const fits = no_leading_zero(value) && value.size() <= 10
                      && strtoull(value.c_str(), nullptr, 10) <= Facts::cpus_max();
    if (taken != fits || (taken && m.cpus != strtoull(value.c_str(), nullptr, 10)))
      fault(value, "--cpus read otherwise than written");
  } else if (name == "--ramfb") {
    size_t const x = value.find('x');
    bool const fits = x != std::string::npos && no_leading_zero(value.substr(0, x))
                      && no_leading_zero(value.substr(x + 1)) && x <= 5
                      && value.size() - x - 1 <= 5;
    if (taken != fits || (taken && (!m.ramfb || m.ramfb_size != value)))
      fault(value, "--ramfb read otherwise than written");
  } else if (taken != (Facts::firmware(value) != nullptr)) {
    fault(value, "--firmware read otherwise than written");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (size > 4096)
    return 0;
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  if (!word.empty())
    words.push_back(word);

  for (std::string const &w : words)
    for (char const *name : {"--mem", "--cpus", "--ramfb", "--firmware"})
      check_value(name, w);

  std::vector<char *> argv;
  for (std::string &w : words)
    argv.push_back(w.data());
  int const argc = static_cast<int>(argv.size());
  Command_line cl;
  Machine_options m;
  std::string error;
  bool const parsed = parse_command_line(argc, argv.data(), {machine_option_table}, cl, error,
                                         After_dashes::Handed_on);
  if (parsed == !error.empty())
    fault(error, "the word reader's verdict and message disagree");
  if (!parsed)
    return 0;
  // What follows the options' end is handed on whole, in order; an operand
  // is a word that is no option.
  if (cl.handed_on.size() > words.size()
      || !std::equal(cl.handed_on.begin(), cl.handed_on.end(), words.end() - cl.handed_on.size()))
    fault(cl.handed_on.empty() ? "" : cl.handed_on.front(), "the words after -- were not handed on");
  for (std::string const &o : cl.operands)
    if (std::find(words.begin(), words.end(), o) == words.end())
      fault(o, "an operand that is no word of the input");
  for (auto const &[name, value] : cl.values)
    if (cl.without_value.count(name) && !value.empty())
      fault(name, "an option both with and without a value");
  if (read_machine_options(cl, m, error) == !error.empty())
    fault(error, "the machine's verdict and message disagree");
  return 0;
}
