// Input files for the tools: every file any command reads goes through
// here. Only regular files are read (a FIFO, a device or a directory is
// refused without blocking on it), and only up to a size the caller
// bounds; large files are mapped, never read whole into memory. A file
// that changes while it is read ends the run with "'FILE' changed while
// being read", never with SIGBUS (and the temporaries of cleanup_on_signal.h
// removed). Every file opened here is remembered, so
// that the output layer can refuse to write over any of them.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

// Nothing zo-image reads can be larger: sizes and the PE image size are
// 32-bit fields.
inline constexpr uint64_t Max_input_size = 0xffffffffull;

// The whole file into out, read in pieces; error says why not ("cannot
// read 'PATH': ...", "'PATH' changed while being read").
bool read_file(std::string const &path, std::vector<uint8_t> &out, std::string &error,
               uint64_t max_size = Max_input_size);

// Standard input to its end, for "-" as an input name: a pipe or a
// terminal as well as a file, read in pieces up to max_size.
bool read_standard_input(std::vector<uint8_t> &out, std::string &error, uint64_t max_size);

// A file's bytes without copying them: a private mapping of a regular file,
// or the bytes read where the file system cannot map. A writable map takes
// changes in memory only; the file never sees them.
class File_map
{
public:
  File_map() = default;
  File_map(File_map &&o) noexcept;
  File_map &operator=(File_map &&) = delete;
  File_map(File_map const &) = delete;
  ~File_map();

  enum Access { Read_only, Copy_on_write };
  bool open(std::string const &path, std::string &error, uint64_t max_size = Max_input_size,
            Access access = Read_only);

  uint8_t const *data() const { return _map ? _map : _copy.data(); }
  uint8_t *writable_data() { return _map ? _map : _copy.data(); }
  size_t size() const { return _map ? _map_size : _copy.size(); }
  // The open file behind a mapping, or -1.
  int fd() const { return _fd; }
  // Identity of the file, to tell whether two names are one file.
  dev_t device() const { return _stat.st_dev; }
  ino_t inode() const { return _stat.st_ino; }
  std::string const &path() const { return _path; }

  // False with "'PATH' changed while being read" when the file's size or
  // modification time is no longer what it was when opened: what was read
  // from it may be a mix of two versions.
  bool unchanged(std::string &error) const;

private:
  uint8_t *_map = nullptr;
  size_t _map_size = 0;
  int _fd = -1;
  int _slot = -1;  // in the table the SIGBUS handler searches
  struct stat _stat {};
  std::string _path;
  std::vector<uint8_t> _copy;
};

// True, with the file's identity, when path names an existing file.
bool file_identity(std::string const &path, dev_t &dev, ino_t &ino);

// The name under which the file with this identity was read, or null if
// no command read it.
char const *input_named(dev_t dev, ino_t ino);

// "'PATH' changed while being read".
std::string changed_while_read(std::string const &path);
