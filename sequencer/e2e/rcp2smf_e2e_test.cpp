// rcp2smf as a user runs it: command line, messages, exit statuses and the
// files it writes or leaves alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process.h"
#include "rcp_builder.h"
#include "smf_reader.h"

namespace {

using namespace rcp2smf::testing;
using testsupport::console_text;
using testsupport::temp_dir;

std::string program() { return testsupport::program_path("RCP2SMF_EXE", RCP2SMF_DEFAULT_EXE); }

testsupport::run_result run(const temp_dir& dir, const std::vector<std::string>& args) {
  return testsupport::run_program(program(), args, dir.path);
}

void write_song(const temp_dir& dir, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  testsupport::write_file(dir.path / name, bytes);
}

std::string file_hex(const std::filesystem::path& path) {
  std::string bytes = testsupport::read_file(path);
  return hex_bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// One track on channel 1 named "Bass": a quarter note C4 for half its length.
std::vector<std::uint8_t> small_song() {
  song_description song;
  track_description track;
  track.comment = "Bass";
  track.events = {note(60, 48, 24, 100), end_of_track()};
  song.tracks.push_back(track);
  return build_rcp(song);
}

constexpr const char* SMALL_SONG_SMF =
    "4D 54 68 64 00 00 00 06 00 01 00 02 00 30 "           // format 1, 2 tracks, 48 ticks a quarter
    "4D 54 72 6B 00 00 00 19 "                             // conductor
    "00 FF 58 04 04 02 18 08 00 FF 59 02 00 00 00 FF 51 03 07 A1 20 30 FF 2F 00 "
    "4D 54 72 6B 00 00 00 14 "                             // the track
    "00 FF 03 04 42 61 73 73 00 90 3C 64 18 80 3C 00 18 FF 2F 00";

TEST(Rcp2smf, WritesTheSmfBesideTheInput) {
  temp_dir dir;
  write_song(dir, "song.rcp", small_song());
  auto result = run(dir, {"song.rcp"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(testsupport::list_dir(dir.path), (std::vector<std::string>{"song.mid", "song.rcp"}));
  EXPECT_EQ(file_hex(dir.path / "song.mid"), SMALL_SONG_SMF);
}

TEST(Rcp2smf, OutputNames) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"SONG.RCP"}, "SONG.mid"},
      {{"song"}, "song.mid"},
      {{"song.rcp", "other.smf"}, "other.smf"},
      {{"song.rcp", "sub/out.mid"}, "sub/out.mid"},
  };
  for (const auto& [args, output] : cases) {
    SCOPED_TRACE(output);
    temp_dir dir;
    std::filesystem::create_directory(dir.path / "sub");
    write_song(dir, args[0], small_song());
    auto result = run(dir, args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(file_hex(dir.path / output), SMALL_SONG_SMF);
  }
}

TEST(Rcp2smf, ReplacesAnExistingOutput) {
  temp_dir dir;
  write_song(dir, "song.rcp", small_song());
  testsupport::write_file(dir.path / "song.mid", std::string("old contents, longer than the new file ") +
                                                     std::string(200, 'x'));
  auto result = run(dir, {"song.rcp"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(file_hex(dir.path / "song.mid"), SMALL_SONG_SMF);
  EXPECT_EQ(testsupport::list_dir(dir.path), (std::vector<std::string>{"song.mid", "song.rcp"}));
}

TEST(Rcp2smf, WarningsOncePerKindAndTrackAndQuiet) {
  song_description song;
  track_description track;
  track.events = {command(0x80), command(0x81), note(60, 10, 5, 200), command(0xE6, 0, 40), end_of_track()};
  song.tracks = {track, track};
  temp_dir dir;
  write_song(dir, "warn.rcp", build_rcp(song));
  auto result = run(dir, {"warn.rcp"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(console_text(result.err),
            "rcp2smf: warn.rcp: track 1, tick 0: undefined command 80 ignored\n"
            "rcp2smf: warn.rcp: track 1, tick 0: note velocity 200 above 127 dropped\n"
            "rcp2smf: warn.rcp: track 1, tick 10: channel change to 40 ignored\n"
            "rcp2smf: warn.rcp: track 2, tick 0: undefined command 80 ignored\n"
            "rcp2smf: warn.rcp: track 2, tick 0: note velocity 200 above 127 dropped\n"
            "rcp2smf: warn.rcp: track 2, tick 10: channel change to 40 ignored\n");
  EXPECT_TRUE(std::filesystem::exists(dir.path / "warn.mid"));

  for (const char* quiet : {"-q", "--quiet"}) {
    result = run(dir, {quiet, "warn.rcp", "quiet.mid"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(testsupport::read_file(dir.path / "quiet.mid"), testsupport::read_file(dir.path / "warn.mid"));
  }
}

TEST(Rcp2smf, FailuresWriteNothingAndKeepTheOldOutput) {
  song_description cycle;
  track_description track;
  track.events = {note(60, 10, 5, 100), same_measure(1), end_of_track()};
  cycle.tracks.push_back(track);
  std::vector<std::uint8_t> not_rcp{'M', 'T', 'h', 'd', 0, 0, 0, 6};
  std::vector<std::uint8_t> short_header = small_song();
  short_header.resize(100);

  struct failure {
    std::vector<std::uint8_t> input;
    std::string message;
  };
  const failure cases[] = {
      {not_rcp, "rcp2smf: in.rcp: not an RCP file (no RCM-PC98V2.0 signature)\n"},
      {short_header, "rcp2smf: in.rcp: file ends inside the RCP header (100 of 1414 bytes)\n"},
      {build_rcp(cycle), "rcp2smf: in.rcp: track 1, tick 10: same-measure jumps form a cycle\n"},
  };
  for (const failure& c : cases) {
    SCOPED_TRACE(c.message);
    temp_dir dir;
    write_song(dir, "in.rcp", c.input);
    auto result = run(dir, {"in.rcp"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(console_text(result.err), c.message);
    EXPECT_EQ(testsupport::list_dir(dir.path), std::vector<std::string>{"in.rcp"});

    testsupport::write_file(dir.path / "in.mid", std::string("keep me"));
    result = run(dir, {"in.rcp"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(testsupport::read_file(dir.path / "in.mid"), "keep me");
    EXPECT_EQ(testsupport::list_dir(dir.path), (std::vector<std::string>{"in.mid", "in.rcp"}));
  }
}

TEST(Rcp2smf, FilesThatCannotBeOpenedOrWritten) {
  temp_dir dir;
  auto result = run(dir, {"none.rcp"});
  EXPECT_EQ(result.status, 1);
  if (!testsupport::windows_platform()) {
    EXPECT_EQ(result.err, "rcp2smf: none.rcp: cannot open: No such file or directory\n");
  }
  EXPECT_EQ(console_text(result.err).rfind("rcp2smf: none.rcp: cannot open: ", 0), 0u) << result.err;

  write_song(dir, "song.rcp", small_song());
  result = run(dir, {"song.rcp", "missing/out.mid"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(console_text(result.err).rfind("rcp2smf: missing/out.mid: cannot create: ", 0), 0u) << result.err;
  EXPECT_EQ(testsupport::list_dir(dir.path), std::vector<std::string>{"song.rcp"});

  // A song named .mid would be its own output.
  write_song(dir, "song.mid", small_song());
  result = run(dir, {"song.mid"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(console_text(result.err), "rcp2smf: song.mid: is the input file; give another output name\n");
  EXPECT_EQ(testsupport::read_file(dir.path / "song.mid"), testsupport::read_file(dir.path / "song.rcp"));
}

TEST(Rcp2smf, UsageErrors) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "no input file"},
      {{"-x", "song.rcp"}, "unknown option '-x'"},
      {{"--loop", "2", "song.rcp"}, "unknown option '--loop'"},
      {{"a.rcp", "b.mid", "c.mid"}, "too many arguments"},
      {{"song.rcp", "-l"}, "option '-l' needs a number"},
      {{"--loops"}, "option '--loops' needs a number"},
      {{"-l", "0", "song.rcp"}, "loop count '0' is not a number from 1 to 100"},
      {{"-l", "101", "song.rcp"}, "loop count '101' is not a number from 1 to 100"},
      {{"--loops=two", "song.rcp"}, "loop count 'two' is not a number from 1 to 100"},
      {{"-l-1", "song.rcp"}, "loop count '-1' is not a number from 1 to 100"},
  };
  for (const auto& [args, what] : cases) {
    SCOPED_TRACE(what);
    temp_dir dir;
    write_song(dir, "song.rcp", small_song());
    auto result = run(dir, args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(console_text(result.err), "rcp2smf: " + what + "; try 'rcp2smf --help'\n");
    EXPECT_EQ(testsupport::list_dir(dir.path), std::vector<std::string>{"song.rcp"});
  }
}

TEST(Rcp2smf, HelpAndVersion) {
  temp_dir dir;
  for (const char* help : {"-h", "--help"}) {
    auto result = run(dir, {help});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    std::string out = console_text(result.out);
    EXPECT_EQ(out.rfind("Usage: rcp2smf [options] INPUT.RCP [OUTPUT.MID]\n", 0), 0u) << out;
    EXPECT_NE(out.find("--loops N"), std::string::npos);
  }
  auto result = run(dir, {"--version"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(console_text(result.out), "rcp2smf 1.0.0\n");
  EXPECT_TRUE(testsupport::list_dir(dir.path).empty());
}

TEST(Rcp2smf, LoopsOptionSetsThePassesOfEndlessLoops) {
  temp_dir dir;
  write_song(dir, "loop.rcp", build_rcp({loop_start(), note(60, 10, 5, 100), loop_end(0), end_of_track()}));
  const std::pair<std::vector<std::string>, std::size_t> cases[] = {
      {{"loop.rcp"}, 2}, {{"-l", "1", "loop.rcp"}, 1}, {{"-l3", "loop.rcp"}, 3},
      {{"loop.rcp", "--loops", "5"}, 5}, {{"--loops=100", "loop.rcp"}, 100},
      {{"--", "loop.rcp"}, 2},
  };
  for (const auto& [args, passes] : cases) {
    SCOPED_TRACE(passes);
    auto result = run(dir, args);
    ASSERT_EQ(result.status, 0) << result.err;
    std::string bytes = testsupport::read_file(dir.path / "loop.mid");
    smf_file smf;
    std::string error;
    ASSERT_TRUE(read_smf(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), smf, error)) << error;
    ASSERT_EQ(smf.tracks.size(), 2u);
    EXPECT_EQ(midi_timeline(smf.tracks[1]).size(), 2 * passes);
    EXPECT_EQ(smf.tracks[1].back().tick, 10 * passes);
  }
}

}  // namespace
