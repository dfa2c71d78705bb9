// rcp2smf's command line: its options, by the table of common/command_line.h,
// and the files they go with.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver.h"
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

// What the options ask of each song's conversion.
song_settings settings_of(const command_line& command);

// The folder where the song `input` (a path, or "-") has its control
// files: --control-dir's, or the song's own; none for a song from standard
// input without --control-dir.
std::optional<std::filesystem::path> control_folder(const command_line& command, const std::string& input);

}  // namespace rcp2smf
