/*
 * Runs argument lists through read_command_line and checks both what it accepts and how it words a
 * refusal. The table test sends each row through read_text, which flattens the parsed result into
 * one string, so a single comparison covers flags, values and the order of the files. The second
 * test carries parsed results on into control_folder and settings_of, to see that the options
 * reach the conversion.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rcp2smf {
namespace {

// The command line as one text: the options that differ from the defaults,
// then the files.
std::string read_text(const std::vector<const char*>& args, std::string& error, bool& ok) {
  // A fresh object for each call, so that no option of one row leaks into the next.
  command_line c;
  ok = read_command_line(args, c, error);
  std::string text;
  if (c.help) text += "help ";
  if (c.version) text += "version ";
  if (c.quiet) text += "quiet ";
  if (c.plain) text += "plain ";
  if (c.no_control) text += "no-control ";
  if (c.no_reset) text += "no-reset ";
  if (c.control_dir) text += "control-dir=" + *c.control_dir + " ";
  // A count of 2 is left out of the text, so a row that gave it explicitly would read the same as
  // one that did not.
  if (c.loops != 2) text += "loops=" + std::to_string(c.loops) + " ";
  if (c.directory) text += "d=" + *c.directory + " ";
  // The bar is written even when one side is empty: help without files reads "help |", a lone file
  // "| a.rcp".
  text += "|";
  for (const std::string& file : c.files) text += " " + file;
  return text;
}

TEST(CommandLine, Table) {
  // A row sets exactly one of read and error and leaves the other null; the loop picks its branch
  // by whether error is null.
  struct line {
    std::vector<const char*> args;
    const char* read;   // when it is right
    const char* error;  // when it is wrong
  };
  // Rows also fix which value wins when an option repeats: "-l100" followed by "--loops=1" must
  // read back as loops=1.
  const line lines[] = {
      {{"a.rcp"}, "| a.rcp", nullptr},
      {{"a.rcp", "b.mid"}, "| a.rcp b.mid", nullptr},
      {{"-", "-"}, "| - -", nullptr},
      {{"-q", "--plain", "--no-control", "--no-reset", "a"}, "quiet plain no-control no-reset | a", nullptr},
      {{"--quiet", "a", "-l", "7"}, "quiet loops=7 | a", nullptr},
      {{"-l100", "--loops=1", "a"}, "loops=1 | a", nullptr},
      {{"--control-dir", "c", "--control-dir=e", "a"}, "control-dir=e | a", nullptr},
      {{"-d", "out", "x", "y", "z"}, "d=out | x y z", nullptr},
      {{"-dout", "x"}, "d=out | x", nullptr},
      {{"--directory=o", "x"}, "d=o | x", nullptr},
      {{"--", "-q", "-l"}, "| -q -l", nullptr},
      {{"-h"}, "help |", nullptr},
      {{"--help", "a", "b", "c"}, "help | a b c", nullptr},
      {{"--version", "-"}, "version | -", nullptr},
      {{}, nullptr, "no input file"},
      {{"-q"}, nullptr, "no input file"},
      {{"a", "b", "c"}, nullptr, "too many arguments"},
      {{"-"}, nullptr, "an OUTPUT must be named when INPUT is '-'"},
      {{"-d", "out", "a", "-"}, nullptr, "standard input cannot be one of the files of -d"},
      {{"-x", "a"}, nullptr, "unknown option '-x'"},
      {{"--help=1"}, nullptr, "unknown option '--help=1'"},
      {{"-hq"}, nullptr, "unknown option '-hq'"},
      {{"--control-dir"}, nullptr, "option '--control-dir' needs a folder"},
      {{"--control-dir=", "a"}, nullptr, "option '--control-dir=' needs a folder"},
      {{"a", "-d"}, nullptr, "option '-d' needs a folder"},
      {{"a", "-d", ""}, nullptr, "option '-d' needs a folder"},
      {{"a", "-l"}, nullptr, "option '-l' needs a number"},
      {{"a", "--loops"}, nullptr, "option '--loops' needs a number"},
      {{"a", "-l0"}, nullptr, "loop count '0' is not a number from 1 to 100"},
      {{"a", "-l", "101"}, nullptr, "loop count '101' is not a number from 1 to 100"},
      {{"a", "--loops="}, nullptr, "loop count '' is not a number from 1 to 100"},
      {{"a", "-l", "0010"}, nullptr, "loop count '0010' is not a number from 1 to 100"},
      {{"a", "-l", "+5"}, nullptr, "loop count '+5' is not a number from 1 to 100"},
      // The first fault of the line is the one reported; help does not
      // hide one.
      {{"-l", "x", "--bogus"}, nullptr, "loop count 'x' is not a number from 1 to 100"},
      {{"--bogus", "-l", "x"}, nullptr, "unknown option '--bogus'"},
      {{"-h", "--bogus"}, nullptr, "unknown option '--bogus'"},
      {{"-l", "x", "-l"}, nullptr, "loop count 'x' is not a number from 1 to 100"},
  };
  for (const line& l : lines) {
    std::string error;
    bool ok = false;
    // The text is built even after a failed parse, but only a row that expects success compares
    // it.
    const std::string read = read_text(l.args, error, ok);
    if (l.error == nullptr) {
      EXPECT_TRUE(ok) << l.read << ": " << error;
      EXPECT_EQ(read, l.read);
    } else {
      // The message is compared in full, so rewording an error in the parser means changing its
      // rows here too.
      EXPECT_FALSE(ok) << l.error;
      EXPECT_EQ(error, l.error);
    }
  }
}

// Where each song's control files are looked up, and what its conversion
// takes from the options.
TEST(CommandLine, SongsFoldersAndSettings) {
  struct case_t {
    std::vector<const char*> args;
    std::string input;
    // Two different "no folder" results are kept apart: an empty path for a song named without a
    // folder, and nullopt for standard input, which has no place on disk.
    std::optional<std::filesystem::path> folder;
  };
  const case_t cases[] = {
      {{"songs/a.rcp"}, "songs/a.rcp", std::filesystem::path("songs")},
      {{"a.rcp"}, "a.rcp", std::filesystem::path()},
      {{"-", "o.mid"}, "-", std::nullopt},
      {{"--control-dir", "setup", "-", "o.mid"}, "-", std::filesystem::path("setup")},
      {{"--control-dir=setup", "songs/a.rcp"}, "songs/a.rcp", std::filesystem::path("setup")},
  };
  for (const case_t& c : cases) {
    command_line command;
    std::string error;
    // ASSERT ends the test here, so control_folder is not judged on a command that failed to
    // parse.
    ASSERT_TRUE(read_command_line(c.args, command, error)) << error;
    EXPECT_EQ(control_folder(command, c.input), c.folder) << c.input;
  }
  command_line command;
  std::string error;
  const std::vector<const char*> args{"--plain", "--no-reset", "-l", "7", "a.rcp"};
  ASSERT_TRUE(read_command_line(args, command, error)) << error;
  const song_settings settings = settings_of(command);
  EXPECT_TRUE(settings.play.plain);
  // The -l value must arrive as the number of passes of an endless loop.
  EXPECT_EQ(settings.play.endless_loop_passes, 7);
  EXPECT_TRUE(settings.control);
  EXPECT_FALSE(settings.reset);
  // The field is set directly on the parsed command; control is its inverse and must turn false
  // with nothing else changed.
  command.no_control = true;
  EXPECT_FALSE(settings_of(command).control);
}

}  // namespace
}  // namespace rcp2smf
