// Temporary files and folders that an interrupted run leaves nothing of:
// each is remembered while it exists and removed should SIGINT, SIGTERM or
// SIGHUP end the run, or a mapped input that changes under it (file_map.h);
// the signal then ends the run as it would have without us. A signal that
// was ignored when the run began stays ignored.
//
//   Signals_held held;                      // none lands in between
//   int const fd = mkostemp(name, O_CLOEXEC);
//   int const slot = remove_on_signal(name, Removal::File);
//   ... rename(name, final) ...
//   keep_on_signal(slot);
#pragma once

#include <signal.h>
#include <string>
#include <sys/types.h>

enum class Removal { File, Folder };  // unlink(); rmdir(), after the files

// Remembers path until keep_on_signal(slot): the slot, or -1 when every
// slot is taken (the path is then not removed).
int remove_on_signal(std::string const &path, Removal kind);

// Forgets the path of slot (-1: none): it is in its place or gone.
void keep_on_signal(int slot);

// A child that writes into a remembered folder (0: none): a signal ends it
// with SIGTERM and waits for it before anything is removed, so that nothing
// appears there after.
void end_on_signal(pid_t child);

// Removes every remembered path now, files first. Async-signal-safe: what
// the handlers run, and the SIGBUS handler of the input layer.
void remove_remembered();

// SIGINT, SIGTERM and SIGHUP held back from this thread for the life of
// the object: a temporary is created and remembered in one step (where
// other threads run, they hold the signals too or start later).
class Signals_held
{
public:
  Signals_held();
  ~Signals_held();
  Signals_held(Signals_held const &) = delete;
  Signals_held &operator=(Signals_held const &) = delete;

private:
  sigset_t _old;
};
