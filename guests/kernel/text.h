// Small text helpers: the kernel's command-line words and numbers, and the
// CRC-32 the modules carry on their command lines.
#pragma once

#include <stddef.h>
#include <stdint.h>

size_t str_len(char const *s);
int str_eq_n(char const *a, char const *b, size_t n);
// A decimal or "0x" hexadecimal number; end (if not null) gets the first
// character after it.
uint64_t parse_num(char const *s, char const **end);
// Finds "key=" (or the bare word key) as a word of cmdline; returns the
// text after the "=", or after the word, or null.
char const *arg(char const *cmdline, char const *key);
// CRC-32 as zlib computes it, so the tools can produce it cheaply.
uint32_t crc32(uint8_t const *p, uint64_t n);
