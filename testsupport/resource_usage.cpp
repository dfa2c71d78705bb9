#include "resource_usage.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESTSUPPORT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TESTSUPPORT_SANITIZED 1
#endif
#endif

namespace testsupport {
namespace {

// The text after "<label>: " on a line of the report, or an empty one.
std::string value_of(const std::string& report, const std::string& label) {
  const std::size_t at = report.find(label + ": ");
  if (at == std::string::npos) return {};
  const std::size_t start = at + label.size() + 2;
  return report.substr(start, report.find('\n', start) - start);
}

// Seconds from "h:mm:ss" or "m:ss.cc".
double clock_seconds(const std::string& clock) {
  double seconds = 0;
  std::size_t start = 0;
  for (std::size_t colon; (colon = clock.find(':', start)) != std::string::npos; start = colon + 1) {
    seconds = (seconds + std::atof(clock.substr(start, colon - start).c_str())) * 60;
  }
  return seconds + std::atof(clock.substr(start).c_str());
}

}  // namespace

std::string resource_test_skip_reason() {
#ifdef TESTSUPPORT_SANITIZED
  return "built with a sanitizer, whose own memory and time would be measured";
#else
  if (windows_platform()) return "measures this machine's processes, not Wine's";
  if (!std::filesystem::exists(TIME_PROGRAM)) return std::string(TIME_PROGRAM) + " is missing (Debian package: time)";
  return {};
#endif
}

resource_usage read_time_report(const std::string& report) {
  resource_usage usage;
  const std::string peak = value_of(report, "Maximum resident set size (kbytes)");
  if (!peak.empty()) usage.peak_kb = std::atol(peak.c_str());
  const std::string user = value_of(report, "User time (seconds)");
  const std::string system = value_of(report, "System time (seconds)");
  if (!user.empty() && !system.empty()) usage.cpu_seconds = std::atof(user.c_str()) + std::atof(system.c_str());
  const std::string clock = value_of(report, "Elapsed (wall clock) time (h:mm:ss or m:ss)");
  if (!clock.empty()) usage.elapsed_seconds = clock_seconds(clock);
  return usage;
}

measured_run run_measured(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& cwd, const std::vector<std::string>& env) {
  const std::filesystem::path report_file = cwd / ".time-report";
  std::vector<std::string> words{"-v", "-o", report_file.string(), program};
  words.insert(words.end(), args.begin(), args.end());
  measured_run run;
  run.result = run_host_program(TIME_PROGRAM, words, cwd, env);
  std::ifstream in(report_file);
  run.report.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  in.close();
  std::filesystem::remove(report_file);
  run.usage = read_time_report(run.report);
  return run;
}

}  // namespace testsupport
