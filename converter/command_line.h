// The command line of rcpconv: option groups and up to two names.
//
// An argument that begins with "-" or "/" and holds no "." is an option
// group; every other argument is a name. The first name is the MMD file to
// read, the second the RCP file to write; further names are ignored.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace rcpconv {

struct command_line {
  unsigned option_flags = 0;
  std::string input_path;   // empty when no name was given
  std::string output_path;  // empty when only one name was given
};

bool is_option_group(std::string_view arg);

// Applies option letters to `option_flags`: C, M, N and T in either case;
// any other character ends them.
void apply_option_letters(std::string_view letters, unsigned& option_flags);

// Applies the letters of one option group, after its "-" or "/".
void apply_option_group(std::string_view group, unsigned& option_flags);

// Reads the arguments after the program's name, left to right.
command_line read_command_line(std::span<const std::string_view> args);

// The path without drive (up to the first ":"), directory (up to the last
// backslash that is not the second byte of a Shift-JIS character) and
// extension (from the last "."); may be empty. "/" is an ordinary byte.
std::string path_name_part(std::string_view path);

// The name part of `input_path` followed by ".RCP".
std::string default_output_name(std::string_view input_path);

}  // namespace rcpconv
