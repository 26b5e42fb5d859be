// zo-image machine: the machine options as zo-image plan reads them,
// printed as the machine they make (JSON). zo-run reads its own machine
// options through this command, so that a plan and a boot given the same
// words are one machine.
#include "command.h"
#include "json_writer.h"
#include "machine_options.h"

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

// The machine options' table itself, for zo-run, whose command line takes
// them by these names and explains them with these words.
std::string option_table_json()
{
  Json_writer j;
  j.begin_array();
  for (Option_spec const &s : machine_option_table) {
    j.begin_object().member("name", s.name);
    if (s.argument)
      j.member("argument", s.argument);
    else
      j.key("argument").null();
    j.member("help", s.help).end_object();
  }
  j.end_array();
  return j.text();
}

int machine(Command const &self, int argc, char **argv)
{
  // What is written goes to standard output, which zo-image's main checks
  // for every command that ends well.
  if (argc == 1 && strcmp(argv[0], "--options") == 0) {
    fputs(option_table_json().c_str(), stdout);
    return Exit_ok;
  }
  // Every word is a machine option or its value: "--" ends nothing here.
  for (int i = 0; i < argc; ++i)
    if (strcmp(argv[i], "--") == 0)
      return usage_error(self, "not a machine option: '--'");
  Command_line cl;
  Machine_options m;
  std::string error;
  if (!parse_command_line(argc, argv, {machine_option_table}, cl, error, After_dashes::Operands,
                          machine_option_table)
      || !read_machine_options(cl, m, error))
    return usage_error(self, error);
  if (!cl.operands.empty())
    return usage_error(self, "not a machine option: '" + cl.operands.front() + "'");
  fputs(machine_json(m).c_str(), stdout);
  return Exit_ok;
}

constexpr Option_spec machine_command_options[] = {
  {"--options", nullptr, nullptr,
   "print the machine options themselves instead (name, value, help), as JSON"},
};

} // namespace

extern Command const machine_command{
  "machine",
  "[--firmware edk2|u-boot] [--mem SIZE] [--cpus N] [--ramfb [WxH]] [--smmu] [--el2] | --options",
  "read the machine options as plan and zo-run take them; print the machine as JSON",
  machine_command_options, true, machine};
