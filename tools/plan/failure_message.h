// What a boot's log says the failure path was entered with.
#pragma once

#include <string>

// The message the failure path was entered with, from the boot's log (line
// feeds only): the panic's text, the first line of a "fatal: " report whose
// region dumps follow it, or the assertion's report. Empty without the
// failure path's prompt.
std::string failure_message(std::string const &log);
