#include "common/output_check.h"

#include <system_error>

#include "common/file_identity.h"
#include "common/io_text.h"

namespace th02 {
namespace {

constexpr std::string_view STANDARD_INPUT = "-";
// The most symbolic links followed from an output to the file it leads to;
// a longer chain the writer cannot follow either.
constexpr int MOST_LINKS = 40;

// The file `output` leads to: each symbolic link replaced by the path it
// names, read from the link's own folder. A dangling link leads to the name
// it holds; what is no link leads to itself.
std::filesystem::path resolved_output(const std::filesystem::path& output) {
  std::filesystem::path path = output;
  std::error_code error;
  for (int i = 0; i < MOST_LINKS && std::filesystem::is_symlink(path, error); ++i) {
    const std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (error) break;
    path = path.parent_path() / target;
  }
  return path;
}

// The song check of one name: the bytes there, by the rules of that name.
bool names_no_song(const std::filesystem::path& path, const output_rules& rules, std::string& problem) {
  bool holds_song = false;
  io_error error;
  if (!rules.find_song(path, holds_song, error)) {
    problem = check_error_text(error);
    return false;
  }
  if (holds_song) {
    problem = rules.holds_song_problem;
    return false;
  }
  return true;
}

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
  // A second song named where the output belongs, say; or a link named as
  // an output is, which the write follows to a song's own name.
  if (!names_no_song(output, rules, problem)) return false;
  const std::filesystem::path target = resolved_output(output);
  return target == output || names_no_song(target, rules, problem);
}

std::string check_error_text(const io_error& error) { return "cannot check whether it holds a song: " + io_reason(error); }

}  // namespace th02
