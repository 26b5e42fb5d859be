// Input files for zo-image. Only regular files are read (a FIFO, a device
// or a directory is refused without blocking on it), and only up to a size
// the caller bounds by what the boot-image format can hold; large files are
// mapped, never read whole into memory.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <sys/types.h>
#include <vector>

// Nothing zo-image reads can be larger: sizes and the PE image size are
// 32-bit fields.
inline constexpr uint64_t Max_input_size = 0xffffffffull;

// The whole file into out; error says why not ("cannot read 'PATH': ...").
bool read_file(std::string const &path, std::vector<uint8_t> &out, std::string &error,
               uint64_t max_size = Max_input_size);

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
  dev_t device() const { return _dev; }
  ino_t inode() const { return _ino; }

private:
  uint8_t *_map = nullptr;
  size_t _map_size = 0;
  int _fd = -1;
  dev_t _dev = 0;
  ino_t _ino = 0;
  std::vector<uint8_t> _copy;
};

// True, with the file's identity, when path names an existing file.
bool file_identity(std::string const &path, dev_t &dev, ino_t &ino);
