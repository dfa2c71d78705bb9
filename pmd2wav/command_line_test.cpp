#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pmd2wav {
namespace {

std::string level_text(const std::optional<int>& millidecibels) {
  return millidecibels ? std::to_string(*millidecibels) : "off";
}

// The command line as one text: the options that differ from the defaults,
// then the files.
std::string read_text(const std::vector<const char*>& args, std::string& error, bool& ok) {
  command_line c;
  ok = read_command_line(args, c, error);
  const render_options defaults;
  std::string text;
  if (c.help) text += "help ";
  if (c.version) text += "version ";
  if (c.quiet) text += "quiet ";
  if (c.stems) text += "stems ";
  if (c.list) text += "list ";
  if (c.board == pmd::board::pc98_26k) text += "26k ";
  if (c.render.rate != defaults.rate) text += "rate=" + std::to_string(c.render.rate) + " ";
  if (c.render.loops != defaults.loops) text += "loops=" + std::to_string(c.render.loops) + " ";
  if (c.render.fade_seconds != defaults.fade_seconds) text += "fade=" + std::to_string(c.render.fade_seconds) + " ";
  if (c.render.max_seconds != defaults.max_seconds) text += "max=" + std::to_string(c.render.max_seconds) + " ";
  const levels& g = c.render.gains;
  if (g.fm_millidecibels != defaults.gains.fm_millidecibels || g.ssg_millidecibels != defaults.gains.ssg_millidecibels ||
      g.rhythm_millidecibels != defaults.gains.rhythm_millidecibels) {
    text += "gain=" + level_text(g.fm_millidecibels) + "," + level_text(g.ssg_millidecibels) + "," +
            level_text(g.rhythm_millidecibels) + " ";
  }
  if (c.rhythm_dir) text += "rhythm=" + *c.rhythm_dir + " ";
  if (c.directory) text += "d=" + *c.directory + " ";
  text += "|";
  for (const std::string& file : c.files) text += " " + file;
  return text;
}

TEST(CommandLine, Table) {
  struct line {
    std::vector<const char*> args;
    const char* read;   // when it is right
    const char* error;  // when it is wrong
  };
  const line lines[] = {
      {{"a.M"}, "| a.M", nullptr},
      {{"a.M", "b.wav"}, "| a.M b.wav", nullptr},
      {{"-", "-"}, "| - -", nullptr},
      {{"-q", "--stems", "a.M"}, "quiet stems | a.M", nullptr},
      {{"--list", "a.M"}, "list | a.M", nullptr},
      {{"-b", "26k", "a.M"}, "26k | a.M", nullptr},
      {{"--board=26K", "a.M"}, "26k | a.M", nullptr},
      {{"-b26k", "-b", "86", "a.M"}, "| a.M", nullptr},
      {{"-r", "22050", "-l1", "--fade", "0", "a.M"}, "rate=22050 loops=1 fade=0 | a.M", nullptr},
      {{"--rate=8000", "--max-seconds", "3600", "a.M"}, "rate=8000 max=3600 | a.M", nullptr},
      {{"-r", "192000", "a.M"}, "rate=192000 | a.M", nullptr},
      // Leading zeros, up to nine digits.
      {{"-r", "000044100", "-l", "002", "a.M"}, "| a.M", nullptr},
      {{"--fade=600", "-l", "100", "a.M"}, "loops=100 fade=600 | a.M", nullptr},
      {{"-g", "-6,off,0", "a.M"}, "gain=-6000,off,0 | a.M", nullptr},
      {{"--gain=+2.5,-12.542,off", "a.M"}, "gain=2500,-12542,off | a.M", nullptr},
      {{"--rhythm", "sounds", "a.M"}, "rhythm=sounds | a.M", nullptr},
      {{"-d", "out", "x", "y", "z"}, "d=out | x y z", nullptr},
      {{"--directory=o", "-q", "x"}, "quiet d=o | x", nullptr},
      {{"--", "-q", "-l"}, "| -q -l", nullptr},
      {{"-h"}, "help |", nullptr},
      {{"--help", "a", "b", "c"}, "help | a b c", nullptr},
      {{"--version", "-"}, "version | -", nullptr},
      {{"--list", "--help", "-d", "o", "a", "b"}, "help list d=o | a b", nullptr},
      {{}, nullptr, "no input file"},
      {{"-q"}, nullptr, "no input file"},
      {{"a", "b", "c"}, nullptr, "too many arguments"},
      {{"-"}, nullptr, "an OUTPUT must be named when INPUT is '-'"},
      {{"--list", "-"}, nullptr, "an OUTPUT must be named when INPUT is '-'"},
      {{"--list", "a.M", "b.M"}, nullptr, "--list takes one song"},
      {{"--list", "-d", "out", "a.M"}, nullptr, "--list and -d do not go together"},
      {{"-d", "out", "a", "-"}, nullptr, "-d reads no standard input"},
      {{"-x", "a"}, nullptr, "unknown option '-x'"},
      {{"-hq"}, nullptr, "unknown option '-hq'"},
      {{"--help=1"}, nullptr, "unknown option '--help=1'"},
      {{"a", "-r"}, nullptr, "option '-r' needs a number"},
      {{"a", "--gain"}, nullptr, "option '--gain' needs three levels FM,SSG,RHYTHM"},
      {{"a", "-b"}, nullptr, "option '-b' needs a board, 86 or 26k"},
      {{"--rhythm=", "a"}, nullptr, "option '--rhythm=' needs a folder"},
      {{"a", "-d", ""}, nullptr, "option '-d' needs a folder"},
      {{"-r", "7999", "a"}, nullptr, "sample rate '7999' is not a number from 8000 to 192000"},
      {{"-r", "192001", "a"}, nullptr, "sample rate '192001' is not a number from 8000 to 192000"},
      {{"-r", "0000044100", "a"}, nullptr, "sample rate '0000044100' is not a number from 8000 to 192000"},
      {{"-r", "+44100", "a"}, nullptr, "sample rate '+44100' is not a number from 8000 to 192000"},
      {{"--rate=", "a"}, nullptr, "sample rate '' is not a number from 8000 to 192000"},
      {{"-l", "0", "a"}, nullptr, "loop count '0' is not a number from 1 to 100"},
      {{"-l", "101", "a"}, nullptr, "loop count '101' is not a number from 1 to 100"},
      {{"--fade", "601", "a"}, nullptr, "fade '601' is not a number from 0 to 600"},
      {{"--fade", "-1", "a"}, nullptr, "fade '-1' is not a number from 0 to 600"},
      {{"--max-seconds", "0", "a"}, nullptr, "time limit '0' is not a number from 1 to 3600"},
      {{"--max-seconds=3601", "a"}, nullptr, "time limit '3601' is not a number from 1 to 3600"},
      {{"-b", "98", "a"}, nullptr, "board '98' is neither 86 nor 26k"},
      {{"-b", "", "a"}, nullptr, "board '' is neither 86 nor 26k"},
      // The first fault of the line is the one reported; help does not
      // hide one.
      {{"-l", "x", "--bogus"}, nullptr, "loop count 'x' is not a number from 1 to 100"},
      {{"--bogus", "-l", "x"}, nullptr, "unknown option '--bogus'"},
      {{"-h", "--bogus"}, nullptr, "unknown option '--bogus'"},
      {{"-r", "1", "-l", "0", "a"}, nullptr, "sample rate '1' is not a number from 8000 to 192000"},
  };
  for (const line& l : lines) {
    std::string error;
    bool ok = false;
    const std::string read = read_text(l.args, error, ok);
    if (l.error == nullptr) {
      EXPECT_TRUE(ok) << l.read << ": " << error;
      EXPECT_EQ(read, l.read);
    } else {
      EXPECT_FALSE(ok) << l.error;
      EXPECT_EQ(error, l.error);
    }
  }
}

// The gains' own faults are parse_levels'; the command line reports its
// words.
TEST(CommandLine, GainsAndTheSongsSettings) {
  command_line command;
  std::string error;
  const std::vector<const char*> bad{"-g", "1,2", "a.M"};
  EXPECT_FALSE(read_command_line(bad, command, error));
  levels unused;
  std::string expected;
  EXPECT_FALSE(parse_levels("1,2", unused, expected));
  EXPECT_EQ(error, expected);

  const std::vector<const char*> args{"-b", "26k", "-l", "3", "--max-seconds", "30", "--fade", "2", "a.M"};
  ASSERT_TRUE(read_command_line(args, command, error)) << error;
  const song_settings settings = settings_of(command);
  EXPECT_EQ(settings.board, pmd::board::pc98_26k);
  EXPECT_EQ(settings.render.loops, 3);
  EXPECT_EQ(settings.render.max_seconds, 30);
  EXPECT_EQ(settings.render.fade_seconds, 2);
  EXPECT_EQ(settings.render.rate, DEFAULT_RATE);
}

}  // namespace
}  // namespace pmd2wav
