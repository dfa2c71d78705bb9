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
#include "resource_usage.h"
#include "vgm_builder.h"

namespace {

using testsupport::temp_dir;

// The VGM (a few hundred bytes), the chip, the resampler's table and
// buffers, the program itself.
constexpr long MAX_PEAK_KB = 16 * 1024;

std::string program() { return testsupport::program_path("PMD2WAV_EXE", PMD2WAV_DEFAULT_EXE); }

TEST(Pmd2wavResources, LongRendersInLittleMemory) {
  if (const std::string why = testsupport::resource_test_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  temp_dir dir;
  // A tone with a loop of six seconds: ten minutes of WAV (106 MB), to a file
  // and to standard output.
  testsupport::write_file(dir.path / "long.vgm",
                          pmd2wav::testing::build_vgm("ym2608 7987200\n" + pmd2wav::testing::sine_tone_lines(4, 1038) +
                                                      "loop\nwait 264600\nend"));
  for (const std::string output : {"long.wav", "/dev/null"}) {
    SCOPED_TRACE(output);
    const testsupport::measured_run run = testsupport::run_measured(
        program(), {"--loops", "100", "--fade", "0", "--max-seconds", "3600", "long.vgm", output}, dir.path);
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    if (output == "long.wav") {
      EXPECT_EQ(std::filesystem::file_size(dir.path / output), 44u + 4u * 600 * 44'100);
    }
    const long peak = run.usage.peak_kb;
    EXPECT_GT(peak, 0) << run.report;
    EXPECT_LT(peak, MAX_PEAK_KB);
    std::cout << "600 s to " << output << ": peak " << peak << " kB\n";
  }
}

}  // namespace
