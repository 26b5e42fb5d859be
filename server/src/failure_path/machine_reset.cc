#include "machine_reset.h"
#include "arch.h"

namespace {

// Read before any static constructor has run.
constinit Reset_handler installed = nullptr;
constinit bool resetting = false;

} // namespace

void install_reset_handler(Reset_handler handler)
{
  installed = handler;
}

bool reset_in_progress() { return resetting; }

void machine_reset()
{
  resetting = true;
  if (Reset_handler const h = installed)
    h();
  machine_reset_fallback();
}

void machine_reset_fallback()
{
  resetting = true;
  Arch::system_reset(Arch::firmware_conduit());
  Arch::halt();
}
