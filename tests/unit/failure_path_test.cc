// The failure path: exact report texts, with and without a console.
#include "console.h"
#include "panic.h"
#include "support/recording_uart.h"
#include "support/test_platform.h"

#include <gtest/gtest.h>

namespace {

struct Failure_path : ::testing::Test
{
  Test_platform platform;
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
  EXPECT_TRUE(ends_in_reboot([] { panic("Bootstrap: %s: Region overflow\n", "add_nolimitcheck"); }));
  EXPECT_EQ(cap.text(), "Bootstrap: add_nolimitcheck: Region overflow\n\n" + reboot_prompt());
}

TEST_F(Failure_path, PromptIsBoldAndEveryLineFeedGoesOutAsCrLf)
{
  Console_capture cap;
  EXPECT_TRUE(ends_in_reboot([] { panic("x"); }));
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

void check_positive(int v) { zo_assert(v > 0); }

TEST_F(Failure_path, AssertMacroReportsFullSignatureOfEnclosingFunction)
{
  Console_capture cap;
  check_positive(1);
  EXPECT_EQ(cap.text(), "");
  EXPECT_TRUE(ends_in_reboot([] { check_positive(0); }));
  EXPECT_NE(cap.text().find(": void {anonymous}::check_positive(int): Assertion `v > 0' failed.\n"),
            std::string::npos) << cap.text();
  EXPECT_NE(cap.text().find("failure_path_test.cc:"), std::string::npos);
}

TEST_F(Failure_path, ExitPrintsNothingButThePrompt)
{
  for (int status : {5, -100}) {
    Console_capture cap;
    EXPECT_TRUE(ends_in_reboot([status] { loader_exit(status); }));
    EXPECT_EQ(cap.text(), reboot_prompt());
  }
}

TEST_F(Failure_path, WithoutConsoleNothingIsPrintedAndNoKeyIsAwaited)
{
  Console_capture cap;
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
  cap.uart.always_key = false;
  cap.uart.keys = {'a'};
  EXPECT_TRUE(ends_in_reboot([] { reboot_after_key(); }));
  EXPECT_EQ(cap.uart.keys_read, 1u);
  EXPECT_TRUE(cap.uart.keys.empty());
}

} // namespace
