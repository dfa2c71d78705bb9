#include "command_line.h"

#include <array>

#include "common/command_line.h"
#include "common/option_number.h"

namespace rcp2smf {
namespace {

enum option_id : std::size_t { HELP, VERSION, QUIET, PLAIN, NO_CONTROL, NO_RESET, CONTROL_DIR, LOOPS, DIRECTORY };

using th02::option_value;
constexpr std::array<th02::option_row, 9> OPTIONS{{
    {'h', "help", option_value::none, {}},
    {'\0', "version", option_value::none, {}},
    {'q', "quiet", option_value::none, {}},
    {'\0', "plain", option_value::none, {}},
    {'\0', "no-control", option_value::none, {}},
    {'\0', "no-reset", option_value::none, {}},
    {'\0', "control-dir", option_value::nonempty, "a folder"},
    {'l', "loops", option_value::any, "a number"},
    {'d', "directory", option_value::nonempty, "a folder"},
}};

// As many digits as the largest count has: "0010" is none.
constexpr std::size_t LOOPS_DIGITS = 3;

// Applies one option; false, with `error`, when its value is wrong.
bool apply(const th02::parsed_option& option, command_line& command, std::string& error) {
  switch (option.index) {
    case HELP: command.help = true; break;
    case VERSION: command.version = true; break;
    case QUIET: command.quiet = true; break;
    case PLAIN: command.plain = true; break;
    case NO_CONTROL: command.no_control = true; break;
    case NO_RESET: command.no_reset = true; break;
    case CONTROL_DIR: command.control_dir = option.value; break;
    case DIRECTORY: command.directory = option.value; break;
    case LOOPS: {
      const std::optional<long> loops =
          th02::parse_option_number(option.value, MIN_ENDLESS_LOOP_PASSES, MAX_ENDLESS_LOOP_PASSES, LOOPS_DIGITS);
      if (!loops) {
        error = "loop count '" + option.value + "' is not a number from 1 to 100";
        return false;
      }
      command.loops = static_cast<int>(*loops);
      break;
    }
    default: break;
  }
  return true;
}

bool check_files(const command_line& command, std::string& error) {
  if (command.files.empty()) {
    error = "no input file";
    return false;
  }
  if (command.directory) {
    for (const std::string& file : command.files) {
      if (file == STANDARD_STREAM) {
        error = "standard input cannot be one of the files of -d";
        return false;
      }
    }
    return true;
  }
  if (command.files.size() > 2) {
    error = "too many arguments";
    return false;
  }
  if (command.files.size() == 1 && command.files[0] == STANDARD_STREAM) {
    error = "an OUTPUT must be named when INPUT is '-'";
    return false;
  }
  return true;
}

}  // namespace

bool read_command_line(std::span<const char* const> args, command_line& command, std::string& error) {
  command = {};
  th02::parsed_command_line parsed;
  std::string parse_error;
  const bool parsed_whole = th02::parse_options(OPTIONS, args, parsed, parse_error);
  // The options before a fault of the line are checked first: the first
  // fault is the one reported.
  for (const th02::parsed_option& option : parsed.options) {
    if (!apply(option, command, error)) return false;
  }
  if (!parsed_whole) {
    error = parse_error;
    return false;
  }
  command.files = std::move(parsed.operands);
  if (command.help || command.version) return true;
  return check_files(command, error);
}

song_settings settings_of(const command_line& command) {
  song_settings settings;
  settings.play.endless_loop_passes = command.loops;
  settings.play.plain = command.plain;
  settings.control = !command.no_control;
  settings.reset = !command.no_reset;
  return settings;
}

std::optional<std::filesystem::path> control_folder(const command_line& command, const std::string& input) {
  if (command.control_dir) return std::filesystem::path(*command.control_dir);
  if (input == STANDARD_STREAM) return std::nullopt;
  return std::filesystem::path(input).parent_path();
}

}  // namespace rcp2smf
