// What VARNOX costs on archives made to cost much: peak memory as
// /usr/bin/time -v measures it, disk blocks as st_blocks counts them, and
// time. Run on a plain build only: the sanitizers' own memory would hide the
// program's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "process.h"

#if defined(__SANITIZE_ADDRESS__)
#define VARNOX_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARNOX_SANITIZED 1
#endif
#endif

namespace {

using varnox::testing::encode_record;

constexpr const char* time_program = "/usr/bin/time";

struct measured_run {
  testsupport::run_result result;
  long peak_kib = -1;   // "Maximum resident set size (kbytes)"
  double seconds = -1;  // "Elapsed (wall clock) time"
};

// The text after "<label>: " on a line of /usr/bin/time -v's report, or
// an empty one.
std::string report_value(const std::string& report, const std::string& label) {
  const std::size_t at = report.find(label + ": ");
  if (at == std::string::npos) return {};
  const std::size_t start = at + label.size() + 2;
  return report.substr(start, report.find('\n', start) - start);
}

// Seconds from "h:mm:ss" or "m:ss.cc".
double seconds_of(const std::string& clock) {
  double seconds = 0;
  std::size_t start = 0;
  for (std::size_t colon; (colon = clock.find(':', start)) != std::string::npos; start = colon + 1) {
    seconds = (seconds + std::stod(clock.substr(start, colon - start))) * 60;
  }
  return seconds + std::stod(clock.substr(start));
}

// Runs VARNOX under /usr/bin/time -v in `dir`.
measured_run run_measured(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  std::vector<std::string> words = {"-v", testsupport::program_path("VARNOX_EXE", VARNOX_DEFAULT_EXE)};
  words.insert(words.end(), args.begin(), args.end());
  measured_run run;
  run.result = testsupport::run_host_program(time_program, words, dir);
  const std::string peak = report_value(run.result.err, "Maximum resident set size (kbytes)");
  const std::string clock = report_value(run.result.err, "Elapsed (wall clock) time (h:mm:ss or m:ss)");
  if (!peak.empty()) run.peak_kib = std::stol(peak);
  if (!clock.empty()) run.seconds = seconds_of(clock);
  return run;
}

void skip_unless_measurable() {
#ifdef VARNOX_SANITIZED
  GTEST_SKIP() << "built with a sanitizer: its memory is not the program's";
#endif
  if (testsupport::windows_platform()) GTEST_SKIP() << "measures the program of this machine";
  if (!std::filesystem::exists(time_program)) GTEST_SKIP() << "no " << time_program << " (Debian package time)";
}

// True when the `count` bytes at `offset` of the open file are all zero.
bool zero_bytes_at(std::FILE* file, std::uint64_t offset, std::size_t count) {
  std::vector<char> bytes(count, '\x55');
  if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  if (std::fread(bytes.data(), 1, count, file) != count) return false;
  return std::all_of(bytes.begin(), bytes.end(), [](char b) { return b == 0; });
}

// 129 bytes: three records whose one stored byte (at offset 128) states an
// extracted size of 4 GiB less one byte, and the closing record. Each file
// is that byte and a tail of zero bytes.
TEST(VarnoxResources, A129ByteArchiveOfThreeFourGiBFiles) {
  skip_unless_measurable();
  constexpr std::uint32_t size = 0xFFFFFFFF;
  const char* const names[] = {"TUNE.MMD", "JINGLE.M", "BOSS.M26"};
  varnox::testing::archive_description archive;
  for (const char* name : names) archive.entries.push_back({.raw_record = encode_record(0x9595, name, 1, size, 128)});
  const std::string bytes = varnox::testing::build_archive(archive) + varnox::testing::scramble_payload("S");
  ASSERT_EQ(bytes.size(), 129u);

  testsupport::temp_dir dir;
  testsupport::write_file(dir.path / "ARCHIVE", bytes);
  const measured_run run = run_measured(dir.path, {"ARCHIVE"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(run.result.out,
            "Extracting TUNE.MMD...\nExtracting JINGLE.M...\nExtracting BOSS.M26...\nFinished extracting files.\n");
  ASSERT_GE(run.peak_kib, 0) << run.result.err;
  ASSERT_GE(run.seconds, 0) << run.result.err;

  std::uint64_t blocks = 0;
  for (const char* name : names) {
    const std::filesystem::path path = dir.path / name;
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0) << name;
    EXPECT_EQ(static_cast<std::uint64_t>(status.st_size), size) << name;
    blocks += static_cast<std::uint64_t>(status.st_blocks);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr) << name;
    EXPECT_EQ(std::fgetc(file), 'S') << name;
    // Samples of the tail, its end included.
    for (const std::uint64_t at : {std::uint64_t{1}, std::uint64_t{1} << 30, std::uint64_t{3} << 30,
                                   std::uint64_t{size} - (1 << 16)}) {
      EXPECT_TRUE(zero_bytes_at(file, at, 1 << 16)) << name << " at " << at;
    }
    EXPECT_TRUE(zero_bytes_at(file, std::uint64_t{size} - 1, 1)) << name;
    std::fclose(file);
  }
  std::printf("129-byte archive, 3 files of %u bytes: peak %ld KiB, %.2f s, %llu KiB of disk\n", size,
              run.peak_kib, run.seconds, static_cast<unsigned long long>(blocks / 2));
  EXPECT_LT(run.peak_kib, 32 * 1024) << "memory bounded by the stored size, not the extracted size";
  EXPECT_LE(blocks * 512, std::uint64_t{3} << 20) << "the zero tails are holes";
  EXPECT_LT(run.seconds, 5.0);
}

// 100 music records that all point at one run-length code of about 62 KB,
// each expanding it to 8,000,000 bytes: without a bound over the archive
// the run would write 800 MB from an archive of 65 KB. What the run writes,
// holes not counted, stays within 129 bytes for each archive byte: the
// first file is written, the second refused as a broken record.
TEST(VarnoxResources, OneCodeSharedByAHundredRecords) {
  skip_unless_measurable();
  constexpr std::size_t records = 100;
  const std::string content(8000000, 'M');
  const std::string code = varnox::testing::encode_runs(content);
  const auto data_offset = static_cast<std::uint32_t>(32 * (records + 1));
  varnox::testing::archive_description archive;
  for (std::size_t i = 0; i < records; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "S%02zu.M", i);
    archive.entries.push_back({.raw_record = encode_record(0x9595, name, static_cast<std::uint32_t>(code.size()),
                                                           static_cast<std::uint32_t>(content.size()), data_offset)});
  }
  const std::string bytes = varnox::testing::build_archive(archive) + varnox::testing::scramble_payload(code);
  ASSERT_EQ(bytes.size(), data_offset + code.size());

  testsupport::temp_dir dir;
  testsupport::write_file(dir.path / "ARCHIVE", bytes);
  const measured_run run = run_measured(dir.path, {"ARCHIVE"});
  ASSERT_GE(run.peak_kib, 0) << run.result.err;
  ASSERT_GE(run.seconds, 0) << run.result.err;

  std::uint64_t written = 0;  // bytes of the files, holes not counted
  std::uint64_t files = 0;
  std::uint64_t apparent = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
    if (entry.path().filename() == "ARCHIVE") continue;
    struct stat status;
    ASSERT_EQ(stat(entry.path().c_str(), &status), 0);
    written += static_cast<std::uint64_t>(status.st_blocks) * 512;
    apparent += static_cast<std::uint64_t>(status.st_size);
    ++files;
  }
  std::printf("%zu-byte archive, %zu records sharing a code of %zu bytes: %llu files, %llu bytes (%llu on disk), "
              "peak %ld KiB, %.2f s\n",
              bytes.size(), records, code.size(), static_cast<unsigned long long>(files),
              static_cast<unsigned long long>(apparent), static_cast<unsigned long long>(written), run.peak_kib,
              run.seconds);
  EXPECT_EQ(run.result.status, 1);
  EXPECT_EQ(testsupport::console_text(run.result.out), "Extracting S00.M...\n");
  // /usr/bin/time's report follows the program's own standard error, which
  // has no line end.
  EXPECT_TRUE(run.result.err.starts_with("VARNO: File entry seems broken.Command exited with non-zero status 1\n"))
      << run.result.err;
  EXPECT_EQ(files, 1u);
  EXPECT_LE(apparent, 129 * bytes.size());
  EXPECT_LE(written, 129 * bytes.size() + (1 << 20)) << "the files' blocks, a little more than their bytes";
  EXPECT_LT(run.peak_kib, 32 * 1024);
  EXPECT_LT(run.seconds, 1.0);
}

}  // namespace
