// The kernel info page and the kernel options page as the loader reads and
// writes them. Both live inside the loaded kernel image at addresses the
// kernel chose; records may be unaligned, so every field is reached through
// the byte helpers at its fixed offset.
#pragma once

#include "lib/bytes.h"

#include <stddef.h>
#include <stdint.h>

// Kernel info page: the loader's view is its first 760 bytes.
struct zo_kernel_info_t
{
  uint8_t raw[760];

  enum : size_t {
    Magic_off = 0, Version_off = 8, Strings_offset_off = 16, Node_off = 25,
    Zeltor_ip_off = 72, Roottask_ip_off = 136, Md_offset_off = 172,
    Mbi_addr_off = 448, Platform_name_off = 480, Platform_name_len = 16,
    Cpu_id_off = 504,
  };
  static constexpr uint32_t Magic = 0x4be66f5a;

  uint8_t *bytes() { return raw; }
  uint8_t const *bytes() const { return raw; }
  // Start of the string area: the version string, then feature strings up
  // to an empty string.
  char *strings() { return reinterpret_cast<char *>(raw + 16u * raw[Strings_offset_off]); }
  uint8_t node() const { return raw[Node_off]; }
};
static_assert(sizeof(zo_kernel_info_t) == 760, "kernel info page size");

// Kernel options page, one 192-byte record per node.
struct zo_kernel_options_t
{
  uint8_t raw[192];

  enum : size_t {
    Magic_off = 0, Version_off = 4, Flags_off = 8, Kmemsize_off = 12,
    Uart_off = 16, Cpu_spin_addr_off = 44, Kmon_cmd_off = 52, Kmon_cmd_len = 128,
    Tbuf_entries_off = 180, Out_buf_off = 184, Node_off = 188,
  };
  static constexpr uint32_t Magic = 0x5a6f4b43;
  static constexpr uint32_t Version = 4;

  uint32_t magic() const { return Bytes::field_le<uint32_t, Magic_off>(raw); }
  uint32_t version() const { return Bytes::field_le<uint32_t, Version_off>(raw); }
  uint32_t node() const { return Bytes::field_le<uint32_t, Node_off>(raw); }
  uint32_t flags() const { return Bytes::field_le<uint32_t, Flags_off>(raw); }
  void or_flags(uint32_t bits) { Bytes::set_field_le<uint32_t, Flags_off>(raw, flags() | bits); }
};
static_assert(sizeof(zo_kernel_options_t) == 192, "kernel options page size");

// The serial line as the kernel gets it, 28 bytes, packed.
struct Kernel_uart_config
{
  uint8_t raw[28];

  enum : size_t { Clock_off = 8, Baud_off = 12, Irq_off = 16, Byte18_off = 18,
                  Byte19_off = 19, Base_address_off = 20 };
};
static_assert(sizeof(Kernel_uart_config) == 28, "kernel UART record size");
static_assert(zo_kernel_options_t::Uart_off + sizeof(Kernel_uart_config)
              == zo_kernel_options_t::Cpu_spin_addr_off, "spin address follows the UART record");

// Loader-wide kernel-option data, copied into every node's options page.
extern uint32_t kopt_flags;
extern Kernel_uart_config kernel_uart_config;

struct boot_info_t
{
  uint64_t kernel_entry;
  uint64_t zeltor_entry;
  uint64_t roottask_entry;
};

inline void set_cpu_spin_addr(zo_kernel_options_t *kopt, uint64_t addr)
{
  Bytes::set_field_le<uint64_t, zo_kernel_options_t::Cpu_spin_addr_off>(kopt->raw, addr);
}
