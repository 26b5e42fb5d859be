// Ground of the loader's own under the boot: once the firmware's services
// are no longer needed, the loader runs on a stack inside its image, with
// interrupts masked, on identity-mapped translation tables and exception
// vectors of its own. The firmware's stack, tables and vectors lie in RAM
// the loader treats as free and may overwrite.
#pragma once

// Switches and calls boot there; returns only if boot does.
void run_on_safe_ground(void (*boot)());
