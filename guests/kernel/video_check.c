// The frame buffer the module record describes, and the test pattern on it.
#include "checks.h"
#include "handover.h"
#include "machine.h"
#include "report.h"
#include "text.h"

static void draw_pattern(uint32_t *fb, uint32_t w, uint32_t h, uint32_t pitch)
{
  static uint32_t const bars[8] = {0xffffff, 0xffff00, 0x00ffff, 0x00ff00,
                                   0xff00ff, 0xff0000, 0x0000ff, 0x000000};
  for (uint32_t y = 0; y < h; ++y) {
    // pitch counts bytes, not pixels, so the row is stepped through a byte pointer, in 64 bits.
    uint32_t *line = (uint32_t *)((uint8_t *)fb + (uint64_t)y * pitch);
    // x * 8 / w splits the row into eight equal bars: at w = 1024, x = 127 gives bar 0, x = 128
    // bar 1 and x = 1023 bar 7.
    for (uint32_t x = 0; x < w; ++x)
      line[x] = bars[x * 8 / w];
  }
}

void check_video(char const *cmdline)
{
  char const *want = arg(cmdline, "fb");
  int const valid = (mbi->flags & ZO_MOD_INFO_VIDEO) != 0;
  if (!want) {
    check_arg(!valid, "no frame buffer described",
              "fb=WxH is not given, but the record describes a frame buffer");
    return;
  }
  // Stops here when the video flag is clear, before the VBE addresses in the record are followed.
  if (!check_arg(valid, "frame buffer described in the record", "fb=WxH (no display?)"))
    return;
  char const *p;
  uint64_t const w = parse_num(want, &p);
  uint64_t const h = *p == 'x' ? parse_num(p + 1, 0) : 0;
  zo_vbe_controller_info const *ctrl = (zo_vbe_controller_info const *)mbi->vbe_ctrl_info;
  zo_vbe_mode_info const *mode = (zo_vbe_mode_info const *)mbi->vbe_mode_info;
  uint64_t const base = mode->phys_base;
  // Rounds up to 2 MiB: 1024x768 needs 0x300000 bytes and gives 0x400000, which is 64 units of 64
  // KiB in total_memory.
  uint64_t const memsize = (w * h * 4 + 0x1fffff) & ~0x1fffffull;
  check((uint8_t const *)mode == (uint8_t const *)ctrl + sizeof(*ctrl)
        && covered((uint64_t)ctrl, (uint64_t)ctrl + 0x2ff, ZO_MD_ROOT, ZO_MD_ROOT_VIDEO),
        "VBE block: mode follows controller, recorded (root, 6)");
  // The pitch must be exactly w * 4, with no padding after a row; draw_pattern is given the same
  // value.
  check_arg(mode->x_resolution == w && mode->y_resolution == h && mode->bytes_per_line == w * 4
            && mode->bits_per_pixel == 32,
            "VBE mode: resolution, pitch, 32 bits per pixel", "fb=WxH");
  check(mode->red_mask_size == 8 && mode->red_position == 16 && mode->green_mask_size == 8
        && mode->green_position == 8 && mode->blue_mask_size == 8 && mode->blue_position == 0,
        "VBE mode: XRGB8888 masks");
  check(ctrl->total_memory == memsize / 65536 && (base & 0x1fffff) == 0
        && covered(base, base + memsize - 1, ZO_MD_ARCH, 0),
        "frame buffer 2 MiB aligned, size in the controller block, recorded (arch)");
  draw_pattern((uint32_t *)base, (uint32_t)w, (uint32_t)h, (uint32_t)(w * 4));
  puts_("zo-kernel: test pattern on screen\n");
  // Keeps the pattern on screen for up to three seconds; a key ends the wait early, and the result
  // does not matter.
  uart_key_within(3000);
}
