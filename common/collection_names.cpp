#include "common/collection_names.h"

#include <algorithm>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <stdio.h>
#else
#include <unistd.h>
#endif

namespace th02 {
namespace {

namespace fs = std::filesystem;

// The file name as UTF-8 (on Windows converted from UTF-16), ASCII letters
// in lower case; other bytes are compared as they are.
std::u8string folded_name(const fs::path& path) {
  std::u8string name = path.filename().u8string();
  for (char8_t& c : name) {
    if (c >= u8'A' && c <= u8'Z') c = static_cast<char8_t>(c - u8'A' + u8'a');
  }
  return name;
}

}  // namespace

std::optional<fs::path> output_in_folder(const fs::path& directory, const fs::path& input, std::string_view extension) {
  fs::path name = input.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  name.replace_extension(fs::path(extension));
  return directory / name;
}

bool collection_outputs(const fs::path& directory, std::span<const std::string> files, std::string_view extension,
                        std::string_view done, std::vector<fs::path>& outputs, std::string& problem) {
  outputs.clear();
  outputs.reserve(files.size());
  for (const std::string& file : files) {
    auto output = output_in_folder(directory, file, extension);
    if (!output) {
      problem = "'" + file + "' names no file";
      return false;
    }
    outputs.push_back(*output);
  }
  if (auto collision = first_name_collision(outputs)) {
    problem = collision_text(files[collision->first], files[collision->second], done, outputs[collision->second]);
    return false;
  }
  return true;
}

std::string collision_text(std::string_view first, std::string_view second, std::string_view done,
                           const fs::path& output) {
  // Built by appending: MinGW's gcc 12 warns falsely of an overlap in a
  // chain of concatenations.
  std::string text = "'";
  text.append(first).append("' and '").append(second).append("' would both be ").append(done).append(" to '");
  text.append(output.filename().string()).append("'");
  return text;
}

bool same_name_ignoring_case(const fs::path& a, const fs::path& b) { return folded_name(a) == folded_name(b); }

std::optional<std::pair<std::size_t, std::size_t>> first_name_collision(std::span<const fs::path> outputs) {
  // By folded name, and by position among equal names.
  std::vector<std::pair<std::u8string, std::size_t>> names;
  names.reserve(outputs.size());
  for (std::size_t i = 0; i < outputs.size(); ++i) names.emplace_back(folded_name(outputs[i]), i);
  std::sort(names.begin(), names.end());
  std::optional<std::pair<std::size_t, std::size_t>> first;
  for (std::size_t i = 1; i < names.size(); ++i) {
    if (names[i].first != names[i - 1].first) continue;
    std::pair<std::size_t, std::size_t> found{names[i - 1].second, names[i].second};
    // Within a group of equal names, each is paired with the one before.
    if (!first || found.second < first->second) first = found;
  }
  return first;
}

bool make_folder(const fs::path& directory, std::string& problem) {
  std::error_code error;
  fs::create_directories(directory, error);
  if (error) {
    problem = "cannot create the folder: " + error.message();
    return false;
  }
  if (!fs::is_directory(directory)) {
    problem = "is not a folder";
    return false;
  }
  return true;
}

bool standard_error_is_terminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

}  // namespace th02
