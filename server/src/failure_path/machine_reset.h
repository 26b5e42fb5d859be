// The last step of the failure path: restarting the machine. It needs no
// console, no device tree and no platform, so it works from the first
// instruction after the firmware entry to the jump into the kernel. A layer
// above that knows a better way (the platform, once selected) installs it;
// should that way come back, the machine layer's own restart follows.
#pragma once

using Reset_handler = void (*)();

// Replaces the refined reset; nullptr leaves only the machine layer's.
void install_reset_handler(Reset_handler handler);

// True once machine_reset has begun: an exception taken after that came
// from the reset itself.
bool reset_in_progress();

// The installed reset, then the machine layer's, then a stop.
[[noreturn]] void machine_reset();

// The machine layer's restart only, then a stop: for when the installed
// reset itself failed.
[[noreturn]] void machine_reset_fallback();
