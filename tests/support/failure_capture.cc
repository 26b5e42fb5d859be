/*
 * Turns the reset into a C++ exception that ends_in_reboot catches.
 */
#include "failure_capture.h"
#include "machine_reset.h"

namespace {

void throw_reboot() { throw Reboot_requested{}; }

} // namespace

Reset_capture::Reset_capture() { install_reset_handler(throw_reboot); }
Reset_capture::~Reset_capture() { install_reset_handler(nullptr); }

// Only Reboot_requested is caught: another exception passes on to the caller, and a normal return
// gives false.
bool ends_in_reboot(std::function<void()> const &fn)
{
  try {
    fn();
  } catch (Reboot_requested const &) {
    return true;
  }
  return false;
}

std::string const &reboot_prompt()
{
  static std::string const text = "\n\x1b[1mKey press reboots...\x1b[m\nRebooting.\n\n";
  return text;
}
