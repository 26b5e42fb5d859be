// The tools' input layer on files that change while they are read: a
// mapped file cut short ends the run with a message, not with SIGBUS, after
// the temporaries remembered for removal gone; a file rewritten in place
// is noticed.
#include "cleanup_on_signal.h"
#include "file_map.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct File_map_test : ::testing::Test
{
  std::string path;

  void SetUp() override
  {
    char tmpl[] = "/tmp/zo-file-map-test.XXXXXX";
    int const fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    std::string const bytes(3 * 4096, 'z');
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    path = tmpl;
  }
  void TearDown() override { unlink(path.c_str()); }
};

TEST_F(File_map_test, ACutShortMappingEndsTheRunWithAMessage)
{
  std::string const temp = path + ".part";
  EXPECT_EXIT(
    {
      File_map map;
      std::string error;
      if (!map.open(path, error))
        _exit(2);
      int const fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (fd < 0 || remove_on_signal(temp, Removal::File) < 0)
        _exit(4);
      if (truncate(path.c_str(), 100) != 0)
        _exit(3);
      // The page past the new end is gone.
      volatile uint8_t const b = map.data()[2 * 4096];
      (void)b;
      _exit(0);
    },
    ::testing::ExitedWithCode(1), "zo-image: '" + path + "' changed while being read\n");
  EXPECT_NE(access(temp.c_str(), F_OK), 0) << "the temporary file stayed";
  unlink(temp.c_str());
}

TEST_F(File_map_test, ARewriteInPlaceIsNoticed)
{
  File_map map;
  std::string error;
  ASSERT_TRUE(map.open(path, error)) << error;
  EXPECT_STREQ(input_named(map.device(), map.inode()), path.c_str());
  EXPECT_TRUE(map.unchanged(error)) << error;

  // The same size, written later: what was read may mix both versions.
  struct timespec const later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 10, 0}};
  int const fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, "y", 1, 0), 1);
  ASSERT_EQ(futimens(fd, later), 0);
  close(fd);
  EXPECT_FALSE(map.unchanged(error));
  EXPECT_EQ(error, "'" + path + "' changed while being read");
}

} // namespace
