// zo-image: packs boot modules into a linked loader image and inspects the
// result. Each subcommand is one entry in the table below.
#include "command.h"
#include "commit_id.h"
#include "machine_options.h"
#include "standard_streams.h"
#include "suggestion.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

extern Command const build_command;
extern Command const info_command;
extern Command const verify_command;
extern Command const extract_command;
extern Command const sign_command;
extern Command const plan_command;
extern Command const machine_command;

namespace {

Command const *const commands[] = {
  &build_command,
  &info_command,
  &verify_command,
  &extract_command,
  &sign_command,
  &plan_command,
  &machine_command,
};

char const Version[] = "zo-image 1.0 (commit " ZO_COMMIT ")";

// The tool's own options, before any command.
constexpr Option_spec tool_options[] = {
  {"--help", "-h", nullptr, "show this text; after a command, that command's options"},
  {"--version", nullptr, nullptr, "show the version and the commit zo-image was built from"},
};

// Only the first line carries "usage:"; the others get six spaces so that the commands line up.
void print_usage(FILE *to)
{
  for (Command const *c : commands)
    fprintf(to, "%s zo-image %s %s\n", c == commands[0] ? "usage:" : "      ", c->name,
            c->synopsis);
}

int help()
{
  print_usage(stdout);
  printf("\nCommands:\n");
  for (Command const *c : commands)
    printf("  %-10s %s\n", c->name, c->summary);
  printf("\n%s", option_help("Options:", tool_options, option_help_column({tool_options})).c_str());
  return Exit_ok;
}

// A command's usage, what it does and every option it takes, one a line.
int command_help(Command const &c)
{
  std::string text = std::string("usage: zo-image ") + c.name + " " + c.synopsis + "\n" + c.summary
                     + "\n";
  Option_table const machine = c.machine_options ? machine_option_table : Option_table();
  size_t const column = option_help_column({machine, c.options});
  if (!machine.empty())
    text += "\n" + option_help("Machine options (as zo-run takes them):", machine, column);
  if (!c.options.empty())
    text += "\n" + option_help("Options:", c.options, column);
  fputs(text.c_str(), stdout);
  return Exit_ok;
}

} // namespace

// Returns the exit code so that a caller can report and leave in one statement.
int fail(std::string const &message)
{
  fprintf(stderr, "zo-image: %s\n", message.c_str());
  return Exit_failed;
}

int usage_error(Command const &c, std::string const &message)
{
  fprintf(stderr, "zo-image %s: %s\nusage: zo-image %s %s\n", c.name, message.c_str(), c.name,
          c.synopsis);
  return Exit_failed;
}

namespace {

int run(int argc, char **argv)
{
  if (argc < 2) {
    print_usage(stderr);
    return Exit_failed;
  }
  char const *const name = argv[1];
  if (strcmp(name, "--help") == 0 || strcmp(name, "-h") == 0)
    return help();
  if (strcmp(name, "--version") == 0) {
    printf("%s\n", Version);
    return Exit_ok;
  }
  for (Command const *c : commands) {
    if (strcmp(name, c->name) != 0)
      continue;
    if (argc == 3 && (strcmp(argv[2], "--help") == 0 || strcmp(argv[2], "-h") == 0))
      return command_help(*c);
    return c->run(*c, argc - 2, argv + 2);
  }
  // A word with a dash is a mistyped option of the tool itself.
  bool const option = name[0] == '-';
  std::vector<std::string> names;
  if (option)
    for (Option_spec const &o : tool_options)
      names.push_back(o.name);
  else
    for (Command const *c : commands)
      names.push_back(c->name);
  fprintf(stderr, "zo-image: unknown %s '%s'%s\n", option ? "option" : "command", name,
          did_you_mean(name, names).c_str());
  print_usage(stderr);
  return Exit_failed;
}

} // namespace

int main(int argc, char **argv)
{
  hold_closed_standard_streams();
  int const status = run(argc, argv);
  // What a command printed is only written once it is flushed: a run whose
  // output was lost did not work. A command that failed already said why.
  std::string error;
  if (!standard_output_written(error) && status == Exit_ok)
    return fail(error);
  return status;
}
