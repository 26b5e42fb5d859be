// The loader's command line checked as the loader's option reader will
// take it, before zo-image packs it into an image.
#pragma once

#include <string>
#include <vector>

// The loader's command line (the manifest's cmdline, on the line where
// says "FILE:LINE: ") as the loader's option reader takes it: false for a
// value the loader would misread ("-maxmem=banana" drops all RAM,
// "-mem=banana" is skipped without a word, "-presetmem=256" fills with 0)
// or stops at (a "-mem=" region past the top of the address space or over
// another, a bogus "-modaddr"); warnings for words the loader ignores,
// options it takes only once, and values it takes as written that are
// likely meant otherwise (a "-modaddr" address, a "-mem=" size in bytes).
bool check_loader_cmdline(std::string const &where, std::string const &cmdline,
                          std::vector<std::string> &warnings, std::string &error);
