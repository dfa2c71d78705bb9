// rcp2smf's command line: its options, by the table of common/command_line.h,
// and the files they go with.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "execute.h"

namespace rcp2smf {

// The name that stands for standard input or output on the command line.
inline constexpr std::string_view STANDARD_STREAM = "-";

struct command_line {
  bool help = false;
  bool version = false;
  bool quiet = false;
  bool plain = false;
  bool no_control = false;
  bool no_reset = false;
  std::optional<std::string> control_dir;
  int loops = DEFAULT_ENDLESS_LOOP_PASSES;
  std::optional<std::string> directory;  // -d: the folder of a collection's SMFs
  std::vector<std::string> files;
};

// Reads `args` (argv without the program's name). False when the command
// line is wrong, `error` then saying how ("no input file"); with -h or
// --version the files are not looked at.
bool read_command_line(std::span<const char* const> args, command_line& command, std::string& error);

}  // namespace rcp2smf
