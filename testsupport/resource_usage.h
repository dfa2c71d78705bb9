// The resource tests' measurements: a program run under GNU time's -v
// (Debian: time), and the figures read from its report. A test measures
// only where the figures are the program's own: not under the sanitizers
// (whose memory and time would be measured), not against a Windows build
// (Wine's would).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "process.h"

namespace testsupport {

inline constexpr const char* TIME_PROGRAM = "/usr/bin/time";

// Why this build cannot measure a program's resources here, or empty.
std::string resource_test_skip_reason();

// The figures of one run, -1 where the report gave none.
struct resource_usage {
  long peak_kb = -1;           // "Maximum resident set size (kbytes)"
  double cpu_seconds = -1;     // user and system time
  double elapsed_seconds = -1; // "Elapsed (wall clock) time"
};

resource_usage read_time_report(const std::string& report);

struct measured_run {
  run_result result;
  resource_usage usage;
  std::string report;  // time -v's report, for a failure's message
};

// Runs `program` with `args` in `cwd` under time -v, as run_host_program
// runs a program.
measured_run run_measured(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& cwd, const std::vector<std::string>& env = {});

}  // namespace testsupport
