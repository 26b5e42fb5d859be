#include "qemu/ramfb.h"
#include "console.h"
#include "lib/bytes.h"
#include "lib/copy.h"
#include "memory/memory_lists.h"
#include "panic.h"
#include "qemu/fw_cfg.h"

#include <stdlib.h>
#include <string.h>

using namespace Ramfb;

void Ramfb_config::fill(uint64_t fb_addr, uint32_t fb_width, uint32_t fb_height)
{
  using Bytes::set_field_be;
  set_field_be<uint64_t, 0>(addr, fb_addr);
  set_field_be<uint32_t, 0>(fourcc, Fourcc_xrgb8888);
  set_field_be<uint32_t, 0>(flags, 0);
  set_field_be<uint32_t, 0>(width, fb_width);
  set_field_be<uint32_t, 0>(height, fb_height);
  set_field_be<uint32_t, 0>(stride, fb_width * 4);
}

namespace {

char const fb_name[] = ".fb";
char const vbe_name[] = ".vbe";

constexpr uint64_t Fb_align = 0x200000;

// A decimal number as the resolution file gives it; 0 for what no 32-bit
// width or height can be.
uint32_t read_dimension(char const *text, char **end)
{
  unsigned long const v = strtoul(text, end, 10);
  return v > 0xffffffffUL ? 0 : static_cast<uint32_t>(v);
}

void read_resolution(uint32_t *width, uint32_t *height)
{
  *width = Default_width;
  *height = Default_height;

  uint32_t const n = fw_cfg_open_file(Resolution_file);
  if (n == 0)
    return;

  char text[33];
  uint32_t const len = n < 32 ? n : 32;
  fw_cfg_read(len, text);
  text[len] = 0;
  if (!strchr(text, 'x'))
    return;

  char *end;
  uint32_t const w = read_dimension(text, &end);
  uint32_t const h = read_dimension(end + 1, &end);

  // A picture of no pixels, one whose buffer size does not fit in 32 bits,
  // or one whose width, height or pitch does not fit its 16-bit field of
  // the video block cannot be described; the default can.
  uint64_t const bytes = uint64_t(w) * h * 4;
  if (w == 0 || h == 0 || bytes > 0xffffffffull || w > Vbe_field_max || h > Vbe_field_max
      || uint64_t(w) * 4 > Vbe_field_max) {
    kprintf("  WARNING: ramfb: Unusable resolution %ux%u, using %ux%u.\n", w, h,
            Default_width, Default_height);
    return;
  }
  *width = w;
  *height = h;
}

void write_video_block(uint64_t addr, uint64_t fb, uint64_t fb_size, uint32_t width,
                       uint32_t height)
{
  using Bytes::set_field_le;
  auto &vbe = *reinterpret_cast<uint8_t (*)[Vbe_size]>(addr);
  // The block comes from free RAM, which may hold anything: clear what
  // this set-up leaves unwritten so the root task reads zeros there (with
  // the loader's block fill: the firmware library's memset goes byte by
  // byte).
  Copy::fill(vbe, 0, Vbe_size);
  // The largest buffer (4 GiB) has one 64 KiB unit more than the field holds.
  uint64_t const units = fb_size / 65536;
  set_field_le<uint16_t, Ctrl_total_memory>(vbe,
                                            static_cast<uint16_t>(units > 0xffff ? 0xffff : units));

  set_field_le<uint16_t, Vbe_mode + Mode_bytes_per_line>(vbe, static_cast<uint16_t>(width * 4));
  set_field_le<uint16_t, Vbe_mode + Mode_x_res>(vbe, static_cast<uint16_t>(width));
  set_field_le<uint16_t, Vbe_mode + Mode_y_res>(vbe, static_cast<uint16_t>(height));
  set_field_le<uint8_t, Vbe_mode + Mode_bpp>(vbe, 32);
  set_field_le<uint8_t, Vbe_mode + Mode_red_size>(vbe, 8);
  set_field_le<uint8_t, Vbe_mode + Mode_red_pos>(vbe, 16);
  set_field_le<uint8_t, Vbe_mode + Mode_green_size>(vbe, 8);
  set_field_le<uint8_t, Vbe_mode + Mode_green_pos>(vbe, 8);
  set_field_le<uint8_t, Vbe_mode + Mode_blue_size>(vbe, 8);
  set_field_le<uint8_t, Vbe_mode + Mode_blue_pos>(vbe, 0);
  set_field_le<uint64_t, Vbe_mode + Mode_phys_base>(vbe, fb);
}

} // namespace

bool ramfb_setup(void *mbi)
{
  if (!fw_cfg_present())
    return false;

  uint16_t item;
  uint32_t size;
  if (!fw_cfg_find_file(Config_file, &item, &size))
    return false;
  if (size != sizeof(Ramfb_config)) {
    kprintf("  ramfb: Invalid config size.\n");
    return false;
  }

  uint32_t width, height;
  read_resolution(&width, &height);
  kprintf("  ramfb: Resolution configured to %ux%u.\n", width, height);

  uint64_t const fb_size = (uint64_t(width) * height * 4 + Fb_align - 1) & ~(Fb_align - 1);
  uint64_t const fb = free_ram->find_highest({.size = fb_size, .align_bits = 21});
  if (!fb)
    panic("fatal: could not allocate memory for frame buffer.\n");
  regions.add(Region::start_size(fb, fb_size, fb_name, Region::Arch));
  Copy::fill(fb, 0, fb_size);

  Ramfb_config cfg;
  cfg.fill(fb, width, height);
  fw_cfg_select(item);
  fw_cfg_write(sizeof(cfg), &cfg);

  uint64_t const vbe = free_ram->find_lowest({.size = Vbe_size});
  if (!vbe) {
    kprintf("  ramfb: Unable to reserve region to hold VBE config.\n");
    return false;
  }
  regions.add(Region::start_size(vbe, Vbe_size, vbe_name, Region::Root,
                                 zo_boot::ZO_MD_ROOT_VIDEO));
  write_video_block(vbe, fb, fb_size, width, height);

  using Bytes::field_le;
  using Bytes::set_field_le;
  auto &rec = *static_cast<uint8_t (*)[Mbi_size]>(mbi);
  set_field_le<uint64_t, Mbi_vbe_ctrl_info>(rec, vbe);
  set_field_le<uint64_t, Mbi_vbe_mode_info>(rec, vbe + Vbe_mode);
  set_field_le<uint64_t, Mbi_flags>(rec, field_le<uint64_t, Mbi_flags>(rec) | Mbi_flag_video);
  return true;
}
