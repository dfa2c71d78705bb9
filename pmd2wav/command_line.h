// pmd2wav's command line: its options, by the table of common/command_line.h,
// and the files they go with.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pmd_driver.h"
#include "render.h"
#include "song_pipeline.h"

namespace pmd2wav {

// The name that stands for standard input or output on the command line.
inline constexpr std::string_view STANDARD_STREAM = "-";

struct command_line {
  bool help = false;
  bool version = false;
  bool quiet = false;
  bool stems = false;
  bool list = false;
  pmd::board board = pmd::board::pc98_86;
  render_options render;
  std::optional<std::string> rhythm_dir;
  std::optional<std::string> directory;  // -d: the folder of a collection's WAVs
  std::vector<std::string> files;
};

// Reads `args` (argv without the program's name). False when the command
// line is wrong, `error` then saying how ("no input file"): its first fault,
// options before a fault of the line checked first; with -h or --version
// the files are not looked at.
bool read_command_line(std::span<const char* const> args, command_line& command, std::string& error);

// What the options ask of each PMD song's conversion.
song_settings settings_of(const command_line& command);

}  // namespace pmd2wav
