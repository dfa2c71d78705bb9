#include "command_line.h"

#include <array>
#include <cstdint>

#include "common/command_line.h"
#include "common/option_number.h"
#include "levels.h"

namespace pmd2wav {
namespace {

enum option_id : std::size_t { HELP, VERSION, QUIET, RATE, LOOPS, FADE, MAX_SECONDS, GAIN, RHYTHM, DIRECTORY, BOARD,
                               STEMS, LIST };

using th02::option_value;
constexpr std::array<th02::option_row, 13> OPTIONS{{
    {'h', "help", option_value::none, {}},
    {'\0', "version", option_value::none, {}},
    {'q', "quiet", option_value::none, {}},
    {'r', "rate", option_value::any, "a number"},
    {'l', "loops", option_value::any, "a number"},
    {'\0', "fade", option_value::any, "a number"},
    {'\0', "max-seconds", option_value::any, "a number"},
    {'g', "gain", option_value::any, "three levels FM,SSG,RHYTHM"},
    {'\0', "rhythm", option_value::nonempty, "a folder"},
    {'d', "directory", option_value::nonempty, "a folder"},
    {'b', "board", option_value::any, "a board, 86 or 26k"},
    {'\0', "stems", option_value::none, {}},
    {'\0', "list", option_value::none, {}},
}};

struct number_option {
  long low;
  long high;
  const char* what;  // for the message
};

// The bounds of the options that take a number.
number_option number_bounds(std::size_t option) {
  switch (option) {
    case RATE: return {MIN_RATE, MAX_RATE, "sample rate"};
    case LOOPS: return {1, MAX_LOOPS, "loop count"};
    case FADE: return {0, MAX_FADE_SECONDS, "fade"};
    default: return {1, MAX_MAX_SECONDS, "time limit"};
  }
}

// Takes one number option's value; false, with `error`, when it is wrong.
bool apply_number(const th02::parsed_option& option, command_line& command, std::string& error) {
  const number_option bounds = number_bounds(option.index);
  const std::optional<long> number =
      th02::parse_option_number(option.value, bounds.low, bounds.high, th02::MAX_OPTION_DIGITS);
  if (!number) {
    error = std::string(bounds.what) + " '" + option.value + "' is not a number from " + std::to_string(bounds.low) +
            " to " + std::to_string(bounds.high);
    return false;
  }
  switch (option.index) {
    case RATE: command.render.rate = static_cast<std::uint32_t>(*number); break;
    case LOOPS: command.render.loops = static_cast<int>(*number); break;
    case FADE: command.render.fade_seconds = static_cast<int>(*number); break;
    default: command.render.max_seconds = static_cast<int>(*number); break;
  }
  return true;
}

bool apply_board(const std::string& value, command_line& command, std::string& error) {
  if (value == "86") {
    command.board = pmd::board::pc98_86;
  } else if (value == "26k" || value == "26K") {
    command.board = pmd::board::pc98_26k;
  } else {
    error = "board '" + value + "' is neither 86 nor 26k";
    return false;
  }
  return true;
}

// Applies one option; false, with `error`, when its value is wrong.
bool apply(const th02::parsed_option& option, command_line& command, std::string& error) {
  switch (option.index) {
    case HELP: command.help = true; break;
    case VERSION: command.version = true; break;
    case QUIET: command.quiet = true; break;
    case RATE:
    case LOOPS:
    case FADE:
    case MAX_SECONDS: return apply_number(option, command, error);
    case GAIN: return parse_levels(option.value, command.render.gains, error);
    case RHYTHM: command.rhythm_dir = option.value; break;
    case DIRECTORY: command.directory = option.value; break;
    case BOARD: return apply_board(option.value, command, error);
    case STEMS: command.stems = true; break;
    case LIST: command.list = true; break;
    default: break;
  }
  return true;
}

// The files' fault, when they have one; empty when they have none.
std::string files_fault(const command_line& command) {
  if (command.files.empty()) return "no input file";
  if (command.directory) {
    if (command.list) return "--list and -d do not go together";
    for (const std::string& file : command.files) {
      if (file == STANDARD_STREAM) return "-d reads no standard input";
    }
    return {};
  }
  if (command.list && command.files.size() > 1) return "--list takes one song";
  if (command.files.size() > 2) return "too many arguments";
  if (command.files.size() == 1 && command.files[0] == STANDARD_STREAM) {
    return "an OUTPUT must be named when INPUT is '-'";
  }
  return {};
}

}  // namespace

bool read_command_line(std::span<const char* const> args, command_line& command, std::string& error) {
  command = {};
  th02::parsed_command_line parsed;
  std::string parse_error;
  const bool parsed_whole = th02::parse_options(OPTIONS, args, parsed, parse_error);
  for (const th02::parsed_option& option : parsed.options) {
    if (!apply(option, command, error)) return false;
  }
  if (!parsed_whole) {
    error = parse_error;
    return false;
  }
  command.files = std::move(parsed.operands);
  if (command.help || command.version) return true;
  error = files_fault(command);
  return error.empty();
}

song_settings settings_of(const command_line& command) { return {command.board, command.render}; }

}  // namespace pmd2wav
