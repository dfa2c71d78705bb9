// What rcpconv costs on inputs far longer than any song can use: its peak
// memory, as /usr/bin/time -v measures it. Only the bytes that a stream can
// reach are read, so a run stays within a few megabytes whatever the input.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "mmd_song.h"
#include "process.h"
#include "resource_usage.h"

namespace {

namespace fs = std::filesystem;
using testsupport::run_result;
using testsupport::temp_dir;

// The input is 147,391 bytes at most and the RCP image about 1.2 MB; the
// rest is the program itself.
constexpr long PEAK_LIMIT_KB = 8 * 1024;

// Runs rcpconv with `args` in `dir` under /usr/bin/time -v.
testsupport::measured_run run_measured(const temp_dir& dir, const std::vector<std::string>& args) {
  return testsupport::run_measured(testsupport::program_path("RCPCONV_EXE", RCPCONV_DEFAULT_EXE), args, dir.path,
                                   {"LC_ALL=C"});
}

// A song of one note on every track.
mmd_testing::bytes small_song() {
  mmd_testing::mmd_song song;
  song.title = "Hello";
  song.streams[0].events = {{0x3C, 0x30, 0x28, 0x64}};
  return mmd_testing::build_mmd(song);
}

TEST(RcpconvResources, ASparse2GiBSongConvertsInAFewMegabytes) {
  if (const std::string reason = testsupport::resource_test_skip_reason(); !reason.empty()) GTEST_SKIP() << reason;
  temp_dir dir;
  testsupport::write_file(dir.path / "SMALL.MMD", small_song());
  testsupport::write_file(dir.path / "HUGE.MMD", small_song());
  fs::resize_file(dir.path / "HUGE.MMD", std::uintmax_t{2} << 30);

  const testsupport::measured_run small = run_measured(dir, {"SMALL.MMD"});
  const testsupport::measured_run huge = run_measured(dir, {"HUGE.MMD"});
  std::cout << "peak memory: " << small.usage.peak_kb << " kB for the song alone, " << huge.usage.peak_kb
            << " kB with 2 GiB of holes after it\n";
  ASSERT_EQ(small.result.status, 0);
  ASSERT_EQ(huge.result.status, 0) << huge.result.out;
  EXPECT_EQ(testsupport::read_file(dir.path / "HUGE.RCP"), testsupport::read_file(dir.path / "SMALL.RCP"));
  ASSERT_GT(huge.usage.peak_kb, 0) << huge.result.err;
  EXPECT_LT(huge.usage.peak_kb, PEAK_LIMIT_KB);
}

// A device without end or size is read up to the bound and no further:
// endless zero bytes are a stream too long to convert.
TEST(RcpconvResources, AnEndlessInputIsReadOnlyAsFarAsAStreamCanReach) {
  if (const std::string reason = testsupport::resource_test_skip_reason(); !reason.empty()) GTEST_SKIP() << reason;
  if (!fs::exists("/dev/zero")) GTEST_SKIP() << "needs /dev/zero";
  temp_dir dir;
  // "/dev/zero" alone would be an option group.
  const testsupport::measured_run zero = run_measured(dir, {"/dev/./zero", "OUT.RCP"});
  std::cout << "peak memory: " << zero.usage.peak_kb << " kB for /dev/zero\n";
  EXPECT_EQ(zero.result.status, 1);
  EXPECT_EQ(zero.result.out,
            "\x83\x52\x83\x93\x83\x6f\x81\x5b\x83\x67\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82\xdc\x82\xb5\x82\xbd\n");
  EXPECT_TRUE(testsupport::list_dir(dir.path).empty());
  ASSERT_GT(zero.usage.peak_kb, 0) << zero.result.err;
  EXPECT_LT(zero.usage.peak_kb, PEAK_LIMIT_KB);
}

// Under a limit on the address space, from too small to start the program
// up to enough to convert: every run either writes the RCP file or writes
// nothing, and in between, where the song is read but its image does not
// fit, the run says that memory could not be allocated.
TEST(RcpconvResources, ReportsAnAllocationThatReallyFails) {
  if (const std::string reason = testsupport::resource_test_skip_reason(); !reason.empty()) GTEST_SKIP() << reason;
  temp_dir dir;
  testsupport::write_file(dir.path / "SMALL.MMD", small_song());
  testsupport::write_file(dir.path / "HUGE.MMD", small_song());
  fs::resize_file(dir.path / "HUGE.MMD", std::uintmax_t{2} << 30);
  ASSERT_EQ(run_measured(dir, {"SMALL.MMD"}).result.status, 0);
  const std::string expected = testsupport::read_file(dir.path / "SMALL.RCP");
  fs::remove(dir.path / "SMALL.RCP");

  const std::string program = testsupport::program_path("RCPCONV_EXE", RCPCONV_DEFAULT_EXE);
  const std::string out_of_memory =
      "\x83\x81\x83\x82\x83\x8a\x82\xf0\x8a\x6d\x95\xdb\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1"
      "\x82\xc5\x82\xb5\x82\xbd\n";
  long reported_at = -1;
  long converted_at = -1;
  for (long limit_kb = 1024; limit_kb <= 64 * 1024 && converted_at < 0; limit_kb += 64) {
    const run_result run = testsupport::run_host_program(
        "/bin/sh", {"-c", "ulimit -v " + std::to_string(limit_kb) + " && exec \"$0\" \"$@\"", program, "HUGE.MMD"},
        dir.path, {"LC_ALL=C"});
    const bool written = fs::exists(dir.path / "HUGE.RCP");
    if (run.status == 0) {
      converted_at = limit_kb;
      EXPECT_TRUE(written && testsupport::read_file(dir.path / "HUGE.RCP") == expected) << limit_kb;
    } else {
      EXPECT_FALSE(written) << limit_kb << " kB: " << run.status << " " << run.out << run.err;
      if (run.status == 1 && run.out == out_of_memory && reported_at < 0) reported_at = limit_kb;
    }
  }
  std::cout << "address space: the memory message from " << reported_at << " kB, converted from " << converted_at
            << " kB\n";
  EXPECT_GT(reported_at, 0);
  EXPECT_GT(converted_at, reported_at);
}

}  // namespace
