// The words in which rcp2smf and pmd2wav report a failed reading or writing
// of a file (an io_error of common/file_io.h), and their help, version and
// listing texts printed to standard output, where a failure to write is a
// failure of the run.
#pragma once

#include <string>
#include <string_view>

#include "common/file_io.h"

namespace th02 {

// The names the messages give the standard streams.
inline constexpr char STANDARD_INPUT_NAME[] = "standard input";
inline constexpr char STANDARD_OUTPUT_NAME[] = "standard output";

// The message of a file, a song or a run that memory ran out for, the same
// whichever C++ library the program is built with.
inline constexpr char NOT_ENOUGH_MEMORY[] = "not enough memory";

// The C library's words for the error's errno; "input/output error" when
// it left none.
std::string io_reason(const io_error& error);

// "is a directory", "cannot open: <reason>", "cannot read: <reason>", or
// NOT_ENOUGH_MEMORY.
std::string read_error_text(const io_error& error);

// "is a directory", "cannot create: <reason>", "cannot write: <reason>",
// "cannot replace: <reason>", or that no temporary file name was found.
std::string write_error_text(const io_error& error);

// Writes `text` to standard output and flushes it. False when it did not
// get through, after "<program>: standard output: <write_error_text>" on
// standard error.
bool print_text(std::string_view program, const char* text);

}  // namespace th02
