#include "common/output_check.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "process.h"

namespace th02 {
namespace {

namespace fs = std::filesystem;

// A program's rules over names: a file named "song*" holds a song, one
// named "locked" cannot be read.
bool finds_song_by_name(const fs::path& path, bool& holds_song, io_error& error) {
  holds_song = false;
  if (!fs::is_regular_file(path)) return true;
  const std::string name = path.filename().string();
  if (name == "locked") return io_failed(error, io_operation::open, EACCES);
  holds_song = name.rfind("song", 0) == 0;
  return true;
}

constexpr output_rules RULES{finds_song_by_name, "holds a song; give another output name", input_identity::any_file};

TEST(OutputCheck, TheInputASongOrAFileThatCannotBeTold) {
  testsupport::temp_dir dir;
  for (const char* name : {"in.M", "song.M", "locked", "old.wav"}) testsupport::write_file(dir.path / name, "x");
  const fs::path in = dir.path / "in.M";
  struct check_case {
    std::string input;
    fs::path output;
    std::string problem;  // empty: it may be written
  };
  const check_case cases[] = {
      {in.string(), dir.path / "out.wav", ""},
      {in.string(), dir.path / "old.wav", ""},
      {in.string(), in, "is the input file; give another output name"},
      {in.string(), dir.path / "." / "in.M", "is the input file; give another output name"},
      {"-", in, ""},
      {in.string(), dir.path / "song.M", "holds a song; give another output name"},
      {"-", dir.path / "song.M", "holds a song; give another output name"},
      {in.string(), dir.path / "locked",
       "cannot check whether it holds a song: " + std::string(std::strerror(EACCES))},
      // The input's own file, a song too, is the input first.
      {(dir.path / "song.M").string(), dir.path / "song.M", "is the input file; give another output name"},
  };
  for (const check_case& c : cases) {
    SCOPED_TRACE(c.input + " -> " + c.output.string());
    std::string problem;
    EXPECT_EQ(output_may_be_written(c.input, c.output, RULES, problem), c.problem.empty());
    EXPECT_EQ(problem, c.problem);
  }
  std::string problem;
  EXPECT_TRUE(output_holds_no_song(in, RULES, problem)) << problem;
  EXPECT_FALSE(output_holds_no_song(dir.path / "song.M", RULES, problem));
  EXPECT_EQ(problem, "holds a song; give another output name");
}

#ifndef _WIN32
// A link to the input is the input by both rules; a device named twice
// only by its identity.
TEST(OutputCheck, WhichOutputIsTheInput) {
  testsupport::temp_dir dir;
  testsupport::write_file(dir.path / "in.M", "x");
  fs::create_symlink("in.M", dir.path / "link.M");
  fs::create_hard_link(dir.path / "in.M", dir.path / "hard.M");
  const std::string in = (dir.path / "in.M").string();
  for (const input_identity identity : {input_identity::any_file, input_identity::files_and_folders}) {
    const output_rules rules{finds_song_by_name, "holds a song", identity};
    std::string problem;
    EXPECT_FALSE(output_may_be_written(in, dir.path / "link.M", rules, problem));
    EXPECT_FALSE(output_may_be_written(in, dir.path / "hard.M", rules, problem));
    EXPECT_TRUE(output_may_be_written(in, dir.path / "none.M", rules, problem));
    EXPECT_TRUE(output_may_be_written((dir.path / "none.M").string(), dir.path / "none.M", rules, problem));
    EXPECT_EQ(output_may_be_written("/dev/null", "/dev/null", rules, problem),
              identity == input_identity::files_and_folders);
  }
}
#endif

}  // namespace
}  // namespace th02
