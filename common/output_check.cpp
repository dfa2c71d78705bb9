#include "common/output_check.h"

#include <system_error>

#include "common/file_identity.h"
#include "common/io_text.h"

namespace th02 {
namespace {

constexpr std::string_view STANDARD_INPUT = "-";

bool is_the_input(std::string_view input, const std::filesystem::path& output, input_identity identity) {
  if (input == STANDARD_INPUT) return false;
  if (identity == input_identity::any_file) return is_same_file(std::string(input), output.string());
  std::error_code error;
  return std::filesystem::equivalent(std::filesystem::path(input), output, error) && !error;
}

}  // namespace

bool output_may_be_written(std::string_view input, const std::filesystem::path& output, const output_rules& rules,
                           std::string& problem) {
  if (is_the_input(input, output, rules.identity)) {
    problem = "is the input file; give another output name";
    return false;
  }
  return output_holds_no_song(output, rules, problem);
}

bool output_holds_no_song(const std::filesystem::path& output, const output_rules& rules, std::string& problem) {
  // A second song named where the output belongs, say.
  bool holds_song = false;
  io_error error;
  if (!rules.find_song(output, holds_song, error)) {
    problem = check_error_text(error);
    return false;
  }
  if (holds_song) {
    problem = rules.holds_song_problem;
    return false;
  }
  return true;
}

std::string check_error_text(const io_error& error) { return "cannot check whether it holds a song: " + io_reason(error); }

}  // namespace th02
