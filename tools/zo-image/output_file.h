// Every file a command writes: written beside its final place and put there
// only when whole, through a temporary file with a short, exclusive,
// unpredictable name in the output's folder (created, never opened through
// a link), renamed over the output on commit, removed otherwise. A killed
// or failed run leaves the old output as it was. "-" is standard output.
//
// Refused before anything is written: an output that is one of the files
// the command read (keys, certificates and pass files included), and one
// that exists and is not a regular file (a device, a FIFO, a folder).
#pragma once

#include "file_map.h"

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <sys/types.h>

class Output_file
{
public:
  Output_file() = default;
  Output_file(Output_file const &) = delete;
  Output_file &operator=(Output_file const &) = delete;
  ~Output_file();

  // replaces, when given, is the one input this output may stand in for
  // (an image signed in place): path is then a file even when it is "-",
  // a link to it is followed, so that its target is what changes, the new
  // file keeps its owner and permissions (refused where the owner cannot
  // be kept), and one with other hard links is refused (they would keep
  // the old bytes).
  bool create(std::string const &path, std::string &error, File_map const *replaces = nullptr);

  // Standard output may be a terminal (--force); before create().
  void allow_terminal(bool allowed) { _to_terminal = allowed; }

  // An anonymous file in memory that is never committed (an intermediate
  // for a tool to read); path only names it in messages.
  bool create_in_memory(std::string const &path, std::string &error);

  // Each false on the first error; commit() then reports it.
  bool write(void const *data, size_t size);
  bool write_zeros(uint64_t size);
  // size bytes from the start of the open file in_fd, copied inside the
  // kernel where it can; data is the same bytes, written where it cannot.
  bool write_file(int in_fd, void const *data, size_t size);

  uint64_t written() const { return _written; }
  int fd() const { return _fd; }
  std::string const &path() const { return _path; }

  // False with "cannot write 'PATH': ..." once a write has failed.
  bool check(std::string &error) const;

  // Closes and renames into place; false with "cannot write 'PATH': ...".
  bool commit(std::string &error);

private:
  bool failed(int err);

  std::string _path, _target, _temp;
  int _fd = -1;
  int _slot = -1;  // of _temp, removed when a signal ends the run
  bool _own_fd = true;
  bool _to_terminal = false;
  int _error = 0;
  uint64_t _written = 0;
};
