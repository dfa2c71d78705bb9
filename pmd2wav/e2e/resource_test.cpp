// Long renders stay within a few MiB of memory, however long the WAV: the
// program makes and writes it block by block. Peak memory is measured with
// /usr/bin/time -v (Debian: time); the test is skipped without it, under
// the sanitizers (whose own memory would be measured) and against a
// Windows build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "process.h"
#include "vgm_builder.h"

#if defined(__SANITIZE_ADDRESS__)
#define RESOURCE_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RESOURCE_TEST_SANITIZED 1
#endif
#endif

namespace {

using testsupport::temp_dir;

constexpr const char* TIME = "/usr/bin/time";
// The VGM (a few hundred bytes), the chip, the resampler's table and
// buffers, the program itself.
constexpr long MAX_PEAK_KB = 16 * 1024;

std::string program() { return testsupport::program_path("PMD2WAV_EXE", PMD2WAV_DEFAULT_EXE); }

long peak_kb(const std::string& report) {
  const std::string label = "Maximum resident set size (kbytes): ";
  const std::size_t at = report.find(label);
  return at == std::string::npos ? -1 : std::atol(report.c_str() + at + label.size());
}

TEST(Pmd2wavResources, LongRendersInLittleMemory) {
#ifdef RESOURCE_TEST_SANITIZED
  GTEST_SKIP() << "built with a sanitizer, whose own memory would be measured";
#endif
  if (testsupport::windows_platform()) GTEST_SKIP() << "measures this machine's processes";
  if (!std::filesystem::exists(TIME)) GTEST_SKIP() << TIME << " is missing (Debian package: time)";
  temp_dir dir;
  // A tone with a loop of six seconds: ten minutes of WAV (106 MB), to a file
  // and to standard output.
  testsupport::write_file(dir.path / "long.vgm",
                          pmd2wav::testing::build_vgm("ym2608 7987200\n" + pmd2wav::testing::sine_tone_lines(4, 1038) +
                                                      "loop\nwait 264600\nend"));
  for (const std::string output : {"long.wav", "/dev/null"}) {
    SCOPED_TRACE(output);
    const std::string report_file = (dir.path / "time.txt").string();
    auto result = testsupport::run_host_program(
        TIME, {"-v", "-o", report_file, program(), "--loops", "100", "--fade", "0", "--max-seconds", "3600",
               "long.vgm", output},
        dir.path);
    const std::string report = testsupport::read_file(report_file);
    std::filesystem::remove(report_file);
    EXPECT_EQ(result.status, 0) << result.err;
    if (output == "long.wav") {
      EXPECT_EQ(std::filesystem::file_size(dir.path / output), 44u + 4u * 600 * 44'100);
    }
    const long peak = peak_kb(report);
    EXPECT_GT(peak, 0) << report;
    EXPECT_LT(peak, MAX_PEAK_KB);
    std::cout << "600 s to " << output << ": peak " << peak << " kB\n";
  }
}

}  // namespace
