#include "collection.h"

#include "common/collection_names.h"

#include "common/ascii.h"

namespace rcp2smf {

std::optional<std::filesystem::path> collection_output_path(const std::filesystem::path& directory,
                                                            const std::filesystem::path& input) {
  return th02::output_in_folder(directory, input, ".mid");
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
  outputs.clear();
  outputs.reserve(files.size());
  for (const std::string& file : files) {
    auto output = collection_output_path(directory, file);
    if (!output) {
      problem = "'" + file + "' names no file";
      return false;
    }
    outputs.push_back(*output);
  }
  if (auto collision = first_name_collision(outputs)) {
    problem = "'" + files[collision->first] + "' and '" + files[collision->second] + "' would both be converted to '" +
              outputs[collision->second].filename().string() + "'";
    return false;
  }
  return true;
}

}  // namespace rcp2smf
