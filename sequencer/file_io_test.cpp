#include "file_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "rcp_file.h"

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

TEST(FileIo, McpExtension) {
  const std::pair<const char*, bool> cases[] = {
      {"SONG.MCP", true}, {"dir/song.mcp", true}, {"song.Mcp", true}, {"song.mcp.rcp", false},
      {"song.mc", false}, {"songmcp", false},     {".mcp", false},    {"dir.mcp/song", false},
  };
  for (auto [path, mcp] : cases) EXPECT_EQ(has_mcp_extension(path), mcp) << path;
}

struct scratch_dir {
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("rcp2smf_file_io_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  scratch_dir() { std::filesystem::create_directories(path); }
  ~scratch_dir() { std::filesystem::remove_all(path); }
};

TEST(FileIo, ReadFailuresInTheProgramsWords) {
  scratch_dir dir;
  std::vector<std::uint8_t> bytes;
  th02::io_error error;
  EXPECT_FALSE(th02::read_file((dir.path / "none.rcp").string(), RCP_MAX_FILE_SIZE, bytes, error));
  EXPECT_EQ(read_error_text(error), "cannot open: No such file or directory");
  EXPECT_FALSE(th02::read_file(dir.path.string(), RCP_MAX_FILE_SIZE, bytes, error));
  EXPECT_EQ(read_error_text(error), "is a directory");
  EXPECT_EQ(read_error_text({th02::io_operation::read, EIO}), "cannot read: " + std::string(std::strerror(EIO)));
  EXPECT_EQ(read_error_text({th02::io_operation::read, 0}), "cannot read: input/output error");
  EXPECT_EQ(read_error_text({th02::io_operation::allocate, ENOMEM}), "not enough memory");
}

TEST(FileIo, WriteFailuresInTheProgramsWords) {
  scratch_dir dir;
  const std::uint8_t bytes[] = {1, 2, 3};
  th02::io_error error;
  EXPECT_FALSE(th02::replace_file(dir.path / "missing" / "out.mid", bytes, error));
  EXPECT_EQ(write_error_text(error), "cannot create: No such file or directory");
  std::filesystem::create_directory(dir.path / "taken.mid");
  EXPECT_FALSE(th02::replace_file(dir.path / "taken.mid", bytes, error));
  EXPECT_EQ(write_error_text(error), "is a directory");
  EXPECT_EQ(write_error_text({th02::io_operation::rename, EXDEV}), "cannot replace: " + std::string(std::strerror(EXDEV)));
  EXPECT_EQ(write_error_text({th02::io_operation::close, ENOSPC}), "cannot write: No space left on device");
  EXPECT_EQ(write_error_text({th02::io_operation::name_temporary, 0}),
            "cannot choose a temporary file name beside it");
}

TEST(FileIo, FilesHoldingAnRcpSong) {
  scratch_dir dir;
  const std::string mcp_size(256 - 2, 'x');
  const std::pair<std::string, bool> cases[] = {
      {"RCM-PC98V2.0(C)COME ON MUSIC\r\n", true},
      {"COME ON MUSIC RECOMPOSER RCP3.0", true},
      {"M1" + mcp_size, true},
      {"MC" + mcp_size, true},
      {"MC" + mcp_size.substr(1), false},  // shorter than any MCP song
      {"RCM-PC98V2.0(C)COME ON MUSI", false},
      {"MThd", false},
      {"", false},
  };
  for (const auto& [contents, song] : cases) {
    SCOPED_TRACE(contents.substr(0, 32));
    std::ofstream(dir.path / "out", std::ios::binary | std::ios::trunc) << contents;
    EXPECT_EQ(holds_rcp_song(dir.path / "out"), song);
  }
  // Two zero bytes make an MCP song by an .MCP name only.
  const std::string old_mcp = std::string(2, '\0') + mcp_size;
  for (const auto& [name, song] : {std::pair{"OLD.MCP", true}, std::pair{"old.mcp", true},
                                   std::pair{"old.mid", false}}) {
    SCOPED_TRACE(name);
    std::ofstream(dir.path / name, std::ios::binary | std::ios::trunc) << old_mcp;
    EXPECT_EQ(holds_rcp_song(dir.path / name), song);
  }
  EXPECT_FALSE(holds_rcp_song(dir.path / "none"));
  EXPECT_FALSE(holds_rcp_song(dir.path));
}

TEST(FileIo, SameFile) {
  scratch_dir dir;
  std::ofstream(dir.path / "a.rcp") << "x";
  EXPECT_TRUE(same_file(dir.path / "a.rcp", dir.path / "." / "a.rcp"));
  EXPECT_FALSE(same_file(dir.path / "a.rcp", dir.path / "a.mid"));
}

}  // namespace
}  // namespace rcp2smf
