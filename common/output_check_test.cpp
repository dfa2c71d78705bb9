#include "common/output_check.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "process.h"

namespace th02 {
namespace {

namespace fs = std::filesystem;

// A program's rules over names: a file named "song*" holds a song, one
// named "locked" cannot be read.
bool finds_song_by_name(const fs::path& path, bool& holds_song, io_error& error) {
  holds_song = false;
  std::error_code status;
  if (!fs::is_regular_file(path, status)) return true;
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

// A link is judged by the file it leads to, by that file's own name: its
// target read from the link's folder, through a chain of links.
TEST(OutputCheck, ALinkIsJudgedByTheFileItLeadsTo) {
  testsupport::temp_dir dir;
  testsupport::write_file(dir.path / "song.M", "x");
  testsupport::write_file(dir.path / "old.wav", "x");
  fs::create_directory(dir.path / "sub");
  fs::create_symlink("../song.M", dir.path / "sub" / "relative.wav");
  fs::create_symlink(dir.path / "song.M", dir.path / "absolute.wav");
  fs::create_symlink("sub/relative.wav", dir.path / "chain.wav");
  fs::create_symlink("old.wav", dir.path / "to-wav.wav");
  fs::create_symlink("song.new", dir.path / "dangling.wav");
  fs::create_symlink("loop-b.wav", dir.path / "loop-a.wav");
  fs::create_symlink("loop-a.wav", dir.path / "loop-b.wav");
  const std::pair<fs::path, bool> cases[] = {
      {dir.path / "sub" / "relative.wav", false}, {dir.path / "absolute.wav", false},
      {dir.path / "chain.wav", false},            {dir.path / "to-wav.wav", true},
      {dir.path / "dangling.wav", true},          {dir.path / "loop-a.wav", true},
  };
  for (const auto& [output, may] : cases) {
    SCOPED_TRACE(output.string());
    std::string problem;
    EXPECT_EQ(output_may_be_written("-", output, RULES, problem), may);
    EXPECT_EQ(problem, may ? "" : "holds a song; give another output name");
  }
}
#endif

}  // namespace
}  // namespace th02
