// VARNOX's console text, all in one table: the usage, progress and closing
// lines on standard output, the failure messages on standard error, and the
// error record that the walk and the extraction fill when a step fails.
//
// Standard output is flushed before a failure is written, so a progress
// line stands before the failure it leads to even when both streams go to
// one file.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "common/file_io.h"

namespace varnox {

// What VARNOX finds wrong with an archive or with the place of a file it
// would write.
enum class finding {
  entries_incomplete,   // the directory ends inside a record, or past the measured size
  entry_broken,         // a record fails validate_directory_record
  name_broken,          // an unscrambled name fails check_entry_name
  data_incomplete,      // the archive ends inside an entry's stored bytes
  uncompress_failed,    // expand_runs refuses an entry's code
  archive_overwritten,  // an entry's file is the archive itself
  output_not_regular,   // an entry's name is taken by a device, FIFO or the like
};

// Why a step failed: a system operation, by its word ("fread", "malloc",
// ...) and the errno it left, or one of VARNOX's findings.
struct failure {
  const char* operation = nullptr;  // null for a finding
  int error_number = 0;
  finding found = finding::entries_incomplete;
};

failure operation_failed(const char* word, int error_number);
// A failed file operation of common's, by the C library's word for it.
failure operation_failed(const th02::io_error& error);
failure found(finding what);

// The text of a failure as VARNOX writes it to standard error: a finding's
// message as it stands, or "<word>: <the platform's text for the errno>"
// and a line end.
std::string failure_text(const failure& what);

// "Extracting NAME...\n".
std::string progress_text(std::string_view name);

inline constexpr std::string_view FINISHED_TEXT = "Finished extracting files.\n";

// "VARNO for TH02.", an empty line and the usage line.
void print_usage(std::FILE* out);

// Flushes `out`, then writes the failure's text on `err` and flushes it.
void report_failure(std::FILE* out, std::FILE* err, const failure& what);

// Flushes `out` at the end of a run and gives the run's exit status: a
// write to `out` that failed, now or before (a full disk), turns a run that
// succeeded into a failure, reported as "fwrite: <reason>". A run that
// failed already keeps its status and its one message.
int finish_output(std::FILE* out, std::FILE* err, int status);

}  // namespace varnox
