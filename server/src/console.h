// The console behind all output and key input of the loader: one global
// pointer to a Uart back-end; null silences the loader.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

class Uart;

extern Uart *console;

void set_console(Uart *uart);
Uart *get_console();

// End of every output path: bytes for standard output (1) or standard
// error (2), each line feed sent as carriage return and line feed, after
// whatever formatted output has left pending.
int console_write(int fd, char const *bytes, size_t count);

// Sends the part of a line that formatted output has left pending (lines
// go out whole, when their line feed comes): before the loader stops
// without one, and where a test reads what the console received.
void console_flush();

// Waits for one key; -1 at once when there is no console; pending output
// goes first.
int console_getchar();

// The C library stream whose bytes end in console_write(1, ...); the
// build picks the file that provides it for the target or the host.
FILE *console_stream();

// Formatted output to the console (printf conventions).
int kprintf(char const *fmt, ...) __attribute__((format(printf, 1, 2)));
int kvprintf(char const *fmt, va_list args) __attribute__((format(printf, 1, 0)));
