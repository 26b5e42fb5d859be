#include "cleanup_on_signal.h"

#include <atomic>
#include <limits.h>
#include <pthread.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int Ending_signals[] = {SIGINT, SIGTERM, SIGHUP};

// A path is copied in whole before its slot is marked taken and marked
// free before it is reused: the handler reads only taken slots.
struct Slot
{
  char path[PATH_MAX];
  Removal kind;
  volatile sig_atomic_t taken;
};
constexpr int Max_slots = 8;
Slot slots[Max_slots];
volatile pid_t writing_child = 0;

void on_ending_signal(int sig)
{
  if (writing_child > 0) {
    kill(writing_child, SIGTERM);
    waitpid(writing_child, nullptr, 0);
  }
  remove_remembered();
  // The run ends as the signal would have ended it: the default action,
  // delivered once this handler returns.
  signal(sig, SIG_DFL);
  raise(sig);
}

void install_handlers()
{
  static bool installed = false;
  if (installed)
    return;
  installed = true;
  for (int sig : Ending_signals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
      continue;
    struct sigaction sa {};
    sa.sa_handler = on_ending_signal;
    sigemptyset(&sa.sa_mask);
    for (int other : Ending_signals)
      sigaddset(&sa.sa_mask, other);
    sigaction(sig, &sa, nullptr);
  }
}

} // namespace

int remove_on_signal(std::string const &path, Removal kind)
{
  if (path.size() >= PATH_MAX)
    return -1;
  install_handlers();
  for (int i = 0; i < Max_slots; ++i)
    if (!slots[i].taken) {
      memcpy(slots[i].path, path.c_str(), path.size() + 1);
      slots[i].kind = kind;
      std::atomic_signal_fence(std::memory_order_seq_cst);
      slots[i].taken = 1;
      return i;
    }
  return -1;
}

void keep_on_signal(int slot)
{
  if (slot >= 0 && slot < Max_slots)
    slots[slot].taken = 0;
}

void end_on_signal(pid_t child)
{
  install_handlers();
  writing_child = child;
}

void remove_remembered()
{
  for (Removal kind : {Removal::File, Removal::Folder})
    for (Slot &s : slots)
      if (s.taken && s.kind == kind) {
        if (kind == Removal::File)
          unlink(s.path);
        else
          rmdir(s.path);
        s.taken = 0;
      }
}

Signals_held::Signals_held()
{
  sigset_t held;
  sigemptyset(&held);
  for (int sig : Ending_signals)
    sigaddset(&held, sig);
  pthread_sigmask(SIG_BLOCK, &held, &_old);
}

Signals_held::~Signals_held() { pthread_sigmask(SIG_SETMASK, &_old, nullptr); }
