#include "file_io.h"

#include <gtest/gtest.h>

#include <fstream>

namespace rcp2smf {
namespace {

TEST(FileIo, DefaultOutputPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"SONG.RCP", "SONG.mid"}, {"dir/song.rcp", "dir/song.mid"}, {"song", "song.mid"},
      {"a.b.rcp", "a.b.mid"},   {"dir.x/song", "dir.x/song.mid"}, {".rcp", ".rcp.mid"},
  };
  for (auto [input, output] : cases) {
    EXPECT_EQ(default_output_path(input).generic_string(), output) << input;
  }
}

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct scratch_dir {
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("rcp2smf_file_io_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  scratch_dir() { std::filesystem::create_directories(path); }
  ~scratch_dir() { std::filesystem::remove_all(path); }
};

TEST(FileIo, WriteReplacesTheFileAndLeavesNothingElse) {
  scratch_dir dir;
  auto out = dir.path / "out.mid";
  {
    std::ofstream(out, std::ios::binary) << "old";
  }
  const std::uint8_t bytes[] = {'n', 'e', 'w', 0};
  std::string error;
  ASSERT_TRUE(write_file_replacing(out, bytes, error)) << error;
  EXPECT_EQ(contents(out), std::string("new\0", 4));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), std::filesystem::directory_iterator()), 1);
}

TEST(FileIo, FailedWriteLeavesNoFile) {
  scratch_dir dir;
  auto out = dir.path / "missing" / "out.mid";
  const std::uint8_t bytes[] = {1, 2, 3};
  std::string error;
  EXPECT_FALSE(write_file_replacing(out, bytes, error));
  EXPECT_EQ(error.rfind("cannot create: ", 0), 0u) << error;
  EXPECT_FALSE(std::filesystem::exists(dir.path / "missing"));

  // An output that is a directory is not replaced.
  std::filesystem::create_directory(dir.path / "taken.mid");
  EXPECT_FALSE(write_file_replacing(dir.path / "taken.mid", bytes, error));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path / "taken.mid"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), std::filesystem::directory_iterator()), 1);
}

std::vector<std::uint8_t> bytes_of(const file_bytes& file) {
  return {file.view().begin(), file.view().end()};
}

TEST(FileIo, ReadWholeFile) {
  scratch_dir dir;
  file_bytes bytes;
  std::string error;
  EXPECT_FALSE(read_whole_file(dir.path / "none.rcp", bytes, error));
  EXPECT_EQ(error, "cannot open: No such file or directory");
  EXPECT_FALSE(read_whole_file(dir.path, bytes, error));
  EXPECT_EQ(error, "is a directory");
  {
    std::ofstream(dir.path / "some.rcp", std::ios::binary) << std::string("a\0\r\n", 4);
  }
  ASSERT_TRUE(read_whole_file(dir.path / "some.rcp", bytes, error));
  EXPECT_EQ(bytes_of(bytes), (std::vector<std::uint8_t>{'a', 0, '\r', '\n'}));
  ASSERT_TRUE(read_whole_file(dir.path / "some.rcp", bytes, error, 2));
  EXPECT_EQ(bytes_of(bytes), (std::vector<std::uint8_t>{'a', 0}));

  // Large files are read into memory made in one piece.
  std::vector<std::uint8_t> large(3 * 256 * 1024 + 5);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  {
    std::ofstream(dir.path / "large.rcp", std::ios::binary)
        .write(reinterpret_cast<const char*>(large.data()), static_cast<std::streamsize>(large.size()));
  }
  ASSERT_TRUE(read_whole_file(dir.path / "large.rcp", bytes, error));
  EXPECT_TRUE(bytes_of(bytes) == large);
  ASSERT_TRUE(read_whole_file(dir.path / "large.rcp", bytes, error, 300'000));
  EXPECT_TRUE(bytes_of(bytes) == std::vector<std::uint8_t>(large.begin(), large.begin() + 300'000));
}

}  // namespace
}  // namespace rcp2smf
