// zo-image plan: the boot of an image, predicted on the host by running
// the loader's own code over guest RAM at the board's addresses. The image
// is read and checked as verify checks it; the tree is QEMU's for the same
// machine options, which zo-run reads through the same reader.
#include "boot_plan.h"
#include "cleanup_on_signal.h"
#include "command.h"
#include "file_map.h"
#include "image_reader.h"
#include "machine_options.h"
#include "plan_report.h"
#include "plan_svg.h"
#include "qemu/ramfb.h"
#include "tool_parts.h"
#include "ARCH-host/machine/guest_ram.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

extern char **environ;

namespace {

// The plan's failures name the plan, as its usage errors do.
int plan_failed(std::string const &message)
{
  fprintf(stderr, "zo-image plan: %s\n", message.c_str());
  return Exit_failed;
}

// A damaged image is refused as zo-image verify refuses it, with the
// damage verify names.
bool verified(std::string const &path, Byte_view file, std::string &error)
{
  Boot_image_view img;
  std::string why;
  if (sound_boot_image(file, img, why))
    return true;
  error = "'" + path + "': " + why + " (zo-image verify refuses it; --unverified plans it as it is)";
  return false;
}

// What QEMU's own arguments after "--" change for the loader: a ramfb
// display and its resolution file, the exception level; what the plan's
// own options must say instead is refused by name.
bool read_qemu_args(std::vector<std::string> const &args, Machine_options &m, std::string &error)
{
  auto value_of = [](std::string const &opts, std::string const &key) {
    size_t at = 0;
    while (at <= opts.size()) {
      size_t const end = std::min(opts.find(',', at), opts.size());
      std::string const item = opts.substr(at, end - at);
      if (item.compare(0, key.size() + 1, key + "=") == 0)
        return item.substr(key.size() + 1);
      at = end + 1;
    }
    return std::string();
  };
  for (size_t i = 0; i < args.size(); ++i) {
    std::string const &a = args[i];
    std::string const v = i + 1 < args.size() ? args[i + 1] : std::string();
    std::string const opt = a.compare(0, 2, "--") == 0 ? a.substr(1) : a;
    if (opt == "-m" || opt == "-smp" || opt == "-cpu") {
      error = "QEMU's " + opt + " after \"--\": the plan takes "
              + (opt == "-m" ? "--mem" : opt == "-smp" ? "--cpus" : "no other CPU model")
              + " instead";
      return false;
    }
    if (opt == "-device") {
      std::string const driver = v.substr(0, v.find(','));
      if (driver == "ramfb" || value_of(v, "driver") == "ramfb")
        m.ramfb = true;
    } else if (opt == "-fw_cfg") {
      // "name=" may be left out before the first item.
      std::string const first = v.substr(0, v.find(','));
      std::string const name = first.find('=') == std::string::npos ? first : value_of(v, "name");
      if (name == Ramfb::Resolution_file && !value_of(v, "string").empty()) {
        m.ramfb_size = value_of(v, "string");
      } else if (name == Ramfb::Resolution_file || name == Ramfb::Config_file) {
        error = "QEMU's -fw_cfg " + name + " after \"--\": the plan takes --ramfb [WxH] instead";
        return false;
      }
    } else if (opt == "-M" || opt == "-machine") {
      std::string const virt = value_of(v, "virtualization");
      if (virt == "on" || virt == "true" || virt == "yes")
        m.el2 = true;
    }
  }
  return true;
}

// Runs args (a program found on PATH, then its arguments) to its end, its
// standard output and error gone; true when it exited with 0. A signal
// that ends the plan meanwhile ends it first (cleanup_on_signal.h).
bool run_to_end(std::vector<std::string> args)
{
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The child starts with no signal held.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  bool started;
  {
    Signals_held held;
    started = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ) == 0;
    if (started)
      end_on_signal(pid);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  int status = 0;
  bool const ended = started && waitpid(pid, &status, 0) == pid;
  end_on_signal(0);
  return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The tree QEMU builds for these options, written by zo-run, which knows
// how it starts QEMU, into a temporary folder that an interrupted plan
// removes.
bool dump_tree(std::string const &image, std::vector<std::string> const &run_args,
               std::vector<uint8_t> &out, std::string &error)
{
  char const *tmp = getenv("TMPDIR");
  std::string const templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/zo-plan-XXXXXX";
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back(0);
  int folder_slot, tree_slot;
  {
    Signals_held held;
    if (!mkdtemp(name.data())) {
      error = std::string("cannot make a temporary folder: ") + strerror(errno);
      return false;
    }
    folder_slot = remove_on_signal(name.data(), Removal::Folder);
    tree_slot = remove_on_signal(std::string(name.data()) + "/virt.dtb", Removal::File);
  }
  std::string const folder = name.data();
  std::string const tree = folder + "/virt.dtb";
  std::string const zo_run = parts_folder() + "/zo-run";
  // zo-run needs the standard library alone: -S leaves out site-packages
  // and the start-up hooks (.pth files) that come with them.
  std::vector<std::string> args = {"python3", "-S", zo_run, image, "--dump-dtb", tree};
  args.insert(args.end(), run_args.begin(), run_args.end());
  bool ok = run_to_end(args);
  if (!ok)
    error = "zo-run could not have QEMU write the device tree (" + zo_run + ")";
  else
    ok = read_file(tree, out, error, Max_input_size);
  {
    Signals_held held;
    unlink(tree.c_str());
    rmdir(folder.c_str());
    keep_on_signal(tree_slot);
    keep_on_signal(folder_slot);
  }
  return ok;
}

// zo-run's options for the same machine, in the form zo-image machine
// prints it.
std::vector<std::string> run_args_of(Machine_options const &m, std::vector<std::string> const &qemu)
{
  std::vector<std::string> a = {"--firmware", m.firmware->name,
                                "--mem",      std::to_string(m.ram_size >> 20),
                                "--cpus",     std::to_string(m.cpus)};
  if (m.ramfb)
    a.push_back(m.ramfb_size.empty() ? "--ramfb" : "--ramfb=" + m.ramfb_size);
  if (m.smmu)
    a.push_back("--smmu");
  if (m.el2)
    a.push_back("--el2");
  if (!qemu.empty()) {
    a.push_back("--");
    a.insert(a.end(), qemu.begin(), qemu.end());
  }
  return a;
}

int plan(Command const &self, int argc, char **argv)
{
  std::string image_path, dtb_path, svg_path;
  Plan_input in;
  bool load_given = false;
  Command_line cl;
  std::string error;
  if (!parse_command_line(argc, argv, {machine_option_table, self.options}, cl, error,
                          After_dashes::Handed_on, machine_option_table)
      || !read_machine_options(cl, in.machine, error))
    return usage_error(self, error);
  // QEMU's words, for when it writes the tree.
  std::vector<std::string> const &qemu_args = cl.handed_on;
  if (cl.has("--dtb")) {
    dtb_path = cl.value("--dtb");
    if (dtb_path.empty())
      return usage_error(self, "--dtb wants a file");
  }
  if (cl.has("--load-addr")) {
    if (!read_address(cl.value("--load-addr"), in.load_addr))
      return usage_error(self, "--load-addr wants an address: 0x and hexadecimal digits, "
                               "or a decimal number without a leading zero");
    load_given = true;
  }
  if (cl.has("--svg")) {
    svg_path = cl.value("--svg");
    if (svg_path.empty() || svg_path == "-")
      return usage_error(self, "--svg wants a file (standard output carries the report)");
  }
  bool const json = cl.has("--json"), unverified = cl.has("--unverified");
  if (cl.operands.size() > 1)
    return usage_error(self, "one image only");
  if (!cl.operands.empty())
    image_path = cl.operands.front();
  if (image_path.empty())
    return usage_error(self, "no image");

  // Both lie in the guest's RAM: nothing larger can boot, and nothing is
  // read before its size is known to fit.
  uint64_t const max_size = std::min(in.machine.ram_size, Max_input_size);
  File_map image;
  if (!image.open(image_path, error, max_size))
    return plan_failed(error);
  Byte_view const bytes(image.data(), image.size());
  if (!unverified && !verified(image_path, bytes, error))
    return plan_failed(error);
  in.image.assign(image.data(), image.data() + image.size());
  if (!image.unchanged(error))
    return plan_failed(error);
  // What zo-run passes to QEMU besides: the tree below is QEMU's for it.
  Machine_options const asked = in.machine;
  if (!read_qemu_args(qemu_args, in.machine, error))
    return usage_error(self, error);

  Firmware_load const fw = default_load_addr(*in.machine.firmware, in.machine.ram_size,
                                             in.image.size(), memory_image_size(in.image),
                                             in.machine.ramfb);
  if (fw.kind == Firmware_load::Kind::Unmeasured && !load_given)
    return plan_failed(fw.why + ": where the firmware loads the image is not known; give --load-addr");
  if (!load_given)
    in.load_addr = fw.addr;
  // A tree given as a file has RAM of its own: the default place, measured
  // for --mem, must lie in it.
  in.image_in_tree_ram = !load_given && !dtb_path.empty();

  Plan_result result;
  if (fw.kind == Firmware_load::Kind::Refuses) {
    result.outcome = Plan_result::Outcome::Firmware_failure;
    result.failure = fw.why;
    result.ram_base = Guest_ram::Board_base;
    result.ram_size = in.machine.ram_size;
  } else {
    if (dtb_path.empty() ? !dump_tree(image_path, run_args_of(asked, qemu_args), in.dtb, error)
                         : !read_file(dtb_path, in.dtb, error, max_size))
      return plan_failed(error);
    if (!run_plan(in, result, error))
      return plan_failed(error);
  }

  Plan_assumptions const assumed{in.load_addr, load_given, dtb_path.empty() ? "QEMU" : dtb_path,
                                 in.machine};
  if (!svg_path.empty() && result.outcome != Plan_result::Outcome::Firmware_failure
      && !write_plan_svg(svg_path, result, {image_path, dtb_path}, error))
    return plan_failed(error);
  if (json)
    print_json(stdout, result, assumed);
  else
    print_text(stdout, result, assumed);
  // The status is zo-run's, not zo-image's: a report that was not written
  // must say so here (main looks at standard output again when it closes).
  if (fflush(stdout) != 0 || ferror(stdout))
    return plan_failed("cannot write standard output: " + std::string(strerror(errno ? errno : EIO)));
  return zo_run_status(result);
}

constexpr Option_spec plan_options[] = {
  {"--dtb", nullptr, "FILE", "the device tree to boot with, instead of the one QEMU makes for "
                             "the machine"},
  {"--load-addr", nullptr, "ADDR", "where the firmware loads the image (0x and hex digits, or "
                                   "decimal), instead of the measured default"},
  {"--json", nullptr, nullptr, "the prediction as JSON, addresses and sizes as numbers"},
  {"--svg", nullptr, "FILE", "also draw the memory map as an SVG picture into FILE"},
  {"--unverified", nullptr, nullptr, "plan an image that verify refuses, as the loader would "
                                     "meet its damage"},
};

} // namespace

extern Command const plan_command{
  "plan",
  "IMAGE [--firmware edk2|u-boot] [--mem SIZE] [--cpus N] [--ramfb [WxH]] [--smmu] [--el2] "
  "[--dtb FILE] [--load-addr ADDR] [--json] [--svg FILE] [--unverified] [-- QEMU-ARGS]",
  "predict the boot: the loader's log, the memory map and descriptors, the outcome", plan_options,
  true, plan};
