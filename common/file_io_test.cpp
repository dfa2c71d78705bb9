#include "common/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fifo.h"
#include "process.h"

namespace th02 {
namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;
using testsupport::temp_dir;

bytes pattern(std::size_t size) {
  bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  return b;
}

std::string text_of(const bytes& b) { return std::string(b.begin(), b.end()); }

TEST(ReadFile, WholeOrItsFirstBytes) {
  temp_dir dir;
  const std::string name = (dir.path / "some").string();
  const bytes large = pattern(3 * 64 * 1024 + 5);
  testsupport::write_file(name, large);
  bytes read{9, 9, 9};  // what it held before is dropped
  io_error error;
  ASSERT_TRUE(read_file(name, SIZE_MAX, read, error));
  EXPECT_TRUE(read == large);
  ASSERT_TRUE(read_file(name, large.size(), read, error));
  EXPECT_TRUE(read == large);
  ASSERT_TRUE(read_file(name, 300'000, read, error));
  EXPECT_EQ(read.size(), large.size()) << "no more than the file holds";
  ASSERT_TRUE(read_file(name, 1000, read, error));
  EXPECT_TRUE(read == bytes(large.begin(), large.begin() + 1000));

  testsupport::write_file(name, std::string());
  ASSERT_TRUE(read_file(name, SIZE_MAX, read, error));
  EXPECT_TRUE(read.empty());
}

TEST(ReadFile, FailsToOpenMissingFilesAndDirectories) {
  temp_dir dir;
  bytes read;
  io_error error;
  EXPECT_FALSE(read_file((dir.path / "none").string(), SIZE_MAX, read, error));
  EXPECT_EQ(error.operation, io_operation::open);
  EXPECT_EQ(error.error_number, ENOENT);

  error = {};
  EXPECT_FALSE(read_file(dir.path.string(), SIZE_MAX, read, error));
  EXPECT_EQ(error.operation, io_operation::open);
  EXPECT_EQ(error.error_number, EISDIR);

  // Also one that cannot be opened, which a stream opened first would not tell.
  fs::create_directory(dir.path / "closed");
  fs::permissions(dir.path / "closed", fs::perms::none);
  EXPECT_FALSE(read_file((dir.path / "closed").string(), SIZE_MAX, read, error));
  EXPECT_EQ(error.error_number, EISDIR);
  fs::permissions(dir.path / "closed", fs::perms::owner_all);
}

TEST(ReadFile, ReadsAPipeToItsEndOrItsBound) {
  temp_dir dir;
  const std::string fifo = (dir.path / "fifo").string();
  const bytes sent = pattern(200'000);
  for (const std::size_t max_size : {std::size_t{SIZE_MAX}, std::size_t{70'000}}) {
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Writes until the reader has closed its end; gives up on a reader
    // that never opens the FIFO.
    std::thread writer([&] { testsupport::write_to_fifo(fifo, sent); });
    bytes read;
    io_error error;
    EXPECT_TRUE(read_file(fifo, max_size, read, error));
    writer.join();
    const std::size_t expected = std::min(max_size, sent.size());
    EXPECT_TRUE(read == bytes(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(expected)));
    fs::remove(fifo);
  }
}

TEST(ReadFile, ADeviceWithoutEndStopsAtTheBound) {
  if (!fs::exists("/dev/zero")) GTEST_SKIP() << "needs /dev/zero";
  bytes read;
  io_error error;
  ASSERT_TRUE(read_file("/dev/zero", 100'001, read, error));
  EXPECT_TRUE(read == bytes(100'001, 0));
}

TEST(WriteFile, CreatesOrEmptiesTheFile) {
  temp_dir dir;
  const std::string name = (dir.path / "out").string();
  testsupport::write_file(name, std::string(100, 'x'));
  const bytes data = {'n', 'e', 'w', 0, '\r', '\n'};
  io_error error;
  ASSERT_TRUE(write_file(name, data, error));
  EXPECT_EQ(testsupport::read_file(name), text_of(data));
  ASSERT_TRUE(write_file(name, {}, error));
  EXPECT_EQ(testsupport::read_file(name), "");
}

TEST(WriteFile, SaysWhichStepFailed) {
  temp_dir dir;
  io_error error;
  EXPECT_FALSE(write_file((dir.path / "no" / "such").string(), bytes{1}, error));
  EXPECT_EQ(error.operation, io_operation::open);
  EXPECT_EQ(error.error_number, ENOENT);
  EXPECT_FALSE(write_file(dir.path.string(), bytes{1}, error));
  EXPECT_EQ(error.operation, io_operation::open);
  EXPECT_EQ(error.error_number, EISDIR);

  if (!fs::exists("/dev/full")) GTEST_SKIP() << "needs /dev/full";
  // A full disk: a small file fails only when it is flushed, a large one
  // already in the write.
  EXPECT_FALSE(write_file("/dev/full", bytes{1, 2, 3}, error));
  EXPECT_EQ(error.operation, io_operation::close);
  EXPECT_EQ(error.error_number, ENOSPC);
  EXPECT_FALSE(write_file("/dev/full", pattern(1 << 20), error));
  EXPECT_EQ(error.operation, io_operation::write);
  EXPECT_EQ(error.error_number, ENOSPC);
}

TEST(Streams, ReadFromWhereTheyStandAndWrittenWithTheirFailuresSeen) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const bytes data = pattern(100'000);
  const bytes head = {'h', 'e', 'a', 'd'};
  const std::span<const std::uint8_t> pieces[] = {head, {}, data};
  io_error error;
  ASSERT_TRUE(write_stream(file, pieces, error));
  std::fseek(file, 4, SEEK_SET);
  bytes read{1, 2};
  ASSERT_TRUE(read_stream(file, SIZE_MAX, read, error));
  EXPECT_TRUE(read == data);
  std::fseek(file, 0, SEEK_SET);
  ASSERT_TRUE(read_stream(file, 6, read, error));
  EXPECT_EQ(text_of(read), std::string("head") + static_cast<char>(data[0]) + static_cast<char>(data[1]));
  EXPECT_TRUE(flush_stream(file, error));
  std::fclose(file);

  if (!fs::exists("/dev/full")) GTEST_SKIP() << "needs /dev/full";
  // A full disk, found at the flush of what was buffered, or at once.
  file = std::fopen("/dev/full", "wb");
  ASSERT_NE(file, nullptr);
  std::fputs("text", file);
  EXPECT_FALSE(flush_stream(file, error));
  EXPECT_EQ(error.operation, io_operation::close);
  EXPECT_EQ(error.error_number, ENOSPC);
  const std::span<const std::uint8_t> large[] = {data};
  EXPECT_FALSE(write_stream(file, large, error));
  EXPECT_EQ(error.error_number, ENOSPC);
  std::fclose(file);
}

}  // namespace
}  // namespace th02
