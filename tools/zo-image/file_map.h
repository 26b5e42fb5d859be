// Input files for zo-image: read into memory, or mapped read-only where the
// bytes are only hashed and written out again.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

// The whole file into out; error says why not ("cannot read 'PATH': ...").
bool read_file(std::string const &path, std::vector<uint8_t> &out, std::string &error);

// A file's bytes without copying them: a private read-only mapping of a
// non-empty regular file, otherwise (pipes, devices, empty files, file
// systems that cannot map) the bytes read by read_file. Refuses what
// read_file refuses, with the same messages.
class File_map
{
public:
  File_map() = default;
  File_map(File_map &&o) noexcept;
  File_map &operator=(File_map &&) = delete;
  File_map(File_map const &) = delete;
  ~File_map();

  bool open(std::string const &path, std::string &error);

  uint8_t const *data() const { return map_ ? map_ : copy_.data(); }
  size_t size() const { return map_ ? map_size_ : copy_.size(); }
  // The open file behind a mapping, or -1.
  int fd() const { return fd_; }

private:
  uint8_t const *map_ = nullptr;
  size_t map_size_ = 0;
  int fd_ = -1;
  std::vector<uint8_t> copy_;
};
