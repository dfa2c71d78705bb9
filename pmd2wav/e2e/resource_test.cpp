// Long renders stay within a few MiB of memory, however long the WAV: the
// program makes and writes it block by block. A collection (-d) of hostile
// songs stays within its memory budget: what a song may take is held before
// it is taken, and the rhythm sounds are decoded once, bounded, for all the
// songs. Peak memory is measured with
// /usr/bin/time -v (Debian: time); the test is skipped without it, under
// the sanitizers (whose own memory would be measured) and against a
// Windows build.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "pmd_builder.h"
#include "process.h"
#include "resource_usage.h"
#include "vgm_builder.h"
#include "wav_builder.h"

namespace {

using testsupport::temp_dir;

// The VGM (a few hundred bytes), the chip, the resampler's table and
// buffers, the program itself.
constexpr long MAX_PEAK_KB = 16 * 1024;
// A collection's budget (256 MiB) and the program and its workers' own
// memory beside it, with room for a loaded machine's timing.
constexpr long MAX_COLLECTION_PEAK_KB = 320 * 1024;
// Thirty songs: more than the workers of any machine that runs the tests.
constexpr int HOSTILE_SONGS = 30;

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

// `bytes` gzipped, as a .vgz holds them.
std::vector<std::uint8_t> gzipped(const std::vector<std::uint8_t>& bytes) {
  z_stream stream{};
  constexpr int GZIP_WINDOW_BITS = 15 + 16;
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, GZIP_WINDOW_BITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(bytes.size())));
  stream.next_in = const_cast<Bytef*>(bytes.data());
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Writes `count` copies of `bytes` into `dir` as song1`extension`, …, and
// gives the arguments of -d out over them.
std::vector<std::string> collection_of(const std::filesystem::path& dir, const std::vector<std::uint8_t>& bytes,
                                       int count, const std::string& extension) {
  std::vector<std::string> args = {"-q", "-d", "out"};
  for (int i = 1; i <= count; ++i) {
    const std::string name = "song" + std::to_string(i) + extension;
    testsupport::write_file(dir / name, bytes);
    args.push_back(name);
  }
  return args;
}

long measured_peak(const std::vector<std::string>& args, const std::filesystem::path& dir, int status,
                   const std::string& what) {
  const testsupport::measured_run run = testsupport::run_measured(program(), args, dir);
  EXPECT_EQ(run.result.status, status) << run.result.err;
  EXPECT_GT(run.usage.peak_kb, 0) << run.report;
  std::cout << what << ": peak " << run.usage.peak_kb << " kB\n";
  return run.usage.peak_kb;
}

// Songs of 64 MiB: VGMs (a second of sound, then zeros), and small .vgz
// files that unpack to them. A worker holds a file's size before it reads
// it and the unpacked file's bound before it unpacks.
TEST(Pmd2wavResources, ACollectionOfLargeFilesIsReadWithinItsBudget) {
  if (const std::string why = testsupport::resource_test_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  temp_dir dir;
  std::vector<std::uint8_t> vgm = pmd2wav::testing::build_vgm("ym2608 7987200\nwait 44100\nend");
  vgm.resize(std::size_t{64} << 20);
  const std::vector<std::uint8_t> vgz = gzipped(vgm);
  ASSERT_LT(vgz.size(), std::size_t{1} << 20);
  const long packed = measured_peak(collection_of(dir.path, vgz, HOSTILE_SONGS, ".vgz"), dir.path, 0,
                                    std::to_string(HOSTILE_SONGS) + " .vgz of 64 MiB unpacked");
  EXPECT_LT(packed, MAX_COLLECTION_PEAK_KB);

  // One file on the disk, under every name.
  testsupport::write_file(dir.path / "song1.vgm", vgm);
  std::vector<std::string> args = {"-q", "-d", "out", "song1.vgm"};
  for (int i = 2; i <= HOSTILE_SONGS; ++i) {
    const std::string name = "song" + std::to_string(i) + ".vgm";
    std::filesystem::create_hard_link(dir.path / "song1.vgm", dir.path / name);
    args.push_back(name);
  }
  const long plain = measured_peak(args, dir.path, 0, std::to_string(HOSTILE_SONGS) + " VGMs of 64 MiB");
  EXPECT_LT(plain, MAX_COLLECTION_PEAK_KB);
}

// A tiny PMD song whose six FM parts change voice before every note of one
// tick at a fast Timer B (250): the driver's log reaches its cap of writes.
// A worker holds the log's bound before the driver plays.
TEST(Pmd2wavResources, ACollectionOfSongsThatWriteWithoutEndLogsWithinItsBudget) {
  if (const std::string why = testsupport::resource_test_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  const std::vector<std::uint8_t> song = pmd::testing::fast_writing_song().build();
  ASSERT_LT(song.size(), 1024u);
  temp_dir dir;
  std::vector<std::string> args = collection_of(dir.path, song, HOSTILE_SONGS, ".M");
  const long peak = measured_peak(args, dir.path, 1, std::to_string(HOSTILE_SONGS) + " songs at the cap of writes");
  EXPECT_LT(peak, MAX_COLLECTION_PEAK_KB);
}

// An 8-bit WAV of `samples` samples of silence.
std::vector<std::uint8_t> silent_wav_8(std::size_t samples) {
  return pmd2wav::testing::wav_file({pmd2wav::testing::fmt_chunk(1, 1, 44'100, 8),
                                     {"data", std::vector<std::uint8_t>(samples, 0x80), std::nullopt}});
}

void write_rhythm_folder(const std::filesystem::path& folder, std::size_t samples) {
  std::filesystem::create_directory(folder);
  const std::vector<std::uint8_t> wav = silent_wav_8(samples);
  for (const char* name : {"2608_BD.WAV", "2608_SD.WAV", "2608_TOP.WAV", "2608_HH.WAV", "2608_TOM.WAV", "2608_RIM.WAV"})
    testsupport::write_file(folder / name, wav);
}

// The rhythm sounds are decoded once for every song: a collection over a
// folder just within their bound holds them once. A folder of six 16 MiB
// 8-bit WAVs (192 MiB decoded) is refused before any song is played.
TEST(Pmd2wavResources, TheRhythmSoundsAreBoundedAndSharedByTheSongs) {
  if (const std::string why = testsupport::resource_test_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  temp_dir dir;
  // 6 x 1.25 Mi samples: 15 MiB decoded.
  write_rhythm_folder(dir.path / "rhythm", std::size_t{5} << 18);
  const std::vector<std::uint8_t> vgm =
      pmd2wav::testing::build_vgm("ym2608 7987200\n" + pmd2wav::testing::sine_tone_lines(4, 1038) + "wait 441000\nend");
  std::vector<std::string> args = collection_of(dir.path, vgm, 20, ".vgm");
  args.insert(args.begin(), {"--rhythm", "rhythm"});
  EXPECT_LT(measured_peak(args, dir.path, 0, "20 songs with 15 MiB of rhythm sounds"), 64 * 1024);

  write_rhythm_folder(dir.path / "huge", (std::size_t{16} << 20) - 44);
  const testsupport::measured_run run =
      testsupport::run_measured(program(), {"--rhythm", "huge", "song1.vgm", "song1.wav"}, dir.path);
  EXPECT_EQ(run.result.status, 1);
  EXPECT_EQ(run.result.err, "pmd2wav: huge: its rhythm sounds decode to more than 16 MiB\n");
  std::cout << "six 16 MiB rhythm WAVs: peak " << run.usage.peak_kb << " kB\n";
  EXPECT_LT(run.usage.peak_kb, 96 * 1024);
}

}  // namespace
