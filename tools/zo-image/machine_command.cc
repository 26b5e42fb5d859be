// zo-image machine: the machine options as zo-image plan reads them,
// printed as the machine they make (JSON). zo-run reads its own machine
// options through this command, so that a plan and a boot given the same
// words are one machine.
#include "command.h"
#include "json_writer.h"
#include "machine_options.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace {

// Every value zo-run hands QEMU, in the form it hands it.
std::string machine_json(Machine_options const &m)
{
  Json_writer j;
  j.begin_object()
    .member("firmware", m.firmware->name)
    .member("ram", m.ram_size)
    .member("mem", std::to_string(m.ram_size >> 20) + "M")
    .member("cpus", m.cpus)
    .member("ramfb", m.ramfb)
    .member("ramfb_size", m.ramfb_size)
    .member("smmu", m.smmu)
    .member("el2", m.el2)
    .end_object();
  return j.text();
}

int machine(Command const &self, int argc, char **argv)
{
  Machine_options m;
  std::string error;
  for (int i = 0; i < argc;) {
    if (take_machine_option(argc, argv, i, m, error))
      continue;
    return usage_error(self, error.empty() ? "not a machine option: '" + std::string(argv[i]) + "'"
                                           : error);
  }
  std::string const json = machine_json(m);
  if (fwrite(json.data(), 1, json.size(), stdout) != json.size() || fflush(stdout) != 0)
    return fail(std::string("cannot write the machine: ") + strerror(errno));
  return Exit_ok;
}

} // namespace

extern Command const machine_command{
  "machine", "[--firmware edk2|u-boot] [--mem SIZE] [--cpus N] [--ramfb [WxH]] [--smmu] [--el2]",
  "read the machine options as plan and zo-run take them; print the machine as JSON", {}, true,
  machine};
