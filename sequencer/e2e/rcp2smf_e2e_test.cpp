// rcp2smf as a user runs it: command line, messages, exit statuses and the
// files it writes or leaves alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <poll.h>

#ifdef __linux__
#include <sys/inotify.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fifo.h"
#include "process.h"
#include "rcp_builder.h"
#include "smf_reader.h"

namespace {

using namespace rcp2smf::testing;
using testsupport::console_text;
using testsupport::temp_dir;
namespace fs = std::filesystem;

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
    "4D 54 72 6B 00 00 00 19 "                             // conductor, 1/4: the one measure
    "00 FF 58 04 01 02 18 08 00 FF 59 02 00 00 00 FF 51 03 07 A1 20 30 FF 2F 00 "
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

// An RCP 3.0 song as the Windows sequencer leaves it: 36 tracks, the last
// ones off, a footer after them; one track on each port, notes longer than
// 255 ticks.
TEST(Rcp2smf, ConvertsAnRcp3Song) {
  rcp3_song_description song;
  song.title = "G36 song";
  song.timebase = 96;
  song.tempo = 100;
  song.footer = true;
  rcp3_track_description lead = rcp3_track_of(0x00, {rcp3_note(60, 384, 300, 100), rcp3_note(62, 96, 96, 90)});
  lead.comment = "Lead";
  song.tracks = {lead, rcp3_track_of(0x10, {rcp3_command(0, 96), rcp3_note(36, 480, 1000, 80)})};
  temp_dir dir;
  write_song(dir, "SONG.G36", build_rcp3(song));
  auto result = run(dir, {"SONG.G36"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(testsupport::list_dir(dir.path), (std::vector<std::string>{"SONG.G36", "SONG.mid"}));

  std::string bytes = testsupport::read_file(dir.path / "SONG.mid");
  smf_file smf;
  std::string error;
  ASSERT_TRUE(read_smf(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), smf, error)) << error;
  EXPECT_EQ(smf.division, 96);
  ASSERT_EQ(smf.tracks.size(), 3u);
  EXPECT_EQ(timeline(smf.tracks[0]), (std::vector<std::string>{"0: FF 03 08 47 33 36 20 73 6F 6E 67",
                                                               "0: FF 58 04 05 02 18 08",  // the lead's measure
                                                               "0: FF 59 02 00 00", "0: FF 51 03 09 27 C0",
                                                               "1096: FF 2F 00"}));
  EXPECT_EQ(timeline(smf.tracks[1]),
            (std::vector<std::string>{"0: FF 03 04 4C 65 61 64", "0: FF 21 01 00", "0: 90 3C 64", "300: 80 3C 00",
                                      "384: 90 3E 5A", "480: 80 3E 00", "480: FF 2F 00"}));
  EXPECT_EQ(timeline(smf.tracks[2]), (std::vector<std::string>{"0: FF 21 01 01", "96: 90 24 50", "1096: 80 24 00",
                                                               "1096: FF 2F 00"}));
}

// An MCP song: a melody track and the rhythm track playing a pattern. One
// that begins "M1" is read by any name; one that begins with two zero
// bytes only by a name ending in .MCP, and not from standard input.
TEST(Rcp2smf, ConvertsAnMcpSong) {
  mcp_song_description song;
  song.title = "MCP song";
  song.tempo = 90;
  song.memos[0] = "Lead";
  song.melody[0] = {note(60, 24, 24, 100), note(60, 24, 12, 100), command(0xFA, 24, 0x80, 0), note(64, 24, 24, 90)};
  std::vector<rcp_event> shots(16, mcp_shot({}, 6));
  shots[0] = mcp_shot({{1, 3}, {8, 1}}, 6);
  shots[8] = mcp_shot({{2, 2}}, 6);
  song.patterns = {mcp_pattern(shots)};
  song.rhythm = {mcp_play(1, 50, 70, 110)};
  // Both tracks play one measure of two quarters: 2/4 for the header's 4/4.
  const std::vector<std::string> conductor = {"0: FF 03 08 4D 43 50 20 73 6F 6E 67", "0: FF 58 04 02 02 18 08",
                                              "0: FF 59 02 00 00", "0: FF 51 03 0A 2C 2A",
                                              "48: FF 51 03 05 16 15", "96: FF 2F 00"};
  const std::vector<std::string> lead = {"0: FF 03 04 4C 65 61 64", "0: 90 3C 64", "36: 80 3C 00", "72: 90 40 5A",
                                         "96: 80 40 00", "96: FF 2F 00"};
  const std::vector<std::string> rhythm = {"0: 99 24 6E", "0: 99 2A 32", "1: 89 24 00", "1: 89 2A 00",
                                           "48: 99 26 46", "49: 89 26 00", "96: FF 2F 00"};

  for (auto [name, signature] : {std::pair{"song.mcp", std::array<std::uint8_t, 2>{'M', '1'}},
                                 std::pair{"OLD.MCP", std::array<std::uint8_t, 2>{0, 0}}}) {
    SCOPED_TRACE(name);
    song.signature = signature;
    temp_dir dir;
    write_song(dir, name, build_mcp(song));
    auto result = run(dir, {name, "out.mid"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    std::string bytes = testsupport::read_file(dir.path / "out.mid");
    smf_file smf;
    std::string error;
    ASSERT_TRUE(read_smf(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), smf, error)) << error;
    EXPECT_EQ(smf.division, 48);
    ASSERT_EQ(smf.tracks.size(), 3u);
    EXPECT_EQ(timeline(smf.tracks[0]), conductor);
    EXPECT_EQ(timeline(smf.tracks[1]), lead);
    EXPECT_EQ(timeline(smf.tracks[2]), rhythm);
  }

  temp_dir dir;
  song.signature = {0, 0};
  write_song(dir, "old.rcp", build_mcp(song));
  const std::string refused =
      ": not an RCP file (no RCM-PC98V2.0, RCP3.0 or MCP signature); an MCP song without one is read from a name "
      "ending in .MCP\n";
  auto by_name = run(dir, {"old.rcp", "out.mid"});
  EXPECT_EQ(by_name.status, 1);
  EXPECT_EQ(console_text(by_name.err), "rcp2smf: old.rcp" + refused);
  // Standard input has no name, whatever file it comes from.
  write_song(dir, "OLD.MCP", build_mcp(song));
  testsupport::redirection from_mcp;
  from_mcp.input = dir.path / "OLD.MCP";
  auto piped = testsupport::run_program_redirected(program(), {"-", "out.mid"}, dir.path, from_mcp);
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(console_text(piped.err), "rcp2smf: standard input" + refused);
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
      {not_rcp, "rcp2smf: in.rcp: not an RCP file (no RCM-PC98V2.0, RCP3.0 or MCP signature)\n"},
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
      {{"-"}, "an OUTPUT must be named when INPUT is '-'"},
      {{"-q", "--", "-"}, "an OUTPUT must be named when INPUT is '-'"},
      {{"song.rcp", "-d"}, "option '-d' needs a folder"},
      {{"--directory=", "song.rcp"}, "option '--directory=' needs a folder"},
      {{"-d", "out"}, "no input file"},
      {{"-d", "out", "song.rcp", "-"}, "standard input cannot be one of the files of -d"},
      {{"-d", "out", "song.rcp", "sub/"}, "'sub/' names no file"},
      // Outputs of the same name but for case, found before any work: the
      // folder is not even created.
      {{"-dout", "X.G36", "song.rcp", "sub/x.RCP"}, "'X.G36' and 'sub/x.RCP' would both be converted to 'x.mid'"},
      {{"--directory", "out", "song.rcp", "song.rcp"}, "'song.rcp' and 'song.rcp' would both be converted to 'song.mid'"},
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

// The lines of standard error, sorted: the files of a collection finish in
// any order.
std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : console_text(text)) {
    if (c != '\n') {
      line += c;
      continue;
    }
    lines.push_back(line);
    line.clear();
  }
  if (!line.empty()) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

using names = std::vector<std::string>;

// Every input goes into the folder by its own name, whatever its folder and
// extension, the folder made when missing; a summary closes the run.
TEST(Rcp2smf, ConvertsACollectionIntoAFolder) {
  temp_dir dir;
  fs::create_directories(dir.path / "a");
  fs::create_directories(dir.path / "b");
  write_song(dir, "a/SONG.RCP", small_song());
  rcp3_song_description rcp3;
  rcp3.tracks = {rcp3_track_of(0, {rcp3_note(60, 48, 24, 100)})};
  write_song(dir, "b/other.G36", build_rcp3(rcp3));
  write_song(dir, "third", small_song());
  auto result = run(dir, {"-d", "new/folder", "a/SONG.RCP", "b/other.G36", "third"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(console_text(result.err), "rcp2smf: 3 converted, 0 failed\n");
  EXPECT_EQ(testsupport::list_dir(dir.path / "new/folder"), (names{"SONG.mid", "other.mid", "third.mid"}));
  EXPECT_EQ(file_hex(dir.path / "new/folder/SONG.mid"), SMALL_SONG_SMF);
  EXPECT_EQ(file_hex(dir.path / "new/folder/third.mid"), SMALL_SONG_SMF);
  smf_file smf;
  std::string error;
  std::string bytes = testsupport::read_file(dir.path / "new/folder/other.mid");
  EXPECT_TRUE(read_smf(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), smf, error)) << error;

  // Into a folder that exists, an old SMF replaced; quiet: no summary.
  testsupport::write_file(dir.path / "new/folder/third.mid", std::vector<std::uint8_t>{'o', 'l', 'd'});
  result = run(dir, {"-q", "-d", "new/folder", "third"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(file_hex(dir.path / "new/folder/third.mid"), SMALL_SONG_SMF);
}

// A file that fails is counted and named with its messages; the others are
// converted all the same, and the run exits with 1.
TEST(Rcp2smf, ACollectionWithFailingFiles) {
  temp_dir dir;
  song_description warned;
  warned.tracks = {track_of(0, {note(60, 10, 5, 200)})};
  write_song(dir, "one.rcp", small_song());
  write_song(dir, "two.rcp", small_song());
  write_song(dir, "warned.rcp", build_rcp(warned));
  write_song(dir, "broken.rcp", std::vector<std::uint8_t>(100, 'x'));
  auto result = run(dir, {"-d", "out", "one.rcp", "broken.rcp", "missing.rcp", "two.rcp", "warned.rcp"});
  EXPECT_EQ(result.status, 1);
  names err = sorted_lines(result.err);
  ASSERT_EQ(err.size(), 4u) << result.err;
  EXPECT_TRUE(err[0].starts_with("rcp2smf: 3 converted, 2 failed")) << err[0];
  EXPECT_TRUE(err[1].starts_with("rcp2smf: broken.rcp: ")) << err[1];
  EXPECT_TRUE(err[2].starts_with("rcp2smf: missing.rcp: cannot open: ")) << err[2];
  EXPECT_EQ(err[3], "rcp2smf: warned.rcp: track 1, tick 0: note velocity 200 above 127 dropped");
  EXPECT_EQ(testsupport::list_dir(dir.path / "out"), (names{"one.mid", "two.mid", "warned.mid"}));

  // Quiet: the errors still, neither warnings nor the summary.
  result = run(dir, {"-q", "-d", "out", "warned.rcp", "broken.rcp"});
  EXPECT_EQ(result.status, 1);
  err = sorted_lines(result.err);
  ASSERT_EQ(err.size(), 1u) << result.err;
  EXPECT_TRUE(err[0].starts_with("rcp2smf: broken.rcp: ")) << err[0];

  // A folder that cannot be made: nothing is converted.
  testsupport::write_file(dir.path / "plain", std::vector<std::uint8_t>{'x'});
  result = run(dir, {"-d", "plain", "one.rcp"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(console_text(result.err).starts_with("rcp2smf: plain: ")) << result.err;
  EXPECT_EQ(sorted_lines(result.err).size(), 1u) << result.err;
}

// On a terminal each file is announced as it is taken up.
TEST(Rcp2smf, ACollectionShowsItsProgressOnATerminal) {
  temp_dir dir;
  write_song(dir, "a.rcp", small_song());
  write_song(dir, "b.rcp", small_song());
  auto result = testsupport::run_program_on_terminal(program(), {"-d", "out", "a.rcp", "b.rcp"}, dir.path);
  EXPECT_EQ(result.status, 0);
  names expected{"[1/2] a.rcp", "[2/2] b.rcp", "rcp2smf: 2 converted, 0 failed"};
  names lines = sorted_lines(result.out);
  if (testsupport::windows_platform()) {
    // Wine's console moves the cursor over spaces, and those moves are
    // left out of what the terminal was sent.
    for (names* list : {&expected, &lines}) {
      for (std::string& line : *list) std::erase(line, ' ');
    }
  }
  EXPECT_EQ(lines, expected);
}

// cmd.exe hands wildcards to the program as typed: the program expands them.
TEST(Rcp2smf, ACollectionNamedByAWildcardOnWindows) {
  if (!testsupport::windows_platform()) GTEST_SKIP() << "the shell expands wildcards";
  temp_dir dir;
  write_song(dir, "ONE.RCP", small_song());
  write_song(dir, "TWO.RCP", small_song());
  write_song(dir, "notes.txt", std::vector<std::uint8_t>{'x'});
  std::string exe = fs::absolute(program()).string();
  std::replace(exe.begin(), exe.end(), '/', '\\');
  auto result = testsupport::run_program("cmd", {"/c", "Z:" + exe, "-d", "out", "*.RCP"}, dir.path);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(console_text(result.err), "rcp2smf: 2 converted, 0 failed\n");
  EXPECT_EQ(testsupport::list_dir(dir.path / "out"), (names{"ONE.mid", "TWO.mid"}));
}

TEST(Rcp2smf, HelpAndVersion) {
  temp_dir dir;
  for (const char* help : {"-h", "--help"}) {
    auto result = run(dir, {help});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    std::string out = console_text(result.out);
    EXPECT_EQ(out.rfind("Usage: rcp2smf [options] INPUT.RCP [OUTPUT.MID]\n", 0), 0u) << out;
    for (const char* option : {"--loops N", "--directory DIR", "--plain"}) {
      EXPECT_NE(out.find(option), std::string::npos) << option;
    }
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


mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status.st_mode;
}

// A song whose SMF holds the bytes a text stream would change: LF (note
// 0A), CR (velocity 0D) and Ctrl-Z (gate 1A).
std::vector<std::uint8_t> control_bytes_song() {
  return build_rcp({note(0x0A, 0x30, 0x1A, 0x0D), end_of_track()});
}

// "-" stands for standard input and output, whose bytes pass unchanged.
TEST(Rcp2smf, StandardInputAndOutput) {
  temp_dir dir;
  write_song(dir, "song.rcp", control_bytes_song());
  ASSERT_EQ(run(dir, {"song.rcp", "file.mid"}).status, 0);
  const std::string smf = testsupport::read_file(dir.path / "file.mid");
  ASSERT_NE(smf.find("\x90\x0A\x0D"), std::string::npos);

  struct stream_case {
    std::vector<std::string> args;
    bool input_redirected;
    std::string written;  // the file the SMF goes to; "" for standard output
  };
  const stream_case cases[] = {
      {{"-", "out.mid"}, true, "out.mid"},
      {{"song.rcp", "-"}, false, ""},
      {{"-", "-"}, true, ""},
      {{"-q", "-", "--", "-"}, true, ""},
  };
  for (const stream_case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    testsupport::redirection files;
    if (c.input_redirected) files.input = dir.path / "song.rcp";
    auto result = testsupport::run_program_redirected(program(), c.args, dir.path, files);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    if (c.written.empty()) {
      EXPECT_EQ(result.out, smf);
    } else {
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(testsupport::read_file(dir.path / c.written), smf);
      fs::remove(dir.path / c.written);
    }
    EXPECT_EQ(testsupport::list_dir(dir.path), (std::vector<std::string>{"file.mid", "song.rcp"}));
  }

  // Messages name standard input as such, and a failure writes nothing.
  testsupport::write_file(dir.path / "text", std::string("not a song"));
  testsupport::redirection from_text;
  from_text.input = dir.path / "text";
  auto result = testsupport::run_program_redirected(program(), {"-", "out.mid"}, dir.path, from_text);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(console_text(result.err), "rcp2smf: standard input: not an RCP file (no RCM-PC98V2.0, RCP3.0 or MCP signature)\n");
  result = testsupport::run_program_redirected(program(), {"-", "-"}, dir.path, from_text);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(testsupport::list_dir(dir.path), (std::vector<std::string>{"file.mid", "song.rcp", "text"}));
}

// Standard output that takes nothing (a full disk) fails the run, whatever
// was to be written to it.
TEST(Rcp2smf, AFailedWriteToStandardOutputFails) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "needs /dev/full";
  temp_dir dir;
  write_song(dir, "song.rcp", small_song());
  const std::vector<std::string> cases[] = {{"--help"}, {"--version"}, {"-h", "song.rcp"}, {"song.rcp", "-"}};
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args[0]);
    testsupport::redirection files;
    files.output = "/dev/full";
    auto result = testsupport::run_program_redirected(program(), args, dir.path, files);
    EXPECT_EQ(result.status, 1);
    const std::string failed = "rcp2smf: standard output: cannot write: ";
    if (testsupport::windows_platform() && args[0] != "song.rcp") {
      // The Windows C runtime's text-mode flush leaves no errno behind.
      EXPECT_EQ(console_text(result.err).rfind(failed, 0), 0u) << result.err;
    } else {
      EXPECT_EQ(console_text(result.err), failed + testsupport::system_error_text(ENOSPC) + "\n");
    }
    EXPECT_EQ(testsupport::list_dir(dir.path), std::vector<std::string>{"song.rcp"});
  }
}

// A file that begins as a song of the RCP family is never written over: a
// second song named as if it were an input, say.
TEST(Rcp2smf, AnOutputHoldingAnRcpSongIsKept) {
  const std::string mcp_body(254, '\0');
  const std::string songs[] = {
      std::string(reinterpret_cast<const char*>(small_song().data()), small_song().size()),
      "COME ON MUSIC RECOMPOSER RCP3.0" + std::string(400, ' '),
      "M1" + mcp_body,
      "MC" + mcp_body,
  };
  for (const std::string& song : songs) {
    SCOPED_TRACE(song.substr(0, 2));
    temp_dir dir;
    write_song(dir, "a.rcp", small_song());
    testsupport::write_file(dir.path / "b.rcp", song);
    auto result = run(dir, {"a.rcp", "b.rcp"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(console_text(result.err), "rcp2smf: b.rcp: is an RCP song; give another output name\n");
    EXPECT_EQ(testsupport::read_file(dir.path / "b.rcp"), song);
    EXPECT_EQ(testsupport::list_dir(dir.path), (std::vector<std::string>{"a.rcp", "b.rcp"}));
  }
  // What merely looks alike is replaced: a short file that begins "MC".
  temp_dir dir;
  write_song(dir, "a.rcp", small_song());
  testsupport::write_file(dir.path / "b.mid", std::string("MC notes"));
  EXPECT_EQ(run(dir, {"a.rcp", "b.mid"}).status, 0);
  EXPECT_EQ(file_hex(dir.path / "b.mid"), SMALL_SONG_SMF);
}

// What comes through the reading end `fifo` until its writer closes it, or
// what came within ten seconds.
std::string read_until_closed(int fifo) {
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{fifo, POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return received;
    char buffer[4096];
    const ssize_t count = read(fifo, buffer, sizeof buffer);
    if (count == 0) return received;
    if (count > 0) received.append(buffer, static_cast<std::size_t>(count));
  }
}

// An output that is a FIFO or a device is written as it is, never turned
// into a regular file; a link leads to the file that is replaced.
TEST(Rcp2smf, OutputsThatAreNoPlainFile) {
  if (testsupport::windows_platform()) {
    // Windows has devices too: NUL takes the SMF and stays what it is.
    temp_dir dir;
    write_song(dir, "song.rcp", small_song());
    auto result = run(dir, {"song.rcp", "NUL"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(testsupport::list_dir(dir.path), std::vector<std::string>{"song.rcp"});
    GTEST_SKIP() << "FIFOs, device nodes and symbolic links are POSIX's";
  }
  temp_dir dir;
  write_song(dir, "song.rcp", small_song());

  ASSERT_EQ(mkfifo((dir.path / "fifo.mid").c_str(), 0600), 0);
  // The reading end is open before the program starts, so that a program
  // that replaced the FIFO would leave it waiting, not blocked.
  testsupport::fifo_reader reader(dir.path / "fifo.mid");
  auto result = run(dir, {"song.rcp", "fifo.mid"});
  const std::string received = reader.finish();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(hex_bytes(std::vector<std::uint8_t>(received.begin(), received.end())), SMALL_SONG_SMF);
  EXPECT_TRUE(S_ISFIFO(mode_of(dir.path / "fifo.mid")));

  // A copy of /dev/null, where this process may make one.
  if (mknod((dir.path / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    result = run(dir, {"song.rcp", "null"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(S_ISCHR(mode_of(dir.path / "null")));
    fs::remove(dir.path / "null");
  }

  // Links: the file they lead to is replaced, with its permissions; a link
  // to no file makes the file it names.
  fs::create_directory(dir.path / "elsewhere");
  testsupport::write_file(dir.path / "elsewhere" / "real.mid", std::string("old"));
  chmod((dir.path / "elsewhere" / "real.mid").c_str(), 0640);
  fs::create_symlink("elsewhere/real.mid", dir.path / "link.mid");
  fs::create_symlink("elsewhere/new.mid", dir.path / "dangling.mid");
  for (const char* link : {"link.mid", "dangling.mid"}) {
    SCOPED_TRACE(link);
    result = run(dir, {"song.rcp", link});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(fs::is_symlink(dir.path / link));
    EXPECT_EQ(file_hex(dir.path / link), SMALL_SONG_SMF);
  }
  EXPECT_EQ(mode_of(dir.path / "elsewhere" / "real.mid") & 07777, mode_t{0640});
  EXPECT_EQ(testsupport::list_dir(dir.path / "elsewhere"), (std::vector<std::string>{"new.mid", "real.mid"}));
  EXPECT_EQ(testsupport::list_dir(dir.path),
            (std::vector<std::string>{"dangling.mid", "elsewhere", "fifo.mid", "link.mid", "song.rcp"}));

  // A link to the input or to another song is refused as they would be.
  fs::create_symlink("song.rcp", dir.path / "song-link.mid");
  result = run(dir, {"song.rcp", "song-link.mid"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "rcp2smf: song-link.mid: is the input file; give another output name\n");
  write_song(dir, "other.rcp", small_song());
  fs::remove(dir.path / "song-link.mid");
  fs::create_symlink("other.rcp", dir.path / "song-link.mid");
  result = run(dir, {"song.rcp", "song-link.mid"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "rcp2smf: song-link.mid: is an RCP song; give another output name\n");
  // An old MCP song is one by its own name, however the link is named and
  // however many links lead there.
  mcp_song_description old;
  old.signature = {0, 0};
  const std::vector<std::uint8_t> old_bytes = build_mcp(old);
  write_song(dir, "OLD.MCP", old_bytes);
  fs::create_symlink("OLD.MCP", dir.path / "old-link.mid");
  fs::create_symlink("old-link.mid", dir.path / "chain.mid");
  for (const char* link : {"old-link.mid", "chain.mid"}) {
    SCOPED_TRACE(link);
    result = run(dir, {"song.rcp", link});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, std::string("rcp2smf: ") + link + ": is an RCP song; give another output name\n");
    const std::string kept = testsupport::read_file(dir.path / "OLD.MCP");
    EXPECT_TRUE(std::vector<std::uint8_t>(kept.begin(), kept.end()) == old_bytes) << "OLD.MCP was written over";
  }
}

TEST(Rcp2smf, AReplacedOutputKeepsItsPermissions) {
  if (testsupport::windows_platform()) GTEST_SKIP() << "POSIX permission bits";
  temp_dir dir;
  write_song(dir, "song.rcp", small_song());
  for (const mode_t mode : {mode_t{0600}, mode_t{0644}, mode_t{0444}, mode_t{0750}}) {
    SCOPED_TRACE(mode);
    testsupport::write_file(dir.path / "song.mid", std::string("old"));
    ASSERT_EQ(chmod((dir.path / "song.mid").c_str(), mode), 0);
    auto result = run(dir, {"song.rcp"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(file_hex(dir.path / "song.mid"), SMALL_SONG_SMF);
    EXPECT_EQ(mode_of(dir.path / "song.mid") & 07777, mode);
  }
}

// A name too long for the file system is said to be; one that leaves no room
// for the temporary file's suffix still works.
TEST(Rcp2smf, LongOutputNames) {
  if (testsupport::windows_platform()) GTEST_SKIP() << "paths there are limited to 260 characters";
  temp_dir dir;
  write_song(dir, "song.rcp", small_song());
  const std::string too_long(300, 'n');
  auto result = run(dir, {"song.rcp", too_long});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "rcp2smf: " + too_long + ": cannot create: " + testsupport::system_error_text(ENAMETOOLONG) + "\n");
  EXPECT_EQ(testsupport::list_dir(dir.path), std::vector<std::string>{"song.rcp"});

  const std::string just_fits(255, 'n');
  result = run(dir, {"song.rcp", just_fits});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(file_hex(dir.path / just_fits), SMALL_SONG_SMF);
  EXPECT_EQ(testsupport::list_dir(dir.path), (std::vector<std::string>{just_fits, "song.rcp"}));
}

TEST(Rcp2smf, TracksThatTheFileCutsShort) {
  song_description song;
  song.fill_tracks = false;
  song.tracks.push_back(track_of(0, {note(60, 10, 5, 100), note(62, 10, 5, 100)}));
  std::vector<std::uint8_t> whole = build_rcp(song);
  song.tracks[0].size = static_cast<std::uint16_t>(whole.size() - 0x586 + 8);
  std::vector<std::uint8_t> overlong = build_rcp(song);
  std::vector<std::uint8_t> cut = whole;
  cut.resize(cut.size() - 2);
  const std::pair<std::vector<std::uint8_t>, std::string> cases[] = {
      {cut, "track 1, tick 20: track data cut short by the end of the file"},
      {overlong, "track 1, tick 20: track size runs past the end of the file"},
  };
  for (const auto& [file, warning] : cases) {
    SCOPED_TRACE(warning);
    temp_dir dir;
    write_song(dir, "cut.rcp", file);
    auto result = run(dir, {"cut.rcp"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(console_text(result.err), "rcp2smf: cut.rcp: " + warning + "\n");
    EXPECT_TRUE(fs::exists(dir.path / "cut.mid"));
  }
}

#ifdef __linux__
// A song of about 97 MB of SMF: 3.6 million exclusive messages of 24 bytes,
// or a `passes`/36th of it.
std::vector<std::uint8_t> large_song(std::uint8_t passes = 36) {
  song_description song;
  song.user_exclusives[0] = {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x01, 0x02, 0x03, 0x04,
                             0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0xF7};
  std::vector<rcp_event> events{loop_start(), loop_start(), loop_start()};
  for (int i = 0; i < 10; ++i) events.push_back(command(0x90, 0));
  events.insert(events.end(), {loop_end(100), loop_end(100), loop_end(passes), end_of_track()});
  song.tracks.push_back(track_of(0, events));
  return build_rcp(song);
}

// Starts the program in `dir`, waits for a file to appear in `watched` (a
// temporary file), sends `signal_number` and returns how the program ended.
int interrupted_status(const fs::path& dir, const fs::path& watched, const std::vector<std::string>& args,
                       int signal_number) {
  int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, watched.c_str(), IN_CREATE) < 0) {
    ADD_FAILURE() << "inotify: " << std::strerror(errno);
    return -1;
  }
  std::vector<std::string> argv_strings{program()};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  pollfd ready{watch, POLLIN, 0};
  if (poll(&ready, 1, 60'000) == 1) {
    kill(pid, signal_number);
  } else {
    ADD_FAILURE() << "no temporary file appeared";
    kill(pid, SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(watch);
  return status;
}

// A signal that ends the program while it writes removes the temporary
// file: nothing is left but the song.
TEST(Rcp2smf, ASignalRemovesTheTemporaryFile) {
  if (testsupport::windows_platform()) GTEST_SKIP() << "POSIX signals";
  temp_dir dir;
  write_song(dir, "large.rcp", large_song());
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    int status = interrupted_status(dir.path, dir.path, {"large.rcp"}, signal_number);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_EQ(testsupport::list_dir(dir.path), std::vector<std::string>{"large.rcp"});
  }
  // Once written, the SMF is whole.
  auto result = run(dir, {"-q", "large.rcp"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_GT(fs::file_size(dir.path / "large.mid"), 90'000'000u);
}

// Converting a collection, a signal removes the temporary file of every
// song being written.
TEST(Rcp2smf, ASignalRemovesTheTemporaryFilesOfACollection) {
  if (testsupport::windows_platform()) GTEST_SKIP() << "POSIX signals";
  temp_dir dir;
  fs::create_directories(dir.path / "out");
  std::vector<std::string> args{"-q", "-d", "out"};
  for (int i = 0; i < 6; ++i) {
    std::string name = "song" + std::to_string(i) + ".rcp";
    write_song(dir, name, large_song(4));
    args.push_back(name);
  }
  for (int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal_number));
    int status = interrupted_status(dir.path, dir.path / "out", args, signal_number);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal_number);
    // An SMF renamed into place before the signal came stays, whole.
    for (const std::string& name : testsupport::list_dir(dir.path / "out")) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(name.starts_with("song") && name.ends_with(".mid"));
      std::string bytes = testsupport::read_file(dir.path / "out" / name);
      smf_file smf;
      std::string error;
      EXPECT_TRUE(check_smf(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), smf, error)) << error;
    }
    fs::remove_all(dir.path / "out");
    fs::create_directories(dir.path / "out");
  }
}
// Runs the program in `dir` as run() does, `before` called in the child
// first (to change its user, or to open a descriptor); standard output is
// kept only when `keep_output`. Status 126 when `before` failed.
testsupport::run_result run_forked(const fs::path& dir, const std::vector<std::string>& args,
                                   const std::function<bool()>& before) {
  std::vector<std::string> argv_strings{program()};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(out[0]);
    close(err[0]);
    if (chdir(dir.c_str()) != 0 || !before()) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  testsupport::run_result result;
  std::thread reader([&] { result.out = read_until_closed(out[0]); });
  result.err = read_until_closed(err[0]);
  reader.join();
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// An existing output whose start cannot be read might be a song: it is
// refused, untouched. Root reads every file, so as root the program is run
// as the user nobody, in a folder that user may write.
TEST(Rcp2smf, AnOutputThatCannotBeReadIsKept) {
  if (testsupport::windows_platform()) GTEST_SKIP() << "POSIX permission bits";
  const bool as_root = geteuid() == 0;
  constexpr uid_t NOBODY = 65534;
  const auto as_user = [as_root] { return !as_root || (setgid(NOBODY) == 0 && setuid(NOBODY) == 0); };
  const std::vector<std::uint8_t> song = small_song();
  for (const mode_t mode : {mode_t{0200}, mode_t{0000}}) {
    SCOPED_TRACE(mode);
    temp_dir dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
    write_song(dir, "A.RCP", song);
    write_song(dir, "B.RCP", song);
    ASSERT_EQ(chmod((dir.path / "B.RCP").c_str(), mode), 0);
    auto result = run_forked(dir.path, {"A.RCP", "B.RCP"}, as_user);
    if (result.status == 126) GTEST_SKIP() << "cannot run as the user nobody";
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "rcp2smf: B.RCP: cannot check whether it holds a song: " +
                              testsupport::system_error_text(EACCES) + "\n");
    EXPECT_EQ(testsupport::read_file(dir.path / "B.RCP"), std::string(song.begin(), song.end()));
    EXPECT_EQ(mode_of(dir.path / "B.RCP") & 07777, mode);
    EXPECT_EQ(testsupport::list_dir(dir.path), (std::vector<std::string>{"A.RCP", "B.RCP"}));
  }
}

// The kernel's links to open files (/dev/stdout, /dev/fd/N, /proc/self/fd/N)
// lead to no path that could be replaced: the file behind them is written
// in place, and nothing is created under the link's text.
TEST(Rcp2smf, OutputsThroughTheLinksToOpenFiles) {
  if (testsupport::windows_platform()) GTEST_SKIP() << "the links of Linux's /proc";
  temp_dir dir;
  write_song(dir, "song.rcp", small_song());
  // Standard output a pipe: /dev/stdout leads to "pipe:[N]".
  auto result = run(dir, {"song.rcp", "/dev/stdout"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(hex_bytes(std::vector<std::uint8_t>(result.out.begin(), result.out.end())), SMALL_SONG_SMF);
  EXPECT_EQ(testsupport::list_dir(dir.path), std::vector<std::string>{"song.rcp"});

  // Descriptor 3 open on a file since deleted: /dev/fd/3 leads to
  // "NAME (deleted)". The file is emptied and holds the SMF.
  for (const char* output : {"/dev/fd/3", "/proc/self/fd/3"}) {
    SCOPED_TRACE(output);
    const fs::path gone = dir.path / "gone.mid";
    const int file = open(gone.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    const std::string old(4000, 'x');
    ASSERT_EQ(write(file, old.data(), old.size()), static_cast<ssize_t>(old.size()));
    ASSERT_EQ(unlink(gone.c_str()), 0);
    result = run_forked(dir.path, {"song.rcp", output}, [file] { return dup2(file, 3) == 3; });
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::string written(8192, '\0');
    const ssize_t count = pread(file, written.data(), written.size(), 0);
    ASSERT_GE(count, 0);
    written.resize(static_cast<std::size_t>(count));
    close(file);
    EXPECT_EQ(hex_bytes(std::vector<std::uint8_t>(written.begin(), written.end())), SMALL_SONG_SMF);
    EXPECT_EQ(testsupport::list_dir(dir.path), std::vector<std::string>{"song.rcp"});
  }
}

// In a collection a FIFO left where an output goes fails its song at once
// when nothing reads it: the run never waits for a reader.
TEST(Rcp2smf, ACollectionNeverWaitsForAFifosReader) {
  if (testsupport::windows_platform()) GTEST_SKIP() << "POSIX FIFOs";
  temp_dir dir;
  write_song(dir, "a.rcp", small_song());
  write_song(dir, "b.rcp", small_song());
  fs::create_directory(dir.path / "out");
  ASSERT_EQ(mkfifo((dir.path / "out" / "a.mid").c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  auto result = run(dir, {"-d", "out", "a.rcp", "b.rcp"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(sorted_lines(result.err),
            (names{"rcp2smf: 1 converted, 1 failed",
                   "rcp2smf: out/a.mid: cannot write: " + testsupport::system_error_text(ENXIO)}));
  EXPECT_TRUE(S_ISFIFO(mode_of(dir.path / "out" / "a.mid")));
  EXPECT_EQ(file_hex(dir.path / "out" / "b.mid"), SMALL_SONG_SMF);
}
#endif

}  // namespace
