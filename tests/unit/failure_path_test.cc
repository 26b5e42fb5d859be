// The failure path: exact report texts, with and without a console.
#include "ARCH-host/machine/host_state.h"
#include "console.h"
#include "machine_reset.h"
#include "panic.h"
#include "support/recording_uart.h"
#include "support/test_platform.h"

#include <gtest/gtest.h>

namespace {

// Runs the failure functions against a platform that counts its reboots. ends_in_reboot reports
// whether the callable got as far as the restart, and a Console_capture in each test holds what
// was printed and how many keys were read.
struct Failure_path : ::testing::Test
{
  Test_platform platform;
  // Declared after platform, so it is constructed later and destroyed earlier, and never refers to
  // a platform that is gone.
  Platform_scope scope{&platform};
};

TEST_F(Failure_path, PanicPrintsMessageNewlineAndPromptThenReboots)
{
  Console_capture cap;
  EXPECT_TRUE(ends_in_reboot([] { panic("No KIP found!"); }));
  EXPECT_EQ(cap.text(), "No KIP found!\n" + reboot_prompt());
  EXPECT_EQ(cap.uart.keys_read, 1u);
  EXPECT_EQ(platform.reboots, 1u);
}

TEST_F(Failure_path, MessageEndingInNewlineIsFollowedByEmptyLine)
{
  Console_capture cap;
  // panic adds its own newline whatever the message ends with, so the one in the format string
  // yields an empty line before the prompt.
  EXPECT_TRUE(ends_in_reboot([] { panic("Bootstrap: %s: Region overflow\n", "add_nolimitcheck"); }));
  EXPECT_EQ(cap.text(), "Bootstrap: add_nolimitcheck: Region overflow\n\n" + reboot_prompt());
}

TEST_F(Failure_path, PromptIsBoldAndEveryLineFeedGoesOutAsCrLf)
{
  Console_capture cap;
  EXPECT_TRUE(ends_in_reboot([] { panic("x"); }));
  // raw() shows the bytes as sent, with carriage returns and the escape sequences that switch bold
  // on and off; text() in the other tests shows plain line feeds.
  EXPECT_EQ(cap.raw(), "x\r\n\r\n\x1b[1mKey press reboots...\x1b[m\r\nRebooting.\r\n\r\n");
}

TEST_F(Failure_path, AssertionNamesFileLineFunctionAndCondition)
{
  Console_capture cap;
  EXPECT_TRUE(ends_in_reboot([] { assert_fail("size > 0", "server/src/region.cc", 17,
                                              "static Region Region::start_size(...)"); }));
  EXPECT_EQ(cap.text(), "server/src/region.cc:17: static Region Region::start_size(...): "
                        "Assertion `size > 0' failed.\nAssertion\n" + reboot_prompt());
}

TEST_F(Failure_path, AssertionWithoutFunctionPrintsPlaceholder)
{
  Console_capture cap;
  EXPECT_TRUE(ends_in_reboot([] { assert_fail("c", "f", 1, nullptr); }));
  EXPECT_EQ(cap.text(), "f:1: ?function?: Assertion `c' failed.\nAssertion\n" + reboot_prompt());
}

// The test below expects this function's name and parameter list in the report, so changing the
// signature means changing that text too.
void check_positive(int v) { zo_assert(v > 0); }

TEST_F(Failure_path, AssertMacroReportsFullSignatureOfEnclosingFunction)
{
  Console_capture cap;
  check_positive(1);
  EXPECT_EQ(cap.text(), "");
  EXPECT_TRUE(ends_in_reboot([] { check_positive(0); }));
  // {anonymous} is GCC's spelling of an unnamed namespace in a function signature.
  EXPECT_NE(cap.text().find(": void {anonymous}::check_positive(int): Assertion `v > 0' failed.\n"),
            std::string::npos) << cap.text();
  // Looks for the file name alone, since the directory in front of it depends on how the build
  // names the source.
  EXPECT_NE(cap.text().find("failure_path_test.cc:"), std::string::npos);
}

TEST_F(Failure_path, ExitPrintsNothingButThePrompt)
{
  // Neither a positive nor a negative status shows up in the output.
  for (int status : {5, -100}) {
    Console_capture cap;
    EXPECT_TRUE(ends_in_reboot([status] { loader_exit(status); }));
    EXPECT_EQ(cap.text(), reboot_prompt());
  }
}

TEST_F(Failure_path, WithoutConsoleNothingIsPrintedAndNoKeyIsAwaited)
{
  Console_capture cap;
  // Takes the console away after cap was set up, so cap.uart would still record anything that was
  // sent to it. It is put back before cap goes out of scope.
  set_console(nullptr);
  EXPECT_TRUE(ends_in_reboot([] { panic("lost %d", 1); }));
  set_console(&cap.uart);
  EXPECT_EQ(cap.raw(), "");
  EXPECT_EQ(cap.uart.keys_read, 0u);
  EXPECT_EQ(platform.reboots, 1u);
}

TEST_F(Failure_path, KeyIsAwaitedBeforeReboot)
{
  Console_capture cap;
  // With the endless supply of keys turned off, the wait has to take the one queued key, and the
  // empty queue afterwards proves that it did.
  cap.uart.always_key = false;
  cap.uart.keys = {'a'};
  EXPECT_TRUE(ends_in_reboot([] { reboot_after_key(); }));
  EXPECT_EQ(cap.uart.keys_read, 1u);
  EXPECT_TRUE(cap.uart.keys.empty());
}

// On the loader a failure never returns, so a Console_batch it happens in
// never ends: what the batch holds back must reach the UART from the
// failure path itself, in order, before the reset. The platform notes what
// the UART has received when the reset comes (the host's unwinding ends
// the batch only after that).
struct Noting_platform : Test_platform
{
  Recording_uart const *uart = nullptr;
  std::string at_reset;
  void reboot() override
  {
    at_reset = uart->out;
    Test_platform::reboot();
  }
};

TEST(Failure_in_batch, WhatTheBatchHeldReachesTheUartBeforeTheReset)
{
  std::string const prompt = "\r\n\x1b[1mKey press reboots...\x1b[m\r\nRebooting.\r\n\r\n";
  // Longer than the console's line: formatted past it, after what is held.
  std::string const long_message(1500, 'm');
  struct Case
  {
    char const *what;
    std::function<void()> fail;
    std::string out;
  };
  Case const cases[] = {
    {"panic after a report that mixes formatted and console lines",
     [] {
       kprintf("ERROR: overlaps\n");
       Console_line().text("  region").end();
       panic("cannot move module");
     },
     "ERROR: overlaps\r\n  region\r\ncannot move module\r\n" + prompt},
    {"exit path", [] { loader_exit(5); }, prompt},
    {"assertion", [] { assert_fail("c", "f", 1, "g"); },
     "f:1: g: Assertion `c' failed.\r\nAssertion\r\n" + prompt},
    {"message longer than the line", [&] { panic("%s", long_message.c_str()); },
     long_message + "\r\n" + prompt},
  };
  for (Case const &c : cases) {
    Console_capture cap;
    Noting_platform platform;
    platform.uart = &cap.uart;
    Platform_scope scope(&platform);
    EXPECT_TRUE(ends_in_reboot([&] {
      Console_batch const batch;
      Console_line().text("held 1").end();
      Console_line().text("held 2").end();
      c.fail();
    })) << c.what;
    EXPECT_EQ(platform.at_reset, "held 1\r\nheld 2\r\n" + c.out) << c.what;
  }
}

// The machine layer's restart is the last thing the failure path does;
// the host stand-in would then stop the process, so the test leaves at the
// firmware call.
struct Firmware_reached { Host_state::Event call; };

// Fixture for restarts that reach the firmware. A hook throws at the firmware call, which unwinds
// out of a path that does not return by itself.
struct Machine_reset : ::testing::Test
{
  Console_capture cap;

  void SetUp() override
  {
    Host_state::reset();
    Host_state::on_event = [](Host_state::Event const &e) {
      if (e.kind == Host_state::Event::Kind::Psci_call)
        throw Firmware_reached{e};
    };
  }
  void TearDown() override { Host_state::reset(); }

  // Runs fn to the firmware call; returns the calls recorded.
  static std::vector<Host_state::Event> firmware_calls(std::function<void()> const &fn)
  {
    // If fn returns without a firmware call, nothing is thrown and the result is an empty list, so
    // the comparison in the test fails.
    try {
      fn();
    } catch (Firmware_reached const &) {
    }
    return Host_state::events_of(Host_state::Event::Kind::Psci_call);
  }
};

using Event = Host_state::Event;
// The two expected calls carry the same function number and differ only in the instruction used to
// reach the firmware.
Event const reset_by_hvc = Event::psci(Arch::Conduit::Hvc, 0x84000009);
Event const reset_by_smc = Event::psci(Arch::Conduit::Smc, 0x84000009);

// Before a platform is selected (damage found while the image is located,
// no tree read yet) the failure path still restarts, through the conduit
// the exception level implies.
TEST_F(Machine_reset, BeforeAnyPlatformTheMachineLayerRestarts)
{
  // Without a handler there is no platform restart to try, which leaves the machine layer's.
  install_reset_handler(nullptr);
  EXPECT_EQ(firmware_calls([] { panic("Boot image damaged"); }), std::vector<Event>{reset_by_hvc});
  EXPECT_EQ(cap.text(), "Boot image damaged\n" + reboot_prompt());

  // Drops the call recorded above; it would otherwise appear in the second result as well.
  Host_state::events.clear();
  // The CurrentEL register holds the exception level in bits 2 and 3, so this value means EL2,
  // where the call goes out as SMC instead of HVC.
  Host_state::current_el = 2u << 2;
  EXPECT_EQ(firmware_calls([] { loader_exit(5); }), std::vector<Event>{reset_by_smc});
}

// A platform whose restart comes back: the machine layer's follows.
struct Returning_platform : Test_platform
{
  // Counts and returns, which hands control back to the failure path.
  void reboot() override { ++reboots; }
};

TEST_F(Machine_reset, APlatformRestartThatReturnsIsFollowedByTheMachineLayers)
{
  Returning_platform platform;
  Platform_scope scope(&platform);
  EXPECT_EQ(firmware_calls([] { panic("x"); }), std::vector<Event>{reset_by_hvc});
  // Shows that the platform's restart was tried once and not skipped in favour of the machine
  // layer's.
  EXPECT_EQ(platform.reboots, 1u);
}

} // namespace
