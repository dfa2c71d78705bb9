/*
 * Sorts the arguments into one word of option flags and two names, and cuts a path down to a base
 * for the output name. Flags carry over from group to group, so order matters. Paths are handled
 * as bytes, without decoding characters.
 */
#include "command_line.h"

#include "options.h"

namespace rcpconv {

bool is_option_group(std::string_view arg) {
  return !arg.empty() && (arg.front() == '-' || arg.front() == '/') &&
         arg.find('.') == std::string_view::npos;
}

void apply_option_letters(std::string_view letters, unsigned& option_flags) {
  for (const char letter : letters) {
    switch (letter) {
      case 'C': case 'c': option_flags |= OPT_CHECK_MMD; break;
      case 'M': case 'm': option_flags |= OPT_MEMO; break;
      // Drops the starting options too, so only later letters count: -CN gives 0, while -NC keeps
      // the C flag.
      case 'N': case 'n': option_flags = 0; break;
      case 'T': case 't': option_flags |= OPT_TITLE; break;
      default: return;
    }
  }
}

// The group must not be empty, as substr(1) would throw; read_command_line passes only what
// is_option_group accepted.
void apply_option_group(std::string_view group, unsigned& option_flags) {
  apply_option_letters(group.substr(1), option_flags);
}

command_line read_command_line(std::span<const std::string_view> args) {
  command_line result;
  result.option_flags = OPT_START;
  for (const std::string_view arg : args) {
    if (is_option_group(arg)) {
      apply_option_group(arg, result.option_flags);
    } else if (result.input_path.empty()) {
      result.input_path = arg;
    } else if (result.output_path.empty()) {
      result.output_path = arg;
    }
  }
  return result;
}

namespace {

bool is_shift_jis_lead_byte(unsigned char byte) {
  return (byte >= 0x80 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xEF);
}

// Where the name begins after the directory: just after the rightmost
// backslash that separates, or 0.
std::size_t name_start(std::string_view path) {
  for (std::size_t pos = path.size(); pos-- > 0;) {
    if (path[pos] != '\\') continue;
    // One byte back is enough: in 0x95 0x5C 0x5C the last backslash follows 0x5C, so it separates.
    if (pos == 0 || !is_shift_jis_lead_byte(static_cast<unsigned char>(path[pos - 1]))) {
      return pos + 1;
    }
  }
  return 0;
}

}  // namespace

std::string path_name_part(std::string_view path) {
  if (const auto colon = path.find(':'); colon != std::string_view::npos) {
    path.remove_prefix(colon + 1);
  }
  // Must come before the extension is cut, or the dot in DIR.V2\SONG would leave DIR.
  path.remove_prefix(name_start(path));
  if (const auto dot = path.rfind('.'); dot != std::string_view::npos) {
    path = path.substr(0, dot);
  }
  return std::string(path);
}

std::string default_output_name(std::string_view input_path) {
  return path_name_part(input_path) + ".RCP";
}

}  // namespace rcpconv
