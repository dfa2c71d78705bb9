// Small songs whose loops would make a huge SMF: the program must stop at
// its budgets (an SMF of 128 MiB, ten million events for the whole song)
// with its message, write nothing, and stay well within 300 MB of memory
// on the way; converted as a collection (-d), many such songs together
// stay within 512 MiB. Songs within the budgets whose shape once made the
// conversion slow, and a collection whose songs name missing control files,
// must convert in little CPU time. Peak memory and CPU time are measured
// with /usr/bin/time -v (Debian: time); the tests are skipped without it,
// under the sanitizers (whose own memory and time would be measured) and
// against a Windows build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "process.h"
#include "resource_usage.h"
#include "rcp_builder.h"

namespace {

using namespace rcp2smf::testing;
using testsupport::temp_dir;

constexpr long MAX_PEAK_KB = 300 * 1000;

std::string program() { return testsupport::program_path("RCP2SMF_EXE", RCP2SMF_DEFAULT_EXE); }

// 24 bytes of exclusive message for user exclusive 1.
std::vector<std::uint8_t> long_exclusive() {
  return {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x01, 0x02, 0x03, 0x04,
          0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0xF7};
}

// Loops nested as `counts` says (outermost first) around ten copies of
// `event`.
track_description looped(std::uint8_t channel, rcp_event event, const std::vector<std::uint8_t>& counts) {
  std::vector<rcp_event> events(counts.size(), loop_start());
  for (int i = 0; i < 10; ++i) events.push_back(event);
  for (auto count = counts.rbegin(); count != counts.rend(); ++count) events.push_back(loop_end(*count));
  return track_of(channel, events);
}

song_description tracks_of(std::size_t count, const track_description& track) {
  song_description song;
  song.user_exclusives[0] = long_exclusive();
  song.track_count = count > 18 ? 36 : 18;
  song.tracks.assign(count, track);
  return song;
}

TEST(Rcp2smfResources, HugeSongsStopAtTheBudgetsWithinTheirMemory) {
  if (const std::string why = testsupport::resource_test_skip_reason(); !why.empty()) GTEST_SKIP() << why;

  const std::string smf_budget = ": the SMF would exceed 134217728 bytes\n";
  const std::string event_budget = ": execution exceeds 10000000 events\n";
  struct bomb {
    const char* name;
    song_description song;
    std::string error;  // the message's end
  };
  const bomb bombs[] = {
      {"one track of looped exclusives", tracks_of(1, looped(0, command(0x90), {254, 254, 254})), smf_budget},
      {"36 tracks of looped exclusives, each far within the budget",
       tracks_of(36, looped(0, command(0x90), {150, 100})), smf_budget},
      {"36 tracks of looped tempo changes", tracks_of(36, looped(0xFF, tempo(80), {254, 254})), event_budget},
      {"one track of looped notes", tracks_of(1, looped(0, note(60, 1, 1, 100), {254, 254, 254})), event_budget},
  };
  for (const bomb& b : bombs) {
    SCOPED_TRACE(b.name);
    temp_dir dir;
    const std::vector<std::uint8_t> song = build_rcp(b.song);
    testsupport::write_file(dir.path / "bomb.rcp", song);
    const testsupport::measured_run run = testsupport::run_measured(program(), {"bomb.rcp"}, dir.path);
    const testsupport::run_result& result = run.result;
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.err.rfind("rcp2smf: bomb.rcp: track ", 0), 0u) << result.err;
    EXPECT_TRUE(result.err.ends_with(b.error)) << result.err;
    EXPECT_EQ(testsupport::list_dir(dir.path), std::vector<std::string>{"bomb.rcp"});
    const long peak = run.usage.peak_kb;
    EXPECT_GT(peak, 0) << run.report;
    EXPECT_LT(peak, MAX_PEAK_KB);
    std::cout << b.name << ": " << song.size() << " bytes of song, peak " << peak << " kB, "
              << run.usage.elapsed_seconds << " s; " << result.err;
  }
}

// RCP 3.0 songs that are cheap to store and were dear to convert: `tracks`
// tracks of tempo changes, track i starting at tick i and changing the
// tempo every 65535 ticks for `passes` passes of a loop, so that the
// conductor merges changes of every track at ticks of their own.
std::vector<std::uint8_t> interleaved_tempos(std::uint16_t tracks, std::uint16_t passes) {
  rcp3_song_description song;
  song.track_count = tracks;
  song.fill_tracks = false;
  for (std::uint16_t i = 0; i < tracks; ++i) {
    song.tracks.push_back(rcp3_track_of(0xFF, {rcp3_command(0, i), rcp3_loop_start(),
                                               rcp3_tempo(static_cast<std::uint16_t>(32 + i % 64), 0, 0xFFFF),
                                               rcp3_loop_end(passes)}));
  }
  return build_rcp3(song);
}

// One track: a note of `gate` ticks tied again every 100 ticks, between
// them 100 notes of one tick, for `outer` x `inner` passes of two loops.
std::vector<std::uint8_t> long_gate_beside_short_notes(std::uint16_t gate, std::uint16_t outer, std::uint16_t inner) {
  std::vector<rcp3_event> events{rcp3_loop_start(), rcp3_loop_start(), rcp3_note(60, 0, gate, 100)};
  for (int i = 0; i < 100; ++i) events.push_back(rcp3_note(62, 1, 1, 100));
  events.push_back(rcp3_loop_end(inner));
  events.push_back(rcp3_loop_end(outer));
  return build_rcp3(events);
}

// Songs within the budgets whose cost once grew with the square of their
// tracks or with the length of a gate: each converts in a few seconds of
// CPU time at most (a second or less on a desktop machine).
TEST(Rcp2smfResources, CostlyShapesConvertInLittleTime) {
  if (const std::string why = testsupport::resource_test_skip_reason(); !why.empty()) GTEST_SKIP() << why;

  constexpr double MAX_CPU_SECONDS = 10;
  struct costly {
    const char* name;
    std::vector<std::uint8_t> song;
  };
  const costly songs[] = {
      {"13000 tracks of 380 tempo changes each", interleaved_tempos(13000, 380)},
      {"a gate of 65535 ticks tied again beside 9.7 million notes", long_gate_beside_short_notes(0xFFFF, 100, 970)},
  };
  for (const costly& c : songs) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    testsupport::write_file(dir.path / "costly.g36", c.song);
    const testsupport::measured_run run = testsupport::run_measured(program(), {"costly.g36"}, dir.path);
    const testsupport::run_result& result = run.result;
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(std::filesystem::exists(dir.path / "costly.mid"));
    const double cpu = run.usage.cpu_seconds;
    const long peak = run.usage.peak_kb;
    EXPECT_GE(cpu, 0) << run.report;
    EXPECT_LT(cpu, MAX_CPU_SECONDS);
    EXPECT_GT(peak, 0) << run.report;
    EXPECT_LT(peak, MAX_PEAK_KB);
    std::cout << c.name << ": " << c.song.size() << " bytes of song, " << cpu << " s of CPU, peak " << peak
              << " kB, " << run.usage.elapsed_seconds << " s\n";
  }
}

TEST(Rcp2smfResources, ACollectionListsItsFolderOnceForItsControlFiles) {
  if (const std::string why = testsupport::resource_test_skip_reason(); !why.empty()) GTEST_SKIP() << why;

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
  std::vector<std::string> args{"-q", "-d", "out"};
  for (int i = 0; i < SONGS; ++i) {
    const std::string name = "songs/S" + std::to_string(10000 + i) + ".RCP";
    testsupport::write_file(dir.path / name, song);
    args.push_back(name);
  }
  const testsupport::measured_run run = testsupport::run_measured(program(), args, dir.path);
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  std::size_t written = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path / "out")) ++written;
  EXPECT_EQ(written, static_cast<std::size_t>(SONGS));
  // Each song reading the folder again took about 31 s of processor time
  // here (4 s on 15 processors); one listing for the run, about 2 s.
  const double cpu = run.usage.cpu_seconds;
  EXPECT_GT(cpu, 0) << run.report;
  EXPECT_LT(cpu, 12.0) << run.report;
  std::cout << SONGS << " songs naming missing control files: " << cpu << " s of processor time\n";
}

// `count` copies of `song` as s1.rcp, s2.rcp..., converted with -d into
// out/ under time -v: the program's result and its peak memory in kB.
struct collection_run {
  testsupport::run_result result;
  long peak_kb = -1;
  double elapsed = -1;
};

collection_run run_collection(const temp_dir& dir, const std::vector<std::uint8_t>& song, int count) {
  std::vector<std::string> args{"-q", "-d", "out"};
  for (int i = 1; i <= count; ++i) {
    const std::string name = "s" + std::to_string(i) + ".rcp";
    testsupport::write_file(dir.path / name, song);
    args.push_back(name);
  }
  const testsupport::measured_run measured = testsupport::run_measured(program(), args, dir.path);
  return {measured.result, measured.usage.peak_kb, measured.usage.elapsed_seconds};
}

// A collection holds a bounded amount of memory however many of its songs
// make the largest SMFs: 15 songs of 2 KB whose SMFs are 130 MB each (a
// loop of 4.8 million exclusive messages) are converted within 512 MiB,
// where one SMF per worker at a time would take some 2 GB; and 64 songs
// that each stop at the SMF budget stay within it too.
TEST(Rcp2smfResources, ACollectionOfHugeSmfsStaysWithinItsMemory) {
  if (const std::string why = testsupport::resource_test_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  constexpr long MAX_COLLECTION_PEAK_KB = 512 * 1024;
  {
    // 3 loops of 10 exclusives of 27 bytes in the SMF: 100 x 100 x 48.
    song_description song = tracks_of(1, looped(0, command(0x90), {48, 100, 100}));
    temp_dir dir;
    const std::vector<std::uint8_t> bytes = build_rcp(song);
    const collection_run run = run_collection(dir, bytes, 15);
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.err, "");
    const std::vector<std::string> outputs = testsupport::list_dir(dir.path / "out");
    EXPECT_EQ(outputs.size(), 15u);
    for (const std::string& output : outputs) {
      EXPECT_GT(std::filesystem::file_size(dir.path / "out" / output), 125'000'000u) << output;
    }
    EXPECT_GT(run.peak_kb, 0);
    EXPECT_LT(run.peak_kb, MAX_COLLECTION_PEAK_KB);
    std::cout << "15 songs of " << bytes.size() << " bytes, SMFs of "
              << std::filesystem::file_size(dir.path / "out" / outputs.at(0)) << " bytes: peak " << run.peak_kb
              << " kB, " << run.elapsed << " s\n";
  }
  {
    temp_dir dir;
    const std::vector<std::uint8_t> bytes = build_rcp(tracks_of(1, looped(0, command(0x90), {254, 254, 254})));
    const collection_run run = run_collection(dir, bytes, 64);
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(std::count(run.result.err.begin(), run.result.err.end(), '\n'), 64) << run.result.err;
    EXPECT_EQ(run.result.err.find("exceed 4194304"), std::string::npos) << run.result.err;
    EXPECT_TRUE(testsupport::list_dir(dir.path / "out").empty());
    EXPECT_GT(run.peak_kb, 0);
    EXPECT_LT(run.peak_kb, MAX_COLLECTION_PEAK_KB);
    std::cout << "64 songs of " << bytes.size() << " bytes, each stopping at the SMF budget: peak " << run.peak_kb
              << " kB, " << run.elapsed << " s\n";
  }
}

}  // namespace
