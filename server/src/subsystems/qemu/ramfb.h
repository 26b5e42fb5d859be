// The ramfb display: a frame buffer in guest RAM whose place and format go
// to QEMU through the fw_cfg file "etc/ramfb", described for the root task
// by a VBE-layout video block.
#pragma once

#include "zo/boot_protocol.h"

#include <stddef.h>
#include <stdint.h>

// What "etc/ramfb" takes: packed, every field big-endian.
struct Ramfb_config
{
  uint8_t addr[8];
  uint8_t fourcc[4];
  uint8_t flags[4];
  uint8_t width[4];
  uint8_t height[4];
  uint8_t stride[4];

  void fill(uint64_t fb_addr, uint32_t fb_width, uint32_t fb_height);
};
static_assert(sizeof(Ramfb_config) == 28);
static_assert(offsetof(Ramfb_config, fourcc) == 8);
static_assert(offsetof(Ramfb_config, flags) == 12);
static_assert(offsetof(Ramfb_config, width) == 16);
static_assert(offsetof(Ramfb_config, height) == 20);
static_assert(offsetof(Ramfb_config, stride) == 24);

namespace Ramfb {

constexpr uint32_t Fourcc_xrgb8888 = 0x34325258;
constexpr uint32_t Default_width = 1280;
constexpr uint32_t Default_height = 720;
constexpr char const Config_file[] = "etc/ramfb";
constexpr char const Resolution_file[] = "opt/org.vurk/fb_res";

// The video block: VBE controller information, then mode information,
// little-endian, as the kernels' header lays them out.
using Vbe_ctrl_info = zo_boot::zo_vbe_controller_info;
using Vbe_mode_info = zo_boot::zo_vbe_mode_info;
constexpr uint64_t Vbe_mode = sizeof(Vbe_ctrl_info);
constexpr uint64_t Vbe_size = sizeof(Vbe_ctrl_info) + sizeof(Vbe_mode_info);
enum : unsigned {
  Ctrl_total_memory = offsetof(Vbe_ctrl_info, total_memory),
  Mode_bytes_per_line = offsetof(Vbe_mode_info, bytes_per_line),
  Mode_x_res = offsetof(Vbe_mode_info, x_resolution),
  Mode_y_res = offsetof(Vbe_mode_info, y_resolution),
  Mode_bpp = offsetof(Vbe_mode_info, bits_per_pixel),
  Mode_red_size = offsetof(Vbe_mode_info, red_mask_size),
  Mode_red_pos = offsetof(Vbe_mode_info, red_position),
  Mode_green_size = offsetof(Vbe_mode_info, green_mask_size),
  Mode_green_pos = offsetof(Vbe_mode_info, green_position),
  Mode_blue_size = offsetof(Vbe_mode_info, blue_mask_size),
  Mode_blue_pos = offsetof(Vbe_mode_info, blue_position),
  Mode_phys_base = offsetof(Vbe_mode_info, phys_base),
};

// Width, height and pitch each have 16 bits in the mode block.
constexpr uint32_t Vbe_field_max = 0xffff;

// Fields of the module-information record this set-up writes.
using Mbi = zo_boot::zoutil_zomod_info;
enum : unsigned {
  Mbi_flags = offsetof(Mbi, flags), Mbi_vbe_ctrl_info = offsetof(Mbi, vbe_ctrl_info),
  Mbi_vbe_mode_info = offsetof(Mbi, vbe_mode_info), Mbi_size = sizeof(Mbi),
};
constexpr uint64_t Mbi_flag_video = ZO_MOD_INFO_VIDEO;

} // namespace Ramfb

// Sets the frame buffer up when the fw_cfg device offers ramfb and records
// it in mbi, the module-information record; true when both were done.
bool ramfb_setup(void *mbi);
