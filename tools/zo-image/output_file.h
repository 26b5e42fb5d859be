// An output written beside its final place and put there only when whole:
// a temporary file with an exclusive, unpredictable name in the output's
// folder (created, never opened through a link), renamed over the output
// on commit, removed otherwise. A killed or failed run leaves the old
// output as it was.
#pragma once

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

  bool create(std::string const &path, std::string &error);

  // Each false on the first error; commit() then reports it.
  bool write(void const *data, size_t size);
  bool write_zeros(uint64_t size);
  // size bytes from the start of the open file in_fd, copied inside the
  // kernel where it can; data is the same bytes, written where it cannot.
  bool write_file(int in_fd, void const *data, size_t size);

  uint64_t written() const { return _written; }
  int fd() const { return _fd; }
  std::string const &temp_path() const { return _temp; }

  // False with "cannot write 'PATH': ..." once a write has failed.
  bool check(std::string &error) const;

  // Closes and renames into place; false with "cannot write 'PATH': ...".
  bool commit(std::string &error);

private:
  bool failed(int err);

  std::string _path, _temp;
  int _fd = -1;
  int _error = 0;
  uint64_t _written = 0;
};
