#include "collection.h"

#include <algorithm>
#include <vector>

#include "common/ascii.h"

namespace rcp2smf {
namespace {

// The file name as UTF-8 (on Windows converted from UTF-16), ASCII letters
// in lower case; other bytes are compared as they are.
std::u8string folded_name(const std::filesystem::path& path) {
  return th02::ascii_lowered(path.filename().u8string());
}

}  // namespace

std::optional<std::filesystem::path> collection_output_path(const std::filesystem::path& directory,
                                                            const std::filesystem::path& input) {
  std::filesystem::path name = input.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  name.replace_extension(".mid");
  return directory / name;
}

bool same_name_ignoring_case(const std::filesystem::path& a, const std::filesystem::path& b) {
  return folded_name(a) == folded_name(b);
}

std::optional<std::pair<std::size_t, std::size_t>> first_name_collision(
    std::span<const std::filesystem::path> outputs) {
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

}  // namespace rcp2smf
