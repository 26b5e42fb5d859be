// The measurement line appears only when the loader's command line asks for
// it, and then carries the ticks between the two readings.
#include "boot_timing.h"
#include "option_reader.h"
#include "ARCH-host/machine/host_state.h"
#include "support/recording_uart.h"

#include <gtest/gtest.h>

namespace {

TEST(Boot_timing, ReportsOnlyWhenAsked)
{
  struct Case { char const *cmdline; char const *want; };
  Case const cases[] = {
    {"", ""},
    {nullptr, ""},
    {"-wait -noserial", ""},
    {"x-bench", ""},
    {"-bench", "  bench: loader ticks 1000 (counter 5000 to 6000, 62500000 Hz)\n"},
    {"-wait\t-bench", "  bench: loader ticks 1000 (counter 5000 to 6000, 62500000 Hz)\n"},
  };
  for (auto const &c : cases) {
    Host_state::reset();
    Console_capture out;
    Host_state::counter_value = 5000;
    Boot_timing::mark_entry();
    Host_state::counter_value = 6000;
    Boot_timing::configure(read_loader_options(c.cmdline));
    Boot_timing::mark_kernel_entry();
    EXPECT_EQ(out.text(), c.want) << (c.cmdline ? c.cmdline : "(null)");
  }
  Boot_timing::configure(Loader_options{});
}

} // namespace
