/*
 * Checks positions past the 32-bit range on a temporary file, then the failures: a position no
 * offset can hold, and a pipe, which has no position.
 */
#include "common/file_position.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace th02 {
namespace {

TEST(FilePosition, SeeksAndTellsBeyondFourGiB) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  // 5 GiB + 3 is 5,368,709,123; cut to 32 bits it would become 1 GiB + 3, so a narrowed offset
  // shows.
  const std::uint64_t far = (std::uint64_t{5} << 30) + 3;
  io_error error;
  ASSERT_TRUE(seek_to(file, far, error));
  // Seeking alone does not lengthen the file. The byte written here does, and leaves the position
  // at far + 1.
  if (std::fputc('x', file) == EOF || std::fflush(file) != 0) {
    std::fclose(file);
    GTEST_SKIP() << "the file system holds no file of 5 GiB";
  }
  std::uint64_t position = 0;
  ASSERT_TRUE(tell_position(file, position, error));
  EXPECT_EQ(position, far + 1);
  ASSERT_TRUE(seek_to(file, 1, error));
  ASSERT_TRUE(tell_position(file, position, error));
  EXPECT_EQ(position, 1u);
  ASSERT_TRUE(seek_to_end(file, error));
  ASSERT_TRUE(tell_position(file, position, error));
  EXPECT_EQ(position, far + 1);
  std::fclose(file);
}

TEST(FilePosition, Failures) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  io_error error;
  EXPECT_FALSE(seek_to(file, std::numeric_limits<std::uint64_t>::max(), error));
  EXPECT_EQ(error.operation, io_operation::seek);
  EXPECT_EQ(error.error_number, EINVAL);
  std::fclose(file);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[1]);
  std::FILE* pipe_end = fdopen(fds[0], "rb");
  EXPECT_FALSE(seek_to_end(pipe_end, error));
  EXPECT_EQ(error.operation, io_operation::seek);
  EXPECT_EQ(error.error_number, ESPIPE);
  std::uint64_t position = 0;
  // Cleared because the failed seek left the same ESPIPE behind.
  error = {};
  EXPECT_FALSE(tell_position(pipe_end, position, error));
  EXPECT_EQ(error.operation, io_operation::tell);
  EXPECT_EQ(error.error_number, ESPIPE);
  std::fclose(pipe_end);
}

}  // namespace
}  // namespace th02
