// Converting a collection of inputs into one folder: where each output
// goes, which inputs would write to the same file, and the folder itself.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace th02 {

// `directory` / the input's own file name with its extension replaced by
// `extension` (".mid"; added when it has none); the input's folders are not
// kept. Nothing when the input names no file ("", "dir/", "..").
std::optional<std::filesystem::path> output_in_folder(const std::filesystem::path& directory,
                                                      const std::filesystem::path& input,
                                                      std::string_view extension);

// True when two file names are the same but for the case of ASCII letters.
bool same_name_ignoring_case(const std::filesystem::path& a, const std::filesystem::path& b);

// The positions of the first two of `outputs` (in the order of the second)
// whose file names are the same ignoring the case of ASCII letters, as on
// the file systems that do not tell them apart.
std::optional<std::pair<std::size_t, std::size_t>> first_name_collision(
    std::span<const std::filesystem::path> outputs);

// The outputs of `files` in `directory`, one for each (output_in_folder
// with `extension`). False, with `problem` the usage error, when a file
// names no file ("'dir/' names no file") or two outputs would collide
// ("'a/X.M' and 'b/x.m' would both be rendered to 'x.wav'", `done` the
// program's word for what it does to a file: "rendered", "converted").
bool collection_outputs(const std::filesystem::path& directory, std::span<const std::string> files,
                        std::string_view extension, std::string_view done, std::vector<std::filesystem::path>& outputs,
                        std::string& problem);

// The usage error for inputs `first` and `second` whose outputs would both
// be `output`: "'a/X.M' and 'b/x.m' would both be rendered to 'x.wav'".
std::string collision_text(std::string_view first, std::string_view second, std::string_view done,
                           const std::filesystem::path& output);

// Creates `directory` (and its parents) when missing. False when it cannot
// be made or is no folder, `problem` then saying so ("cannot create the
// folder: <reason>", "is not a folder").
bool make_folder(const std::filesystem::path& directory, std::string& problem);

// True when standard error is a terminal (where progress is shown).
bool standard_error_is_terminal();

}  // namespace th02
