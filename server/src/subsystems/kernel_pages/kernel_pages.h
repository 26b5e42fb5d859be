// The kernel info page and the kernel options page as the loader reads and
// writes them. Both live inside the loaded kernel image at addresses the
// kernel chose; records may be unaligned, so every field is reached through
// the byte helpers at its fixed offset. The offsets are those of the
// records in the kernels' header, zo/boot_protocol.h.
#pragma once

#include "lib/bytes.h"
#include "zo/boot_protocol.h"

#include <stddef.h>
#include <stdint.h>

// Kernel info page: the loader's view is its first 760 bytes.
struct zo_kernel_info_t
{
  uint8_t raw[760];

  using Layout = zo_boot::zo_kernel_info_t;
  enum : size_t {
    Magic_off = offsetof(Layout, magic), Version_off = offsetof(Layout, version),
    Strings_offset_off = offsetof(Layout, strings_offset), Node_off = offsetof(Layout, node),
    Zeltor_ip_off = offsetof(Layout, zeltor_ip), Roottask_ip_off = offsetof(Layout, roottask_ip),
    Md_offset_off = offsetof(Layout, md_offset), Mbi_addr_off = offsetof(Layout, mbi_addr),
    Platform_name_off = offsetof(Layout, platform_name),
    Platform_name_len = sizeof(Layout::platform_name), Cpu_id_off = offsetof(Layout, cpu_id),
  };
  static constexpr uint32_t Magic = ZO_KERNEL_INFO_MAGIC;

  uint8_t *bytes() { return raw; }
  uint8_t const *bytes() const { return raw; }
  uint8_t node() const { return raw[Node_off]; }
};
static_assert(sizeof(zo_kernel_info_t) == sizeof(zo_boot::zo_kernel_info_t),
              "kernel info page size");

// Kernel options page, one 192-byte record per node.
struct zo_kernel_options_t
{
  uint8_t raw[192];

  using Layout = zo_boot::zo_kernel_options_t;
  enum : size_t {
    Magic_off = offsetof(Layout, magic), Version_off = offsetof(Layout, version),
    Flags_off = offsetof(Layout, flags), Kmemsize_off = offsetof(Layout, kmemsize),
    Uart_off = offsetof(Layout, uart), Cpu_spin_addr_off = offsetof(Layout, cpu_spin_addr),
    Kmon_cmd_off = offsetof(Layout, kmon_cmd), Kmon_cmd_len = sizeof(Layout::kmon_cmd),
    Tbuf_entries_off = offsetof(Layout, tbuf_entries), Out_buf_off = offsetof(Layout, out_buf),
    Node_off = offsetof(Layout, node),
  };
  static constexpr uint32_t Magic = ZO_KERNEL_OPTIONS_MAGIC;
  static constexpr uint32_t Version = ZO_KERNEL_OPTIONS_VERSION;

  uint32_t magic() const { return Bytes::field_le<uint32_t, Magic_off>(raw); }
  uint32_t version() const { return Bytes::field_le<uint32_t, Version_off>(raw); }
  uint32_t node() const { return Bytes::field_le<uint32_t, Node_off>(raw); }
  uint32_t flags() const { return Bytes::field_le<uint32_t, Flags_off>(raw); }
  void or_flags(uint32_t bits) { Bytes::set_field_le<uint32_t, Flags_off>(raw, flags() | bits); }
};
static_assert(sizeof(zo_kernel_options_t) == sizeof(zo_boot::zo_kernel_options_t),
              "kernel options record size");

// The serial line as the kernel gets it, 28 bytes, packed.
struct Kernel_uart_config
{
  uint8_t raw[28];

  using Layout = zo_boot::zo_kernel_uart_config;
  enum : size_t { Clock_off = offsetof(Layout, clock), Baud_off = offsetof(Layout, baud),
                  Irq_off = offsetof(Layout, irq), Byte18_off = offsetof(Layout, byte18),
                  Byte19_off = offsetof(Layout, byte19),
                  Base_address_off = offsetof(Layout, base_address) };
};
static_assert(sizeof(Kernel_uart_config) == sizeof(zo_boot::zo_kernel_uart_config),
              "kernel UART record size");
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
