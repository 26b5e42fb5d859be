// zo-image plan: the boot of an image, predicted on the host. The work is
// done by zo-image-plan next to this program (installed: in PREFIX/lib/zo), which runs the loader's own
// code and is built without the sanitizers (their shadow lies where the
// board's RAM does); this command hands it its arguments.
#include "command.h"

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

int plan(Command const &, int argc, char **argv)
{
  char self[PATH_MAX];
  ssize_t const n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0)
    return fail("cannot find where zo-image lies");
  self[n] = 0;
  std::string const dir = std::string(self).substr(0, std::string(self).rfind('/') + 1);
  // Beside zo-image in the build's bin folder; installed, in PREFIX/lib/zo.
  std::string engine = dir + "zo-image-plan";
  if (access(engine.c_str(), X_OK) != 0 && access((dir + "../lib/zo/zo-image-plan").c_str(), X_OK) == 0)
    engine = dir + "../lib/zo/zo-image-plan";

  std::vector<char *> args = {engine.data()};
  for (int i = 0; i < argc; ++i)
    args.push_back(argv[i]);
  args.push_back(nullptr);
  execv(engine.c_str(), args.data());
  return fail(engine + ": " + strerror(errno));
}

} // namespace

extern Command const plan_command{
  "plan",
  "IMAGE [--firmware edk2|u-boot] [--mem SIZE] [--cpus N] [--ramfb [WxH]] [--smmu] [--el2] "
  "[--dtb FILE] [--load-addr ADDR] [--json] [--svg FILE] [--unverified] [-- QEMU-ARGS]",
  "predict the boot: the loader's log, the memory map and the outcome", plan};
