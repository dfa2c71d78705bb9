// Whether a program may write its output where it is told to: never over
// the file it reads, nor over a song. What a song is, and the words for a
// file that holds one, are the program's rules.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/file_io.h"

namespace th02 {

// How a program tells whether the file `path` holds a song: `holds_song`
// true when it is a regular file (links followed) that does; no file, and
// what is no regular file, holds none. False, with `error`, when it is a
// regular file whose start cannot be read, so that it cannot be told.
using song_finder = bool (*)(const std::filesystem::path& path, bool& holds_song, io_error& error);

// When an output is the input's own file.
enum class input_identity {
  any_file,           // one file by its identity (is_same_file), whatever it is: a device named twice too
  files_and_folders,  // one regular file or folder (std::filesystem::equivalent): never a device or a FIFO
};

struct output_rules {
  song_finder find_song = nullptr;
  std::string_view holds_song_problem;  // "is an RCP song; give another output name"
  input_identity identity = input_identity::any_file;
};

// Whether the output of `input` (a path, or "-" for standard input, which
// no output is) may be written to `output`. False, with `problem` the
// message's reason, when `output` is the input ("is the input file; give
// another output name"), holds a song (rules.holds_song_problem), or is a
// regular file whose start cannot be read (check_error_text). A symbolic
// link is judged as the file it leads to too (the whole chain followed, the
// target's own name telling what song it may hold): the write goes there.
bool output_may_be_written(std::string_view input, const std::filesystem::path& output, const output_rules& rules,
                           std::string& problem);

// The song check alone, links judged as output_may_be_written judges them,
// without the input.
bool output_holds_no_song(const std::filesystem::path& output, const output_rules& rules, std::string& problem);

// "cannot check whether it holds a song: <reason>".
std::string check_error_text(const io_error& error);

}  // namespace th02
