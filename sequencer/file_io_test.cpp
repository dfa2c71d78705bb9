#include "file_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "common/output_check.h"
#include "rcp_file.h"

namespace rcp2smf {
namespace {

TEST(FileIo, DefaultOutputPath) {
  // A dot in a folder's name is no extension, and a name that is only a leading dot and letters
  // has none either, so ".rcp" gains ".mid" rather than losing its own name.
  const std::pair<const char*, const char*> cases[] = {
      {"SONG.RCP", "SONG.mid"}, {"dir/song.rcp", "dir/song.mid"}, {"song", "song.mid"},
      {"a.b.rcp", "a.b.mid"},   {"dir.x/song", "dir.x/song.mid"}, {".rcp", ".rcp.mid"},
  };
  for (auto [input, output] : cases) {
    EXPECT_EQ(default_output_path(input).generic_string(), output) << input;
  }
}

TEST(FileIo, McpExtension) {
  // Only the last extension of the last path component counts: "song.mcp.rcp" ends in ".rcp", and
  // the ".mcp" of "dir.mcp/song" belongs to the folder. ".mcp" alone is a name without an
  // extension.
  const std::pair<const char*, bool> cases[] = {
      {"SONG.MCP", true}, {"dir/song.mcp", true}, {"song.Mcp", true}, {"song.mcp.rcp", false},
      {"song.mc", false}, {"songmcp", false},     {".mcp", false},    {"dir.mcp/song", false},
  };
  for (auto [path, mcp] : cases) EXPECT_EQ(has_mcp_extension(path), mcp) << path;
}

// A folder that lives as long as the object and is removed with all it holds, even when a test
// returns early. The test's name is part of the path, which keeps the folders of different tests
// apart, and it is taken from the running test, so create one only inside a test body.
struct scratch_dir {
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("rcp2smf_file_io_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  scratch_dir() { std::filesystem::create_directories(path); }
  ~scratch_dir() { std::filesystem::remove_all(path); }
};

TEST(FileIo, FilesHoldingAnRcpSong) {
  // Whether the check finds a song in the file (or no regular file there).
  auto holds_rcp_song = [](const std::filesystem::path& path) {
    bool holds_song = false;
    th02::io_error error;
    // True here means only that the check could be made; the answer itself is in holds_song.
    // Missing files and folders pass this too.
    EXPECT_TRUE(check_existing_output(path, holds_song, error)) << path;
    return holds_song;
  };
  scratch_dir dir;
  // Filler of 254 bytes: with a two-byte mark it makes 256, the least an MCP song can have.
  // Dropping one byte with substr(1) gives 255, which must be refused.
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
    // The unnamed stream is closed at the end of this statement, so the contents are on file
    // before the check reads them. Truncating keeps the tail of a longer earlier case from staying
    // behind.
    std::ofstream(dir.path / "out", std::ios::binary | std::ios::trunc) << contents;
    // The name "out" has no extension, so the contents alone decide.
    EXPECT_EQ(holds_rcp_song(dir.path / "out"), song);
  }
  // Two zero bytes make an MCP song by an .MCP name only.
  const std::string old_mcp = std::string(2, '\0') + mcp_size;
  // Where file names ignore case, the first two are one file, which does no harm as both get the
  // same bytes.
  for (const auto& [name, song] : {std::pair{"OLD.MCP", true}, std::pair{"old.mcp", true},
                                   std::pair{"old.mid", false}}) {
    SCOPED_TRACE(name);
    std::ofstream(dir.path / name, std::ios::binary | std::ios::trunc) << old_mcp;
    EXPECT_EQ(holds_rcp_song(dir.path / name), song);
  }
  EXPECT_FALSE(holds_rcp_song(dir.path / "none"));
  EXPECT_FALSE(holds_rcp_song(dir.path));
}

// An existing output whose start cannot be read is not taken for a file
// that holds no song: whether it does cannot be told. Opening it is made to
// fail here, as it does for a user who may not read it.
TEST(FileIo, AnOutputThatCannotBeReadCannotBeChecked) {
  scratch_dir dir;
  std::ofstream(dir.path / "B.RCP", std::ios::binary) << std::string("RCM-PC98V2.0(C)COME ON MUSIC") + std::string(2000, ' ');
  std::ofstream(dir.path / "old.mid", std::ios::binary) << "MThd";
  const head_reader refused = [](const std::string&, std::size_t, std::vector<std::uint8_t>&, th02::io_error& error) {
    return th02::io_failed(error, th02::io_operation::open, EACCES);
  };
  for (const char* name : {"B.RCP", "old.mid"}) {
    SCOPED_TRACE(name);
    bool holds_song = true;
    th02::io_error error;
    EXPECT_FALSE(check_existing_output(dir.path / name, holds_song, error, refused));
    EXPECT_EQ(th02::check_error_text(error), "cannot check whether it holds a song: " + std::string(std::strerror(EACCES)));
  }
  // What is not a regular file is not read at all, nor is a missing file.
  for (const std::filesystem::path& path : {dir.path, dir.path / "none"}) {
    bool holds_song = true;
    th02::io_error error;
    EXPECT_TRUE(check_existing_output(path, holds_song, error, refused));
    EXPECT_FALSE(holds_song);
  }
  // Read as it is, the song is found and the SMF is not.
  bool holds_song = false;
  th02::io_error error;
  EXPECT_TRUE(check_existing_output(dir.path / "B.RCP", holds_song, error));
  EXPECT_TRUE(holds_song);
  EXPECT_TRUE(check_existing_output(dir.path / "old.mid", holds_song, error));
  EXPECT_FALSE(holds_song);

  // The program's rules: the song, the input's own file by another path.
  std::string problem;
  EXPECT_FALSE(th02::output_may_be_written("A.RCP", dir.path / "B.RCP", output_rules(), problem));
  EXPECT_EQ(problem, "is an RCP song; give another output name");
  EXPECT_FALSE(th02::output_may_be_written((dir.path / "old.mid").string(), dir.path / "." / "old.mid",
                                           output_rules(), problem));
  EXPECT_EQ(problem, "is the input file; give another output name");
  EXPECT_TRUE(th02::output_may_be_written("-", dir.path / "old.mid", output_rules(), problem));
}

}  // namespace
}  // namespace rcp2smf
