#include "machine.h"

void uart_putc(char c)
{
  volatile uint32_t *const dr = (volatile uint32_t *)UART_BASE;
  volatile uint32_t *const fr = (volatile uint32_t *)(UART_BASE + 0x18);
  if (c == '\n')
    uart_putc('\r');
  while (*fr & (1u << 5))
    ;
  *dr = (uint8_t)c;
}

int uart_key_within(uint64_t ms)
{
  volatile uint32_t *const dr = (volatile uint32_t *)UART_BASE;
  volatile uint32_t *const fr = (volatile uint32_t *)(UART_BASE + 0x18);
  uint64_t freq, start, now;
  asm volatile("mrs %0, cntfrq_el0" : "=r"(freq));
  asm volatile("isb; mrs %0, cntvct_el0" : "=r"(start));
  do {
    if (!(*fr & (1u << 4))) {
      (void)*dr;
      return 1;
    }
    asm volatile("isb; mrs %0, cntvct_el0" : "=r"(now));
  } while (now - start < freq / 1000 * ms);
  return 0;
}

uint64_t current_el(void)
{
  uint64_t v;
  asm volatile("mrs %0, CurrentEL" : "=r"(v));
  return (v >> 2) & 3;
}

void psci_system_off(void)
{
  register uint64_t x0 asm("x0") = 0x84000008;
  // QEMU's PSCI answers the hypervisor call when the firmware runs at EL1
  // and the secure monitor call when the machine has EL2.
  if (current_el() >= 2)
    asm volatile("smc #0" : "+r"(x0) :: "memory");
  else
    asm volatile("hvc #0" : "+r"(x0) :: "memory");
}

void semihosting_exit(unsigned status)
{
  // SYS_EXIT takes a block on AArch64: the reason (the application ended)
  // and its status.
  uint64_t const block[2] = {0x20026, status};
  register uint64_t x0 asm("x0") = 0x18;
  register uint64_t x1 asm("x1") = (uint64_t)block;
  asm volatile("hlt #0xf000" : "+r"(x0) : "r"(x1) : "memory");
}
