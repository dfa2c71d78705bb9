// The program's ends of the walk: the archive as a byte stream, and each
// music file written into the current directory, with the console text on
// standard output and standard error as it comes.
#pragma once

#include <cstdio>

#include "archive_io.h"

namespace varnox {

// A stream open for binary reading. Measuring seeks to its end and back to
// 0 and clears its indicators; a short read has ended when the stream's
// end-of-file indicator is set, and failed ("fread") otherwise.
archive_source stream_source(std::FILE* archive);

struct directory_files {
  std::FILE* archive = nullptr;  // the archive, never overwritten
  std::FILE* out = nullptr;      // progress and closing lines
  std::FILE* err = nullptr;      // the failure, after `out` is flushed
};

// Writes each entry to the file of its name in the current directory. The
// file is opened in place and looked at before anything of it changes: the
// archive itself and anything but a regular file are refused untouched.
// The zero tail after a code that ends early is a hole.
walk_sink directory_sink(directory_files& files);

}  // namespace varnox
