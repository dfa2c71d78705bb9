// The program's files: the output's default name, and the words in which a
// failed reading or writing of a file is reported. Reading and writing
// themselves are common's (common/file_io.h): the input is read whole up
// to RCP_MAX_FILE_SIZE, and the output replaced through a temporary file,
// so that a failure never leaves a partial file.
#pragma once

#include <filesystem>
#include <string>

#include "common/file_io.h"

namespace rcp2smf {

// The input's path with its extension replaced by ".mid" (added when it
// has none).
std::filesystem::path default_output_path(const std::filesystem::path& input);

// True when both paths name the same existing file.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// "is a directory", "cannot open: <reason>", "cannot read: <reason>".
std::string read_error_text(const th02::io_error& error);

// "cannot create: <reason>", "cannot write: <reason>", "cannot replace:
// <reason>", or that no temporary file name was found.
std::string write_error_text(const th02::io_error& error);

}  // namespace rcp2smf
