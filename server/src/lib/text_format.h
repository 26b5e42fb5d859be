// printf-style formatting into a buffer, for the conversions the loader's
// messages use: flags "-0+ #", width and precision (digits or '*'),
// lengths hh h l ll z j t, conversions d i u o x X c s p and %%. It gives
// the C library's bytes for these (%p as the board's library prints it:
// like %#lx, so a null pointer is "0"), at a fraction of the cost of its
// general machinery.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

// Formats into buf (NUL-terminated) and returns the length. Returns -1,
// with buf's contents unspecified, when the text and its NUL do not fit in
// size bytes or the format holds anything outside the set above; the
// caller then formats through the C library, from its own copy of args.
int format_text(char *buf, size_t size, char const *fmt, va_list args);

// One number as %x (hex) or %u and %d print it in a field of at least
// width characters, padded with spaces or, with zero, with zeros after the
// sign, at p; returns the end of the field, null when it does not fit
// before end (or p is null). Up to 16 bytes after p may be written even
// for a shorter field, when they lie before end.
char *format_number(char *p, char const *end, uint64_t v, bool hex, bool negative, int width,
                    bool zero);

// The same for %x alone, its shortest path.
char *format_hex(char *p, char const *end, uint64_t v);
