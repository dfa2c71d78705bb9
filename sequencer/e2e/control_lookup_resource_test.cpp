// A collection of songs in one folder, each naming control files that are
// not there: the folder is listed once for the whole run, not once a song,
// so that the run's time grows with the songs and not with their square.
// Measured with /usr/bin/time -v (Debian: time); skipped without it, under
// the sanitizers and against a Windows build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "process.h"
#include "rcp_builder.h"

#if defined(__SANITIZE_ADDRESS__)
#define RESOURCE_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RESOURCE_TEST_SANITIZED 1
#endif
#endif

namespace {

using namespace rcp2smf::testing;
using testsupport::temp_dir;

constexpr const char* TIME = "/usr/bin/time";

std::string program() { return testsupport::program_path("RCP2SMF_EXE", RCP2SMF_DEFAULT_EXE); }

// The seconds time -v gives after `label`.
double seconds_after(const std::string& report, const std::string& label) {
  const std::size_t at = report.find(label);
  return at == std::string::npos ? -1 : std::atof(report.c_str() + at + label.size());
}

TEST(Rcp2smfResources, ACollectionListsItsFolderOnceForItsControlFiles) {
#ifdef RESOURCE_TEST_SANITIZED
  GTEST_SKIP() << "built with a sanitizer, which slows every step";
#endif
  if (testsupport::windows_platform()) GTEST_SKIP() << "measures this machine's processes";
  if (!std::filesystem::exists(TIME)) GTEST_SKIP() << TIME << " is missing (Debian package: time)";

  // Each song names a missing CM6 and a missing GSD whose name is not
  // ASCII (曲.GSD in Shift-JIS), which no exact name can find.
  std::vector<std::uint8_t> song = build_rcp({note(60, 48, 24, 100)});
  const std::string cm6 = "NONE.CM6";
  const std::vector<std::uint8_t> gsd{0x8B, 0xC8, '.', 'G', 'S', 'D'};
  std::copy(cm6.begin(), cm6.end(), song.begin() + 0x1C6);
  std::copy(gsd.begin(), gsd.end(), song.begin() + 0x1D6);

  constexpr int SONGS = 5000;
  temp_dir dir;
  std::filesystem::create_directory(dir.path / "songs");
  std::vector<std::string> args{"-v", "-o", (dir.path / "time.txt").string(), program(), "-q", "-d", "out"};
  for (int i = 0; i < SONGS; ++i) {
    const std::string name = "songs/S" + std::to_string(10000 + i) + ".RCP";
    testsupport::write_file(dir.path / name, song);
    args.push_back(name);
  }
  auto result = testsupport::run_host_program(TIME, args, dir.path);
  const std::string report = testsupport::read_file(dir.path / "time.txt");
  EXPECT_EQ(result.status, 0) << result.err;
  std::size_t written = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path / "out")) ++written;
  EXPECT_EQ(written, static_cast<std::size_t>(SONGS));
  // Each song reading the folder again took about 31 s of processor time
  // here (4 s on 15 processors); one listing for the run, about 2 s.
  const double cpu = seconds_after(report, "User time (seconds): ") + seconds_after(report, "System time (seconds): ");
  EXPECT_GT(cpu, 0) << report;
  EXPECT_LT(cpu, 12.0) << report;
  std::cout << SONGS << " songs naming missing control files: " << cpu << " s of processor time\n";
}

}  // namespace
