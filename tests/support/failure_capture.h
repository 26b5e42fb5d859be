// The end of the failure path in host tests: the reset throws, so a test
// gets control back and can check what was printed before it.
#pragma once

#include <functional>
#include <string>

// Thrown by the reset: the failure path has run to its end.
struct Reboot_requested {};

// Installs a reset that throws Reboot_requested for its lifetime, for tests
// that run without a platform.
class Reset_capture
{
public:
  Reset_capture();
  ~Reset_capture();
};

// Runs fn, which must end in the failure path; returns whether it did.
bool ends_in_reboot(std::function<void()> const &fn);

// The text every failure prints after its message.
std::string const &reboot_prompt();
