#include "common/command_line.h"

#include <optional>

namespace th02 {
namespace {

// How an argument names an option: the option alone ("-l", "--loops"),
// its value following as the next argument, or with its value attached
// ("-l3", "--loops=3").
struct option_match {
  std::size_t index = 0;
  bool attached = false;
  std::string_view value;  // when attached
};

bool names_alone(const option_row& row, std::string_view arg) {
  if (row.short_name != '\0' && arg.size() == 2 && arg[0] == '-' && arg[1] == row.short_name) return true;
  return !row.long_name.empty() && arg.starts_with("--") && arg.substr(2) == row.long_name;
}

std::optional<option_match> match_option(std::span<const option_row> table, std::string_view arg) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (names_alone(table[i], arg)) return option_match{i, false, {}};
  }
  for (std::size_t i = 0; i < table.size(); ++i) {
    const option_row& row = table[i];
    if (row.value == option_value::none || row.long_name.empty() || !arg.starts_with("--")) continue;
    const std::string_view rest = arg.substr(2);
    if (rest.size() > row.long_name.size() && rest.starts_with(row.long_name) && rest[row.long_name.size()] == '=') {
      return option_match{i, true, rest.substr(row.long_name.size() + 1)};
    }
  }
  for (std::size_t i = 0; i < table.size(); ++i) {
    const option_row& row = table[i];
    if (row.value == option_value::none || row.short_name == '\0') continue;
    if (arg.size() > 2 && arg[0] == '-' && arg[1] == row.short_name) return option_match{i, true, arg.substr(2)};
  }
  return std::nullopt;
}

bool missing_value(const option_row& row, std::string_view name, std::string& error) {
  error = "option '" + std::string(name) + "' needs " + std::string(row.value_name);
  return false;
}

}  // namespace

bool parse_options(std::span<const option_row> table, std::span<const char* const> args,
                   parsed_command_line& parsed, std::string& error) {
  parsed = {};
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      parsed.operands.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    const std::optional<option_match> match = match_option(table, arg);
    if (!match) {
      error = "unknown option '" + std::string(arg) + "'";
      return false;
    }
    const option_row& row = table[match->index];
    parsed_option option{match->index, {}};
    if (row.value != option_value::none) {
      std::string_view value = match->value;
      if (!match->attached) {
        if (i + 1 >= args.size()) return missing_value(row, arg, error);
        value = args[++i];
      }
      if (value.empty() && row.value == option_value::nonempty) return missing_value(row, arg, error);
      option.value = std::string(value);
    }
    parsed.options.push_back(std::move(option));
  }
  return true;
}

}  // namespace th02
