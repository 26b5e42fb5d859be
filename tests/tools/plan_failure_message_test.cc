// The message the plan quotes for a failure path, from logs shaped as the
// loader prints them.
#include "failure_message.h"

#include <gtest/gtest.h>

namespace {

constexpr char Prompt[] = "\n\x1b[1mKey press reboots...\x1b[m\nRebooting.\n\n";

struct Case
{
  char const *name;
  std::string log;  // up to the prompt
  char const *message;
};

// So that the test's name stays the same from run to run.
void PrintTo(Case const &c, std::ostream *os) { *os << c.name; }

std::string dumps()
{
  return "Regions of list 'RAM'\n"
         "    [ 40000000,  7fffffff] { 40000000} Ram    ram\n"
         "Regions of list 'regions'\n"
         "    [ 40000000,  40000fff] {     1000} Root   mbi_rt\n";
}

Case const cases[] = {
  {"panic", "  Scanning zo-kernel.elf\nNo kernel module available\n", "No kernel module available"},
  {"panic_after_blank_lines", "  Scanning zo-kernel.elf\n\nCould not gather load section infos (x)\n",
   "Could not gather load section infos (x)"},
  // The report's first words, not the dumps or the indented line after them.
  {"fatal_report_then_dumps",
   "  Moving up to 4 modules behind 7ffff000\n"
   "fatal: could not find free RAM region for modules\n"
   "       need 22000 bytes above 7ffff000\n" + dumps(),
   "fatal: could not find free RAM region for modules"},
  // A panic after dumps is the panic.
  {"panic_after_dumps", "  overlaps with:         \t...\n" + dumps() + "region overlap\n",
   "region overlap"},
  {"assertion", "server/src/x.cc:12: f(): Assertion `n <= 128' failed.\nAssertion\n",
   "server/src/x.cc:12: f(): Assertion `n <= 128' failed."},
  {"panic_named_assertion", "  Loading\nAssertion\n", "Assertion"},
};

class Failure_message : public testing::TestWithParam<Case> {};

TEST_P(Failure_message, QuotesWhatThePathWasEnteredWith)
{
  EXPECT_EQ(failure_message(GetParam().log + Prompt), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Logs, Failure_message, testing::ValuesIn(cases),
                         [](testing::TestParamInfo<Case> const &i) { return i.param.name; });

TEST(Failure_message, NoneWithoutThePrompt)
{
  EXPECT_EQ(failure_message("  Starting kernel zo-kernel.elf at 40200000\n"), "");
}

} // namespace
