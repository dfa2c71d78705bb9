#include "common/io_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/file_replace.h"
#include "process.h"

namespace th02 {
namespace {

TEST(IoText, ReadFailures) {
  testsupport::temp_dir dir;
  std::vector<std::uint8_t> bytes;
  io_error error;
  EXPECT_FALSE(read_file((dir.path / "none.rcp").string(), 16, bytes, error));
  EXPECT_EQ(read_error_text(error), "cannot open: No such file or directory");
  EXPECT_FALSE(read_file(dir.path.string(), 16, bytes, error));
  EXPECT_EQ(read_error_text(error), "is a directory");
  EXPECT_EQ(read_error_text({io_operation::read, EIO}), "cannot read: " + std::string(std::strerror(EIO)));
  EXPECT_EQ(read_error_text({io_operation::read, 0}), "cannot read: input/output error");
  EXPECT_EQ(read_error_text({io_operation::allocate, ENOMEM}), "not enough memory");
}

TEST(IoText, WriteFailures) {
  testsupport::temp_dir dir;
  const std::uint8_t bytes[] = {1, 2, 3};
  io_error error;
  EXPECT_FALSE(replace_file(dir.path / "missing" / "out.mid", bytes, error));
  EXPECT_EQ(write_error_text(error), "cannot create: No such file or directory");
  std::filesystem::create_directory(dir.path / "taken.mid");
  EXPECT_FALSE(replace_file(dir.path / "taken.mid", bytes, error));
  EXPECT_EQ(write_error_text(error), "is a directory");
  EXPECT_EQ(write_error_text({io_operation::rename, EXDEV}), "cannot replace: " + std::string(std::strerror(EXDEV)));
  EXPECT_EQ(write_error_text({io_operation::close, ENOSPC}), "cannot write: No space left on device");
  EXPECT_EQ(write_error_text({io_operation::name_temporary, 0}), "cannot choose a temporary file name beside it");
}

}  // namespace
}  // namespace th02
