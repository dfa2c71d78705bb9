// Converting a collection of songs into one folder: where each SMF goes,
// and which inputs would write to the same file; common/collection.h's,
// for SMFs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace rcp2smf {

// `directory` / the input's own file name with its extension replaced by
// ".mid" (added when it has none); the input's folders are not kept.
// Nothing when the input names no file ("", "dir/", "..").
std::optional<std::filesystem::path> collection_output_path(const std::filesystem::path& directory,
                                                            const std::filesystem::path& input);

// True when two file names are the same but for the case of ASCII letters.
bool same_name_ignoring_case(const std::filesystem::path& a, const std::filesystem::path& b);

// The positions of the first two of `outputs` (in the order of the second)
// whose file names are the same ignoring the case of ASCII letters, as on
// the file systems that do not tell them apart.
std::optional<std::pair<std::size_t, std::size_t>> first_name_collision(
    std::span<const std::filesystem::path> outputs);

// The outputs of `files` in `directory`, one for each. False, with `problem`
// the usage error, when a file names no file or two outputs would collide.
bool collection_outputs(const std::filesystem::path& directory, std::span<const std::string> files,
                        std::vector<std::filesystem::path>& outputs, std::string& problem);

}  // namespace rcp2smf
