#include "common/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "process.h"

namespace th02 {
namespace {

namespace fs = std::filesystem;
using testsupport::list_dir;
using testsupport::read_file;
using testsupport::temp_dir;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(OpenOutputInPlace, CreatesAnAbsentFileAndLeavesAnExistingOneAsItWas) {
  temp_dir dir;
  const std::string fresh = (dir.path / "fresh").string();
  const std::string old = (dir.path / "old").string();
  testsupport::write_file(old, std::string_view("old content"));
  io_error error;
  {
    output_file file;
    ASSERT_TRUE(open_output_in_place(fresh, file, error));
    EXPECT_TRUE(file.regular);
    EXPECT_TRUE(file.identified);
    EXPECT_EQ(file.size, 0u);
    ASSERT_TRUE(close_output(file, error));
  }
  EXPECT_EQ(read_file(fresh), "");

  output_file file;
  ASSERT_TRUE(open_output_in_place(old, file, error));
  EXPECT_TRUE(file.regular);
  EXPECT_EQ(file.size, 11u);
  EXPECT_EQ(read_file(old), "old content") << "opened, not emptied";
  ASSERT_TRUE(set_output_size(file, 0, error));
  ASSERT_TRUE(write_output(file, bytes_of("new"), error));
  ASSERT_TRUE(close_output(file, error));
  EXPECT_EQ(read_file(old), "new");
}

TEST(OpenOutputInPlace, NeverFollowsALinkNorWaitsForAFifo) {
  temp_dir dir;
  temp_dir elsewhere;
  const fs::path target = elsewhere.path / "target";
  testsupport::write_file(target, std::string_view("outside"));
  fs::create_symlink(target, dir.path / "link");
  fs::create_symlink(elsewhere.path / "absent", dir.path / "dangling");
  ASSERT_EQ(mkfifo((dir.path / "fifo").c_str(), 0666), 0);
  fs::create_directory(dir.path / "directory");
  struct test_case {
    const char* name;
    int error_number;
  };
  for (const test_case c : {test_case{"link", ELOOP}, test_case{"dangling", ELOOP}, test_case{"fifo", ENXIO},
                            test_case{"directory", EISDIR}}) {
    output_file file;
    io_error error;
    EXPECT_FALSE(open_output_in_place((dir.path / c.name).string(), file, error)) << c.name;
    EXPECT_EQ(error.operation, io_operation::open) << c.name;
    EXPECT_EQ(error.error_number, c.error_number) << c.name;
  }
  EXPECT_EQ(read_file(target), "outside");
  EXPECT_EQ(list_dir(elsewhere.path), std::vector<std::string>{"target"});
}

TEST(OpenOutputInPlace, AFifoWithAReaderOpensAsNoRegularFile) {
  temp_dir dir;
  const fs::path fifo = dir.path / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  output_file file;
  io_error error;
  EXPECT_TRUE(open_output_in_place(fifo.string(), file, error));
  EXPECT_FALSE(file.regular);
  close(reader);
}

TEST(IdentifyStream, OneFileByEveryNameAndNoneForAMemoryStream) {
  temp_dir dir;
  const fs::path name = dir.path / "file";
  testsupport::write_file(name, std::string_view("x"));
  fs::create_hard_link(name, dir.path / "second");
  testsupport::write_file(dir.path / "other", std::string_view("x"));

  std::FILE* stream = std::fopen(name.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  file_identity input;
  EXPECT_TRUE(identify_stream(stream, input));
  std::fclose(stream);
  const auto identity_of = [](const fs::path& path) {
    output_file file;
    io_error error;
    EXPECT_TRUE(open_output_in_place(path.string(), file, error)) << path;
    EXPECT_TRUE(file.identified) << path;
    return file.identity;
  };
  EXPECT_EQ(identity_of(name), input);
  EXPECT_EQ(identity_of(dir.path / "second"), input);
  EXPECT_EQ(identity_of(dir.path / "." / "file"), input);
  EXPECT_NE(identity_of(dir.path / "other"), input);

  char buffer[4] = {};
  std::FILE* memory = fmemopen(buffer, sizeof buffer, "rb");
  ASSERT_NE(memory, nullptr);
  EXPECT_FALSE(identify_stream(memory, input));
  std::fclose(memory);
}

TEST(SetOutputSize, GrowsWithAHoleAndLeavesThePosition) {
  temp_dir dir;
  const fs::path name = dir.path / "sparse";
  constexpr std::uint64_t SIZE = std::uint64_t{1} << 32;
  output_file file;
  io_error error;
  ASSERT_TRUE(open_output_in_place(name.string(), file, error));
  ASSERT_TRUE(write_output(file, bytes_of("abc"), error));
  ASSERT_TRUE(set_output_size(file, SIZE, error));
  ASSERT_TRUE(write_output(file, bytes_of("d"), error));
  ASSERT_TRUE(close_output(file, error));

  struct stat status;
  ASSERT_EQ(stat(name.c_str(), &status), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(status.st_size), SIZE);
  EXPECT_LE(status.st_blocks * 512, 1 << 20) << "the zero bytes are a hole";
  std::FILE* stream = std::fopen(name.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  char head[8] = {};
  EXPECT_EQ(std::fread(head, 1, sizeof head, stream), sizeof head);
  EXPECT_EQ(std::string(head, sizeof head), std::string("abcd\0\0\0\0", 8));
  ASSERT_EQ(fseeko(stream, static_cast<off_t>(SIZE - 4), SEEK_SET), 0);
  EXPECT_EQ(std::fread(head, 1, sizeof head, stream), 4u);
  EXPECT_EQ(std::string(head, 4), std::string(4, '\0'));
  std::fclose(stream);
  fs::remove(name);
}

// A file size limit makes both a write and a growth fail as a full disk
// would, with EFBIG (the signal it sends is ignored for the test).
TEST(WriteOutput, FailuresAreWriteFailures) {
  temp_dir dir;
  output_file file;
  io_error error;
  ASSERT_TRUE(open_output_in_place((dir.path / "limited").string(), file, error));
  rlimit previous{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = previous;
  limited.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const std::string large(10000, 'x');
  const bool wrote = write_output(file, bytes_of(large), error);
  const io_error write_error = error;
  const bool grew = set_output_size(file, 1 << 20, error);
  setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previous_handler);
  EXPECT_FALSE(wrote);
  EXPECT_EQ(write_error.operation, io_operation::write);
  EXPECT_EQ(write_error.error_number, EFBIG);
  EXPECT_FALSE(grew);
  EXPECT_EQ(error.operation, io_operation::write);
  EXPECT_EQ(error.error_number, EFBIG);
}

}  // namespace
}  // namespace th02
