#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"

namespace rcpconv {
namespace {

command_line read(std::vector<std::string_view> args) {
  return read_command_line(args);
}

struct options_case {
  std::vector<std::string_view> args;
  unsigned expected;
};

TEST(CommandLine, OptionLettersSetTheOptionWord) {
  const options_case cases[] = {
      {{"S.MMD"}, 0x01},
      {{"-C", "S.MMD"}, 0x11},
      {{"-CM", "S.MMD"}, 0x13},
      {{"-C", "-M", "S.MMD"}, 0x13},
      {{"-cmt", "S.MMD"}, 0x13},
      {{"-CMT", "S.MMD"}, 0x13},
      {{"-CN", "S.MMD"}, 0x00},
      {{"-NC", "S.MMD"}, 0x10},
      {{"-M", "S.MMD"}, 0x03},
      {{"-NM", "S.MMD"}, 0x02},
      {{"-N", "-M", "S.MMD"}, 0x02},
      {{"-M", "-N", "S.MMD"}, 0x00},
      {{"-N", "S.MMD"}, 0x00},
      {{"-NT", "S.MMD"}, 0x01},
      {{"S.MMD", "/n", "/m"}, 0x02},            // options act wherever they stand
      {{"-CXM", "S.MMD"}, 0x11},                // X ends the group before M
      {{"-C\x83M", "S.MMD"}, 0x11},             // so does a byte of 0x80 and above
      {{"-", "/", "S.MMD"}, 0x01},              // empty groups do nothing
      {{"-N", "/tmp/song", "S.MMD"}, 0x03},     // t, m, then p ends the group
      {{"-C.MMD", "S.MMD"}, 0x01},              // a "." makes it a name
  };
  for (const auto& c : cases) {
    std::string shown;
    for (auto arg : c.args) shown += std::string(arg) + " ";
    EXPECT_EQ(read(c.args).option_flags, c.expected) << shown;
  }
}

TEST(CommandLine, NamesFillInputThenOutput) {
  struct names_case {
    std::vector<std::string_view> args;
    std::string input;
    std::string output;
  } const cases[] = {
      {{}, "", ""},
      {{"-C", "/t"}, "", ""},
      {{"A.MMD"}, "A.MMD", ""},
      {{"A.MMD", "B.RCP"}, "A.MMD", "B.RCP"},
      {{"A.MMD", "B.RCP", "C"}, "A.MMD", "B.RCP"},    // the third name is ignored
      {{"", "A.MMD"}, "A.MMD", ""},                   // an empty argument takes no slot
      {{"A.MMD", "", "B"}, "A.MMD", "B"},
      {{"-C.MMD"}, "-C.MMD", ""},
      {{"./song", "/tmp/song.rcp"}, "./song", "/tmp/song.rcp"},
      {{"/tmp/song", "x"}, "x", ""},                  // no ".": an option group
  };
  for (const auto& c : cases) {
    const command_line line = read(c.args);
    EXPECT_EQ(line.input_path, c.input);
    EXPECT_EQ(line.output_path, c.output);
  }
}

TEST(PathNamePart, DropsDriveDirectoryAndExtension) {
  const struct {
    std::string path;
    std::string name_part;
  } cases[] = {
      {"C:\\MUSIC\\SONG.MMD", "SONG"},
      {"SONG", "SONG"},
      {"song.mmd", "song"},
      {"A.B.MMD", "A.B"},
      {"SONG.", "SONG"},
      {".MMD", ""},
      {"DIR.V2\\SONG", "SONG"},
      {"X:Y:Z.MMD", "Y:Z"},
      {"MUSIC/SONG.MMD", "MUSIC/SONG"},
      {"\\SONG.MMD", "SONG"},
      {"C:SONG.MMD", "SONG"},
      {"DIR\\", ""},
      {"DIR\\\x95\x5C.MMD", "\x95\x5C"},            // 表: its 0x5C separates nothing
      {"\x95\x5C\\A.MMD", "A"},                     // 表 then a real backslash
      {"\x95\x5C", "\x95\x5C"},
      {"\xE0\x5C\\A", "A"},                         // 0xE0 is a lead byte too
      {"\x7F\\A", "A"},                             // 0x7F is not
      {"\xA0\\A", "A"},                             // nor 0xA0
      {"\xF0\\A", "A"},                             // nor 0xF0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_name_part(c.path), c.name_part) << c.path;
  }
}

TEST(DefaultOutputName, IsTheNamePartWithRcp) {
  EXPECT_EQ(default_output_name("C:\\MUSIC\\SONG.MMD"), "SONG.RCP");
  EXPECT_EQ(default_output_name("song.mmd"), "song.RCP");
  EXPECT_EQ(default_output_name(".MMD"), ".RCP");
  EXPECT_EQ(default_output_name("DIR\\\x95\x5C.MMD"), "\x95\x5C.RCP");
  EXPECT_EQ(default_output_name("MUSIC/SONG.MMD"), "MUSIC/SONG.RCP");
  // Names of any length are held whole.
  const std::string long_name(1000, 'a');
  EXPECT_EQ(default_output_name("D:\\" + long_name + ".MMD"), long_name + ".RCP");
}

}  // namespace
}  // namespace rcpconv
