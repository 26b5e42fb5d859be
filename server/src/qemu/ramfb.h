// The ramfb display: a frame buffer in guest RAM whose place and format go
// to QEMU through the fw_cfg file "etc/ramfb", described for the root task
// by a VBE-layout video block.
#pragma once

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

// The video block: VBE controller information, then mode information;
// little-endian fields at these offsets.
constexpr uint64_t Vbe_size = 0x300;
constexpr uint64_t Vbe_mode = 0x200;
enum : unsigned {
  Ctrl_total_memory = 0x12,
  Mode_bytes_per_line = 0x10, Mode_x_res = 0x12, Mode_y_res = 0x14, Mode_bpp = 0x19,
  Mode_red_size = 0x1f, Mode_red_pos = 0x20, Mode_green_size = 0x21, Mode_green_pos = 0x22,
  Mode_blue_size = 0x23, Mode_blue_pos = 0x24, Mode_phys_base = 0x28,
};

// Width, height and pitch each have 16 bits in the mode block.
constexpr uint32_t Vbe_field_max = 0xffff;

// Fields of the module-information record this set-up writes.
enum : unsigned { Mbi_flags = 0x00, Mbi_vbe_ctrl_info = 0x20, Mbi_vbe_mode_info = 0x28,
                  Mbi_size = 0x30 };
constexpr uint64_t Mbi_flag_video = 0x800;

} // namespace Ramfb

// Sets the frame buffer up when the fw_cfg device offers ramfb and records
// it in mbi, the module-information record; true when both were done.
bool ramfb_setup(void *mbi);
