// How the loader reads its own command line: where an option is, and the
// numbers and sizes that follow it. Plain text reading, shared with
// zo-image, which checks a manifest's loader command line with it.
#pragma once

#include <stdint.h>

// Position of name in text where it starts the text or follows white
// space; null if there is no such occurrence (or text is null).
char const *find_option(char const *text, char const *name);

// The usual reading of a number: white space, sign, base prefix (base 0),
// or only the given base; all ones on overflow. end is the first
// character not used (text itself when there are no digits).
uint64_t read_option_number(char const *text, char const **end, int base = 0);

// Reads a size with base prefix and optional unit K/k, M or G. Returns
// true on FAILURE (the number read is all ones, also what an overflow
// gives); end is the first character not used.
bool parse_size(char const *text, uint64_t *value, char const **end);
