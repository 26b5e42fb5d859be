// Runs the static constructors the linker collected, in table order.
#pragma once

void run_static_constructors();
