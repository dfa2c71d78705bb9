#include "collection.h"

#include <string_view>

#include "common/collection_names.h"

namespace rcp2smf {
namespace {

constexpr std::string_view SMF_EXTENSION = ".mid";

}  // namespace

std::optional<std::filesystem::path> collection_output_path(const std::filesystem::path& directory,
                                                            const std::filesystem::path& input) {
  return th02::output_in_folder(directory, input, SMF_EXTENSION);
}

bool same_name_ignoring_case(const std::filesystem::path& a, const std::filesystem::path& b) {
  return th02::same_name_ignoring_case(a, b);
}

std::optional<std::pair<std::size_t, std::size_t>> first_name_collision(
    std::span<const std::filesystem::path> outputs) {
  return th02::first_name_collision(outputs);
}

bool collection_outputs(const std::filesystem::path& directory, std::span<const std::string> files,
                        std::vector<std::filesystem::path>& outputs, std::string& problem) {
  return th02::collection_outputs(directory, files, SMF_EXTENSION, "converted", outputs, problem);
}

}  // namespace rcp2smf
