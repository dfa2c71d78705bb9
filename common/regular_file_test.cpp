/*
 * Checks that a read bounded in size takes regular files, directly or through a link, and turns
 * down folders and FIFOs without waiting. A table covers what is read or passed over; a second
 * test separates a name that leads to no regular file from a regular file that may not be opened.
 */
#include "common/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "process.h"

namespace th02 {
namespace {

using testsupport::temp_dir;

TEST(ReadRegularFile, ReadsRegularFilesAndPassesOverEverythingElse) {
  temp_dir dir;
  testsupport::write_file(dir.path / "file", std::string_view("0123456789"));
  // A relative target is resolved from the link's own directory, so the working directory does not
  // matter.
  std::filesystem::create_symlink("file", dir.path / "link");
  std::filesystem::create_directory(dir.path / "folder");
  ASSERT_EQ(mkfifo((dir.path / "fifo").c_str(), 0600), 0);  // no writer: an open that waits would hang
  std::filesystem::create_symlink("fifo", dir.path / "link-to-fifo");

  struct case_t {
    const char* name;
    std::size_t bound;
    regular_read expected;
    std::string bytes;
  };
  const case_t cases[] = {
      {"file", 100, regular_read::read, "0123456789"},
      {"file", 4, regular_read::read, "0123"},
      {"link", 100, regular_read::read, "0123456789"},
      {"folder", 100, regular_read::not_regular, ""},
      {"fifo", 100, regular_read::not_regular, ""},
      {"link-to-fifo", 100, regular_read::not_regular, ""},
  };
  for (const case_t& c : cases) {
    // The buffer starts with stale bytes, so the rows expecting "" also prove that it is emptied
    // when nothing is read.
    std::vector<std::uint8_t> bytes{1, 2, 3};
    io_error error;
    EXPECT_EQ(read_regular_file((dir.path / c.name).string(), c.bound, bytes, error), c.expected) << c.name;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes) << c.name;
  }
}

TEST(ReadRegularFile, SaysWhyARegularFileCannotBeOpened) {
  temp_dir dir;
  std::vector<std::uint8_t> bytes;
  io_error error;
  // No file, or a path through a file: no regular file of that name.
  testsupport::write_file(dir.path / "file", std::string_view("x"));
  EXPECT_EQ(read_regular_file((dir.path / "none").string(), 100, bytes, error), regular_read::not_regular);
  EXPECT_EQ(read_regular_file((dir.path / "file" / "x").string(), 100, bytes, error), regular_read::not_regular);
  // The skip comes after the checks that hold for root too, so only the permission case is lost.
  if (geteuid() == 0) GTEST_SKIP() << "root opens a file of any mode";
  // Without permissions the open fails, but stat needs only search permission on the directory and
  // still finds a regular file, which makes the result `failed` instead of `not_regular`.
  std::filesystem::permissions(dir.path / "file", std::filesystem::perms::none);
  EXPECT_EQ(read_regular_file((dir.path / "file").string(), 100, bytes, error), regular_read::failed);
  EXPECT_EQ(error.operation, io_operation::open);
  EXPECT_EQ(error.error_number, EACCES);
}

}  // namespace
}  // namespace th02
