// The engine behind "zo-image plan": runs the loader's own code on an image
// on the host and prints the boot log, the memory map and the outcome.
// Built without sanitizers, whose shadow lies where the board's RAM does;
// zo-image hands its "plan" arguments to this program.
#include "boot_plan.h"
#include "file_map.h"
#include "plan_report.h"
#include "plan_svg.h"
#include "standard_streams.h"
#include "suggestion.h"
#include "ARCH-host/guest_ram.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

extern char **environ;

namespace {

char const Usage[] =
  "usage: zo-image plan IMAGE [--firmware edk2|u-boot] [--mem SIZE] [--cpus N] [--ramfb [WxH]]\n"
  "                           [--smmu] [--el2] [--dtb FILE] [--load-addr ADDR] [--json]\n"
  "                           [--svg FILE] [--unverified] [-- QEMU-ARGS]\n";

enum : int { Exit_kernel = 0, Exit_usage = 1 };

int usage_error(std::string const &msg)
{
  fprintf(stderr, "zo-image plan: %s\n%s", msg.c_str(), Usage);
  return Exit_usage;
}

int fail(std::string const &msg)
{
  fprintf(stderr, "zo-image plan: %s\n", msg.c_str());
  return Exit_usage;
}

// A size as QEMU's -m takes it: MiB unless a unit (K, M, G, T) follows.
bool parse_mem(std::string const &text, uint64_t &bytes)
{
  char *end = nullptr;
  errno = 0;
  unsigned long long const v = strtoull(text.c_str(), &end, 10);
  if (errno || end == text.c_str())
    return false;
  unsigned shift = 20;
  std::string const unit = end;
  if (unit == "K" || unit == "k")
    shift = 10;
  else if (unit == "M" || unit == "m" || unit.empty())
    shift = 20;
  else if (unit == "G" || unit == "g")
    shift = 30;
  else if (unit == "T" || unit == "t")
    shift = 40;
  else
    return false;
  if (v == 0 || v > (~0ull >> shift))
    return false;
  bytes = v << shift;
  return true;
}

bool parse_number(std::string const &text, uint64_t &v)
{
  char *end = nullptr;
  errno = 0;
  v = strtoull(text.c_str(), &end, 0);
  return !errno && end != text.c_str() && *end == 0 && text[0] != '-';
}

bool is_size(std::string const &s)
{
  size_t const x = s.find('x');
  return x != std::string::npos && x > 0 && x + 1 < s.size()
         && s.find_first_not_of("0123456789", 0) == x
         && s.find_first_not_of("0123456789", x + 1) == std::string::npos;
}

std::string own_dir()
{
  char buf[PATH_MAX];
  ssize_t const n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0)
    return ".";
  buf[n] = 0;
  std::string p = buf;
  size_t const slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

// Runs args (a program found on PATH, then its arguments) to its end, its
// standard output gone and, with errors, its standard error kept there;
// its exit status, or -1 when it could not run or did not exit.
int run_program(std::vector<std::string> args, std::string *errors = nullptr)
{
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipe_fds[2] = {-1, -1};
  if (errors && pipe(pipe_fds) != 0)
    return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (errors) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  }
  pid_t pid;
  bool const started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (errors) {
    close(pipe_fds[1]);
    char buf[512];
    for (ssize_t n; started && (n = read(pipe_fds[0], buf, sizeof buf)) > 0;)
      if (errors->size() < 4096)
        errors->append(buf, static_cast<size_t>(n));
    close(pipe_fds[0]);
  }
  int status = 0;
  if (!started || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

// A damaged image is refused as zo-image verify refuses it, with the damage
// verify names.
bool verified(std::string const &image, std::string &error)
{
  std::string const zo_image = own_dir() + "/zo-image";
  std::string why;
  int const status = run_program({zo_image, "verify", image}, &why);
  if (status == 0)
    return true;
  if (status != 1) {
    error = "cannot run " + zo_image + " verify";
    return false;
  }
  std::string const prefix = "zo-image: ";
  if (why.compare(0, prefix.size(), prefix) == 0)
    why.erase(0, prefix.size());
  while (!why.empty() && why.back() == '\n')
    why.pop_back();
  if (why.empty() || why.find('\n') != std::string::npos)
    why = "'" + image + "': damaged boot image";
  error = why + " (zo-image verify refuses it; --unverified plans it as it is)";
  return false;
}

// What QEMU's own arguments after "--" change for the loader: a ramfb
// display and its resolution file, the exception level; what the plan's
// own options must say instead is refused by name.
bool read_qemu_args(std::vector<std::string> const &args, Plan_machine &m, std::string &error)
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
      if (name == "opt/org.vurk/fb_res" && !value_of(v, "string").empty()) {
        m.ramfb_size = value_of(v, "string");
      } else if (name == "opt/org.vurk/fb_res" || name == "etc/ramfb") {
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

// The tree QEMU builds for these options, written by zo-run, which knows
// how it starts QEMU.
bool dump_tree(std::string const &image, std::vector<std::string> const &run_args,
               std::vector<uint8_t> &out, std::string &error)
{
  char const *tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/zo-plan-XXXXXX";
  std::vector<char> templ(dir.begin(), dir.end());
  templ.push_back(0);
  if (!mkdtemp(templ.data())) {
    error = std::string("cannot make a temporary folder: ") + strerror(errno);
    return false;
  }
  std::string const folder = templ.data();
  std::string const tree = folder + "/virt.dtb";
  std::string const zo_run = own_dir() + "/zo-run";

  // zo-run needs the standard library alone: -S leaves out site-packages
  // and the start-up hooks (.pth files) that come with them.
  std::vector<std::string> args = {"python3", "-S", zo_run, image, "--dump-dtb", tree};
  args.insert(args.end(), run_args.begin(), run_args.end());
  bool ok = run_program(args) == 0;
  if (!ok)
    error = "zo-run could not have QEMU write the device tree (" + zo_run + ")";
  else
    ok = read_file(tree, out, error, Max_input_size);
  unlink(tree.c_str());
  rmdir(folder.c_str());
  return ok;
}

} // namespace

int main(int argc, char **argv)
{
  hold_closed_standard_streams();
  std::string image_path, dtb_path, svg_path;
  Plan_input in;
  unsigned cpus = 1;
  bool smmu = false, json = false, load_given = false, unverified = false;
  std::string mem_text = "1024";
  std::string firmware = "edk2";
  std::vector<std::string> run_args;  // the same machine for zo-run

  std::vector<std::string> qemu_args;  // for QEMU when it writes the tree
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      qemu_args.assign(argv + i + 1, argv + argc);
      break;
    }
    // "--name=value" as well as "--name value".
    size_t const eq = a.rfind("--", 0) == 0 ? a.find('=') : std::string::npos;
    bool const inline_value = eq != std::string::npos;
    std::string const given = inline_value ? a.substr(eq + 1) : "";
    if (inline_value)
      a.resize(eq);
    auto value = [&](std::string &v) {
      if (inline_value) {
        v = given;
        return true;
      }
      if (i + 1 >= argc)
        return false;
      v = argv[++i];
      return true;
    };
    bool const is_flag = a == "--help" || a == "-h" || a == "--smmu" || a == "--el2"
                         || a == "--json" || a == "--unverified";
    if (inline_value && is_flag)
      return usage_error("option '" + a + "' takes no value");
    std::string v;
    if (a == "--help" || a == "-h") {
      fputs(Usage, stdout);
      return 0;
    } else if (a == "--firmware") {
      if (!value(firmware) || (firmware != "edk2" && firmware != "u-boot"))
        return usage_error("--firmware wants edk2 or u-boot");
    } else if (a == "--mem") {
      if (!value(v) || !parse_mem(v, in.machine.ram_size))
        return usage_error("--mem wants a size as QEMU's -m takes it");
      mem_text = v;
    } else if (a == "--cpus") {
      uint64_t n;
      if (!value(v) || !parse_number(v, n) || n == 0 || n > 512)
        return usage_error("--cpus wants a number from 1 to 512");
      cpus = static_cast<unsigned>(n);
    } else if (a == "--ramfb") {
      in.machine.ramfb = true;
      if (inline_value && !is_size(given))
        return usage_error("--ramfb wants a size WxH");
      if (inline_value)
        in.machine.ramfb_size = given;
      else if (i + 1 < argc && is_size(argv[i + 1]))
        in.machine.ramfb_size = argv[++i];
    } else if (a == "--smmu") {
      smmu = true;
    } else if (a == "--el2") {
      in.machine.el2 = true;
    } else if (a == "--dtb") {
      if (!value(dtb_path))
        return usage_error("--dtb wants a file");
    } else if (a == "--load-addr") {
      if (!value(v) || !parse_number(v, in.load_addr))
        return usage_error("--load-addr wants an address");
      load_given = true;
    } else if (a == "--json") {
      json = true;
    } else if (a == "--svg") {
      if (!value(svg_path) || svg_path.empty() || svg_path == "-")
        return usage_error("--svg wants a file (standard output carries the report)");
    } else if (a == "--unverified") {
      unverified = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage_error("unknown option '" + a + "'"
                         + did_you_mean(a, {"--firmware", "--mem", "--cpus", "--ramfb", "--smmu",
                                            "--el2", "--dtb", "--load-addr", "--json",
                                            "--svg", "--unverified", "--help"}));
    } else if (image_path.empty()) {
      image_path = a;
    } else {
      return usage_error("one image only");
    }
  }
  if (image_path.empty())
    return usage_error("no image");

  // Both lie in the guest's RAM: nothing larger can boot, and nothing is
  // read before its size is known to fit.
  uint64_t const max_size = std::min(in.machine.ram_size, Max_input_size);
  std::string error;
  if (!read_file(image_path, in.image, error, max_size))
    return fail(error);
  if (!unverified && !verified(image_path, error))
    return fail(error);
  // What zo-run passes to QEMU besides: the tree below is QEMU's for it.
  Plan_machine const asked = in.machine;
  if (!read_qemu_args(qemu_args, in.machine, error))
    return usage_error(error);

  run_args = {"--firmware", firmware, "--mem", mem_text, "--cpus", std::to_string(cpus)};
  if (asked.ramfb) {
    run_args.push_back("--ramfb");
    if (!asked.ramfb_size.empty())
      run_args.push_back(asked.ramfb_size);
  }
  if (smmu)
    run_args.push_back("--smmu");
  if (asked.el2)
    run_args.push_back("--el2");
  if (!qemu_args.empty()) {
    run_args.push_back("--");
    run_args.insert(run_args.end(), qemu_args.begin(), qemu_args.end());
  }
  Firmware_load const fw = default_load_addr(firmware == "u-boot" ? Plan_firmware::U_boot
                                                                   : Plan_firmware::Edk2,
                                              in.machine.ram_size, in.image.size(),
                                              memory_image_size(in.image), in.machine.ramfb);
  if (fw.kind == Firmware_load::Kind::Unmeasured && !load_given)
    return fail(fw.why + ": where the firmware loads the image is not known; give --load-addr");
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
    if (dtb_path.empty() ? !dump_tree(image_path, run_args, in.dtb, error)
                         : !read_file(dtb_path, in.dtb, error, max_size))
      return fail(error);
    if (!run_plan(in, result, error))
      return fail(error);
  }

  Plan_assumptions const assumed{in.load_addr,      load_given,
                                 firmware,          dtb_path.empty() ? "QEMU" : dtb_path,
                                 cpus,              smmu,
                                 in.machine.ram_size, in.machine.el2,
                                 in.machine.ramfb,  in.machine.ramfb_size};
  if (!svg_path.empty() && result.outcome != Plan_result::Outcome::Firmware_failure
      && !write_plan_svg(svg_path, result, {image_path, dtb_path}, error))
    return fail(error);
  if (json)
    print_json(stdout, result, assumed);
  else
    print_text(stdout, result, assumed);
  if (!standard_output_written(error))
    return fail(error);
  return zo_run_status(result);
}
