// printf-style formatting into a buffer, for the conversions the loader's
// messages use: flags "-0+ #", width and precision (digits or '*'),
// lengths hh h l ll z j t, conversions d i u o x X c s p and %%. It gives
// the C library's bytes for these (%p as the board's library prints it:
// like %#lx, so a null pointer is "0"), at a fraction of the cost of its
// general machinery.
#pragma once

#include <stdarg.h>
#include <stddef.h>

// Formats into buf (NUL-terminated) and returns the length. Returns -1,
// with buf's contents unspecified, when the text and its NUL do not fit in
// size bytes or the format holds anything outside the set above; the
// caller then formats through the C library, from its own copy of args.
int format_text(char *buf, size_t size, char const *fmt, va_list args);
