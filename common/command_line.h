// Command lines read by a table of options. An option is a flag ("-q",
// "--quiet") or takes a value ("-l 3", "-l3", "--loops 3", "--loops=3");
// flags are not bundled ("-qh" is no option), long names are not
// abbreviated, and "--" makes every argument after it an operand, as is
// "-" and anything that does not begin with '-'. What an option means and
// which values it takes are the program's: the parser only sorts the
// arguments and says which are no options of the table or lack a value.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace th02 {

enum class option_value {
  none,      // a flag
  any,       // a value, which may be empty ("--loops=")
  nonempty,  // a value that may not be empty
};

struct option_row {
  char short_name = '\0';        // '\0' when the option has none
  std::string_view long_name;    // without the "--"; empty when it has none
  option_value value = option_value::none;
  std::string_view value_name;   // what a missing value is: "a number", "a folder"
};

struct parsed_option {
  std::size_t index = 0;  // the option's place in the table
  std::string value;      // empty for a flag
};

struct parsed_command_line {
  std::vector<parsed_option> options;  // in the order given, repeats included
  std::vector<std::string> operands;   // in the order given
};

// Sorts `args` (argv without the program's name) by `table`. False at the
// first argument that is no option of the table, or whose value is missing
// or empty where it may not be: `error` then says so ("unknown option
// '-x'", "option '-l' needs a number", naming the argument as typed:
// "option '--directory=' needs a folder"), and `parsed` holds what came before that argument, so that
// a program that checks the values reports the first fault of the line.
bool parse_options(std::span<const option_row> table, std::span<const char* const> args,
                   parsed_command_line& parsed, std::string& error);

}  // namespace th02
