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
#include "resource_usage.h"

namespace {

using varnox::testing::encode_record;

// VARNOX run with `args` in `dir` under time -v.
testsupport::measured_run run_measured(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  return testsupport::run_measured(testsupport::program_path("VARNOX_EXE", VARNOX_DEFAULT_EXE), args, dir);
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
  if (const std::string why = testsupport::resource_test_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  constexpr std::uint32_t SIZE = 0xFFFFFFFF;
  const char* const names[] = {"TUNE.MMD", "JINGLE.M", "BOSS.M26"};
  varnox::testing::archive_description archive;
  for (const char* name : names) archive.entries.push_back({.raw_record = encode_record(0x9595, name, 1, SIZE, 128)});
  const std::string bytes = varnox::testing::build_archive(archive) + varnox::testing::scramble_payload("S");
  ASSERT_EQ(bytes.size(), 129u);

  testsupport::temp_dir dir;
  testsupport::write_file(dir.path / "ARCHIVE", bytes);
  const testsupport::measured_run run = run_measured(dir.path, {"ARCHIVE"});
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(run.result.out,
            "Extracting TUNE.MMD...\nExtracting JINGLE.M...\nExtracting BOSS.M26...\nFinished extracting files.\n");
  ASSERT_GE(run.usage.peak_kb, 0) << run.result.err;
  ASSERT_GE(run.usage.elapsed_seconds, 0) << run.result.err;

  std::uint64_t blocks = 0;
  for (const char* name : names) {
    const std::filesystem::path path = dir.path / name;
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0) << name;
    EXPECT_EQ(static_cast<std::uint64_t>(status.st_size), SIZE) << name;
    blocks += static_cast<std::uint64_t>(status.st_blocks);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr) << name;
    EXPECT_EQ(std::fgetc(file), 'S') << name;
    // Samples of the tail, its end included.
    for (const std::uint64_t at : {std::uint64_t{1}, std::uint64_t{1} << 30, std::uint64_t{3} << 30,
                                   std::uint64_t{SIZE} - (1 << 16)}) {
      EXPECT_TRUE(zero_bytes_at(file, at, 1 << 16)) << name << " at " << at;
    }
    EXPECT_TRUE(zero_bytes_at(file, std::uint64_t{SIZE} - 1, 1)) << name;
    std::fclose(file);
  }
  std::printf("129-byte archive, 3 files of %u bytes: peak %ld KiB, %.2f s, %llu KiB of disk\n", SIZE,
              run.usage.peak_kb, run.usage.elapsed_seconds, static_cast<unsigned long long>(blocks / 2));
  EXPECT_LT(run.usage.peak_kb, 32 * 1024) << "memory bounded by the stored size, not the extracted size";
  EXPECT_LE(blocks * 512, std::uint64_t{3} << 20) << "the zero tails are holes";
  EXPECT_LT(run.usage.elapsed_seconds, 5.0);
}

// 100 music records that all point at one run-length code of about 62 KB,
// each expanding it to 8,000,000 bytes: without a bound over the archive
// the run would write 800 MB from an archive of 65 KB. What the run writes,
// holes not counted, stays within 129 bytes for each archive byte: the
// first file is written, the second refused as a broken record.
TEST(VarnoxResources, OneCodeSharedByAHundredRecords) {
  if (const std::string why = testsupport::resource_test_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  constexpr std::size_t RECORDS = 100;
  const std::string content(8000000, 'M');
  const std::string code = varnox::testing::encode_runs(content);
  const auto data_offset = static_cast<std::uint32_t>(32 * (RECORDS + 1));
  varnox::testing::archive_description archive;
  for (std::size_t i = 0; i < RECORDS; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "S%02zu.M", i);
    archive.entries.push_back({.raw_record = encode_record(0x9595, name, static_cast<std::uint32_t>(code.size()),
                                                           static_cast<std::uint32_t>(content.size()), data_offset)});
  }
  const std::string bytes = varnox::testing::build_archive(archive) + varnox::testing::scramble_payload(code);
  ASSERT_EQ(bytes.size(), data_offset + code.size());

  testsupport::temp_dir dir;
  testsupport::write_file(dir.path / "ARCHIVE", bytes);
  const testsupport::measured_run run = run_measured(dir.path, {"ARCHIVE"});
  ASSERT_GE(run.usage.peak_kb, 0) << run.result.err;
  ASSERT_GE(run.usage.elapsed_seconds, 0) << run.result.err;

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
              bytes.size(), RECORDS, code.size(), static_cast<unsigned long long>(files),
              static_cast<unsigned long long>(apparent), static_cast<unsigned long long>(written), run.usage.peak_kb,
              run.usage.elapsed_seconds);
  EXPECT_EQ(run.result.status, 1);
  EXPECT_EQ(testsupport::console_text(run.result.out), "Extracting S00.M...\n");
  // The message has no line end.
  EXPECT_EQ(run.result.err, "VARNO: File entry seems broken.");
  EXPECT_EQ(files, 1u);
  EXPECT_LE(apparent, 129 * bytes.size());
  EXPECT_LE(written, 129 * bytes.size() + (1 << 20)) << "the files' blocks, a little more than their bytes";
  EXPECT_LT(run.usage.peak_kb, 32 * 1024);
  EXPECT_LT(run.usage.elapsed_seconds, 1.0);
}

}  // namespace
