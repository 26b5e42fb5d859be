// Standard output as every command of the tools ends it: flushed and
// checked, so that a full disk, a closed stream or a failed close is an
// error with a message and not a run that seemed to work.
#pragma once

#include <string>

// At the start of a run: a standard stream that is closed gets a
// descriptor that cannot be used its way (standard input one open for
// writing, the others for reading). No file the run opens takes its
// number, where output meant for the stream would land, and using the
// stream fails as it should.
void hold_closed_standard_streams();

// At the end of a run: standard output flushed and closed; false with
// "cannot write standard output: REASON".
bool standard_output_written(std::string &error);
