#include "common/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace th02 {
namespace {

constexpr option_row TABLE[] = {
    {'q', "quiet", option_value::none, {}},
    {'\0', "plain", option_value::none, {}},
    {'l', "loops", option_value::any, "a number"},
    {'d', "directory", option_value::nonempty, "a folder"},
    {'\0', "control-dir", option_value::nonempty, "a folder"},
};

// The options as "index=value" words, then the operands.
std::string parsed_text(const std::vector<const char*>& args, bool& ok, std::string& error) {
  parsed_command_line parsed;
  ok = parse_options(TABLE, args, parsed, error);
  std::string text;
  for (const parsed_option& option : parsed.options) text += std::to_string(option.index) + "=" + option.value + " ";
  text += "|";
  for (const std::string& operand : parsed.operands) text += " " + operand;
  return text;
}

TEST(ParseOptions, SortsOptionsValuesAndOperands) {
  struct line {
    std::vector<const char*> args;
    const char* parsed;
  };
  const line lines[] = {
      {{}, "|"},
      {{"a", "-", "b"}, "| a - b"},
      {{"-q", "--quiet", "--plain"}, "0= 0= 1= |"},
      {{"-l", "3", "-l4", "--loops", "5", "--loops=6", "--loops="}, "2=3 2=4 2=5 2=6 2= |"},
      {{"-l", "-q"}, "2=-q |"},  // a value may begin with '-'
      {{"-d", "out", "-dx", "--directory=y", "a.rcp"}, "3=out 3=x 3=y | a.rcp"},
      {{"--control-dir=c", "--control-dir", "d"}, "4=c 4=d |"},
      {{"x", "--", "-q", "--", "--loops=2"}, "| x -q -- --loops=2"},
      {{"-q", "song", "-l2", "out"}, "0= 2=2 | song out"},
  };
  for (const line& l : lines) {
    bool ok = false;
    std::string error;
    EXPECT_EQ(parsed_text(l.args, ok, error), l.parsed);
    EXPECT_TRUE(ok) << error;
  }
}

TEST(ParseOptions, StopsAtTheFirstFault) {
  struct line {
    std::vector<const char*> args;
    const char* parsed;  // what came before the fault
    const char* error;
  };
  const line lines[] = {
      {{"-x"}, "|", "unknown option '-x'"},
      {{"-q", "--quiet=1"}, "0= |", "unknown option '--quiet=1'"},
      {{"-qq"}, "|", "unknown option '-qq'"},  // flags are not bundled
      {{"--loop=2"}, "|", "unknown option '--loop=2'"},  // nor names abbreviated
      {{"--plainer"}, "|", "unknown option '--plainer'"},
      {{"-l2", "a", "-l"}, "2=2 | a", "option '-l' needs a number"},
      {{"--loops"}, "|", "option '--loops' needs a number"},
      {{"-d"}, "|", "option '-d' needs a folder"},
      {{"-d", ""}, "|", "option '-d' needs a folder"},
      {{"--directory="}, "|", "option '--directory=' needs a folder"},
      {{"--control-dir", ""}, "|", "option '--control-dir' needs a folder"},
      {{"--control-dir="}, "|", "option '--control-dir=' needs a folder"},
  };
  for (const line& l : lines) {
    bool ok = true;
    std::string error;
    EXPECT_EQ(parsed_text(l.args, ok, error), l.parsed) << l.error;
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, l.error);
  }
}

}  // namespace
}  // namespace th02
