// The serial line and the machine: the PL011 the loader used, the current
// exception level, power-off through PSCI, the end of the run through
// semihosting; text output over the line.
#pragma once

#include "../lib/print.h"

#include <stdint.h>

#define UART_BASE 0x09000000ul

// The return address and the stack pointer the loader called the kernel
// with (start.S keeps them).
extern uint64_t loader_caller, loader_stack;

void uart_putc(char c);
// True if a key arrived within ms milliseconds (the key is consumed).
int uart_key_within(uint64_t ms);
uint64_t current_el(void);
void psci_system_off(void);
// Ends the machine through semihosting's exit call with a status (QEMU
// with -semihosting-config enable=on then ends with that status). Without
// semihosting the call is an undefined instruction.
void semihosting_exit(unsigned status);

static inline void puts_(char const *s) { print_str(uart_putc, s); }
static inline void hex(uint64_t v) { print_hex(uart_putc, v, 8); }
static inline void hex16(uint64_t v) { print_hex(uart_putc, v, 16); }
static inline void dec(uint64_t v) { print_dec(uart_putc, v); }
