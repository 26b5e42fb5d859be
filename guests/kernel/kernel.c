// A stand-in kernel: checks what the loader handed over against what the
// image and the machine should give, runs the root pager and the root task,
// draws a test pattern on a frame buffer, prints a report and powers off.
//
// Expectations come from its own command line (the first module entry):
//   ram=BASE+SIZE[,BASE+SIZE...]  RAM descriptors the kernel must see
//   mods=N        number of module entries in the record
//   modaddr=A     lowest address of a moved module
//   fb=WxH        a frame buffer of that size must be described
//   preset=V      free RAM must hold the byte V
//   noserial      the options flags must carry the -noserial bit
//   reloc         the root task must have been moved from its link address
//   nozeltor      no root pager: its entry must be 0
//   bench         time the copies the loader could not avoid (the floor)
//   fault         read an unmapped address (the loader's vectors report it)
//   psci          power off through PSCI instead of ending the machine with
//                 the verdict through semihosting (status 1 when a check failed)
// Every other module carries ck=HEX, the CRC-32 of its bytes.
#include "../lib/task.h"
#include "checks.h"
#include "handover.h"
#include "machine.h"
#include "pages.h"
#include "report.h"
#include "text.h"

void kernel_main(void)
{
  puts_("\nzo-kernel: stand-in kernel (" KERNEL_FEATURE ") at EL");
  dec(current_el());
  puts_("\n");
  puts_("zo-kernel: features:");
  char const *f = kip_image.strings;
  for (f += str_len(f) + 1; *f; f += str_len(f) + 1) {
    puts_(" ");
    puts_(f);
  }
  puts_("\n");
  zo_kernel_info_t const *kip = &kip_image.info;
  mbi = (zoutil_zomod_info const *)kip->mbi_addr;
  char const *cmdline = "";
  if (!mbi) {
    check(0, "module record address in the kernel info page");
  } else {
    mods_count = mbi->mods_count;
    if (mods_count)
      cmdline = entry_cmdline(entry_at(0));
    puts_("zo-kernel: command line: ");
    puts_(cmdline);
    puts_("\n");
    if (arg(cmdline, "fault")) {
      puts_("zo-kernel: reading an unmapped address\n");
      (void)*(uint32_t volatile *)(1ull << 40);
    }
    read_descriptors();
    puts_("zo-kernel: ");
    dec(ndesc);
    puts_(" memory descriptors, ");
    dec(mods_count);
    puts_(" modules\n");
    check_ram(cmdline);
    check_options(cmdline);
    check_modules(cmdline);
    check_binaries(cmdline);
    check_preset(cmdline);
    check_video(cmdline);
    run_task("root pager", kip->zeltor_ip, ZELTOR_HELLO);
    run_task("root task", kip->roottask_ip, ROOTTASK_HELLO);
    if (arg(cmdline, "bench"))
      measure_floor();
  }
  unsigned const failed = print_check_summary();
  if (!arg(cmdline, "psci")) {
    puts_(failed ? "zo-kernel: exiting with status 1\n" : "zo-kernel: exiting with status 0\n");
    semihosting_exit(failed ? 1 : 0);
  }
  puts_("zo-kernel: powering off\n");
  psci_system_off();
  puts_("zo-kernel: power off failed\n");
}
