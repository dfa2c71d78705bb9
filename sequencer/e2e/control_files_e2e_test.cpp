// rcp2smf and the control files a song names: found beside the song in
// either case, sent in a setup measure before it, and a song that still
// converts when one is missing or damaged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "control_builder.h"
#include "process.h"
#include "rcp_builder.h"
#include "smf_reader.h"

namespace {

using namespace rcp2smf::testing;
using testsupport::console_text;
using testsupport::temp_dir;
using bytes = std::vector<std::uint8_t>;

std::string program() { return testsupport::program_path("RCP2SMF_EXE", RCP2SMF_DEFAULT_EXE); }

// `cwd` becomes the program's working folder: relative names in `args` start there, and a message
// about a song directly in it gives the folder as ".".
testsupport::run_result run(const std::filesystem::path& cwd, const std::vector<std::string>& args) {
  return testsupport::run_program(program(), args, cwd);
}

// A v2 song naming `cm6` and `gsd` in its header (12 bytes each, the rest
// of the 16-byte slots zero).
bytes song_naming(const std::string& cm6, const std::string& gsd) {
  song_description song;
  song.tracks.push_back(track_of(0, {note(60, 48, 24, 100), note(64, 48, 24, 100)}));
  bytes file = build_rcp(song);
  // Both slots are cleared first, so an empty name leaves only zeros and a short one no leftovers
  // behind it. The copies check no length: a name over 16 bytes would run into what follows its
  // slot.
  std::fill(file.begin() + 0x1C6, file.begin() + 0x1E6, 0);
  std::copy(cm6.begin(), cm6.end(), file.begin() + 0x1C6);
  std::copy(gsd.begin(), gsd.end(), file.begin() + 0x1D6);
  return file;
}

// A file that cannot be parsed is recorded as a failure but still returned: ASSERT cannot be used
// in a function that returns a value.
smf_file read_back(const std::filesystem::path& path) {
  std::string data = testsupport::read_file(path);
  smf_file smf;
  std::string error;
  EXPECT_TRUE(read_smf(bytes(data.begin(), data.end()), smf, error)) << error;
  return smf;
}

std::size_t sysex_count(const std::vector<smf_event>& track) {
  std::size_t count = 0;
  for (const smf_event& event : track) count += event.bytes.front() == 0xF0;
  return count;
}

// The same song converted with no names in its header: what --no-control
// and every failed file must give.
std::string plain_smf(const temp_dir& dir) {
  // A folder of its own keeps this run's song.rcp and song.mid from overwriting the caller's in
  // `dir`.
  std::filesystem::create_directory(dir.path / "plain");
  testsupport::write_file(dir.path / "plain" / "song.rcp", song_naming("", ""));
  auto result = run(dir.path / "plain", {"song.rcp"});
  EXPECT_EQ(result.status, 0) << result.err;
  return testsupport::read_file(dir.path / "plain" / "song.mid");
}

TEST(Rcp2smfControlFiles, FoundBesideTheSongInEitherCase) {
  temp_dir dir;
  // The cases are crossed: an upper-case name for a lower-case CM6, a lower-case name for an
  // upper-case GSD.
  testsupport::write_file(dir.path / "song.rcp", song_naming("SONG.CM6", "song.gsd"));
  testsupport::write_file(dir.path / "song.cm6", build_cm6());
  testsupport::write_file(dir.path / "SONG.GSD", build_gsd());

  auto result = run(dir.path, {"song.rcp"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  smf_file smf = read_back(dir.path / "song.mid");
  ASSERT_EQ(smf.tracks.size(), 3u);
  // A reset and 68 messages for the GSD, a reset and 102 for the CM6: 172 in the one setup track.
  EXPECT_EQ(sysex_count(smf.tracks[1]), 1u + 68u + 1u + 102u);
  // The setup takes one measure of 4/4 at 48 ticks a quarter, 4 * 48 = 192, and the song's first
  // note moves from tick 0 to there.
  EXPECT_EQ(timeline(smf.tracks[1]).back(), "192: FF 2F 00");
  EXPECT_EQ(midi_timeline(smf.tracks[2]).front(), "192: 90 3C 64");

  // Without the resets.
  result = run(dir.path, {"--no-reset", "song.rcp", "no-reset.mid"});
  EXPECT_EQ(result.status, 0) << result.err;
  smf = read_back(dir.path / "no-reset.mid");
  ASSERT_EQ(smf.tracks.size(), 3u);
  EXPECT_EQ(sysex_count(smf.tracks[1]), 68u + 102u);

  // Without the control files: the song as if it named none.
  std::string plain = plain_smf(dir);
  // Both control files still lie beside the song, so equal bytes show that the option kept them
  // out and that the names in the header leave no trace in the SMF.
  result = run(dir.path, {"--no-control", "song.rcp", "no-control.mid"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(testsupport::read_file(dir.path / "no-control.mid"), plain);
}

// RCP 3.0 names GSD for port A, GSD for port B, then CM6: port B's GSD
// goes on a track of its own.
TEST(Rcp2smfControlFiles, AnRcp3SongWithAGSDForEachPortAndACM6) {
  bytes song = build_rcp3({rcp3_note(60, 480, 240, 100)});
  const std::string names[] = {"A.GSD", "B.GSD", "SONG.CM6"};
  for (std::size_t i = 0; i < 3; ++i) {
    // The 16-byte slots start at 298, 2A8 and 2B8 (hexadecimal); clearing each first leaves zeros
    // after its name.
    std::fill(song.begin() + 0x298 + 16 * i, song.begin() + 0x2A8 + 16 * i, 0);
    std::copy(names[i].begin(), names[i].end(), song.begin() + 0x298 + 16 * static_cast<std::ptrdiff_t>(i));
  }
  temp_dir dir;
  testsupport::write_file(dir.path / "SONG.G36", song);
  testsupport::write_file(dir.path / "a.gsd", build_gsd());
  bytes port_b = build_gsd();
  port_b[0x24] = 0x50;  // another master volume
  testsupport::write_file(dir.path / "b.gsd", port_b);
  testsupport::write_file(dir.path / "song.cm6", build_cm6());
  auto result = run(dir.path, {"SONG.G36"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  smf_file smf = read_back(dir.path / "SONG.mid");
  ASSERT_EQ(smf.tracks.size(), 4u);
  std::vector<std::string> a = timeline(smf.tracks[1]);
  std::vector<std::string> b = timeline(smf.tracks[2]);
  // FF 21 is the meta event that gives a track's MIDI port: 00 for A, 01 for B.
  EXPECT_EQ(a[1], "0: FF 21 01 00");
  EXPECT_EQ(b[1], "0: FF 21 01 01");
  EXPECT_EQ(sysex_count(smf.tracks[1]), 1u + 68u + 1u + 102u);
  // 69 here and 172 on port A make the 241 messages that set the setup's length below.
  EXPECT_EQ(sysex_count(smf.tracks[2]), 1u + 68u);
  // Port B's master volume, from its own file.
  EXPECT_NE(std::find_if(b.begin(), b.end(),
                         [](const std::string& line) {
                           // 40 00 04 is the address, 50 the value changed above and 6C the
                           // checksum: 64 + 0 + 4 + 80 + 108 = 256, a multiple of 128. Another
                           // value at 0x24 needs another checksum here.
                           return line.find("F0 0A 41 10 42 12 40 00 04 50 6C F7") != std::string::npos;
                         }),
            b.end());
  // 241 messages: two measures of 4/4 at 48 ticks a quarter.
  EXPECT_EQ(midi_timeline(smf.tracks[3]).front(), "384: 90 3C 64");
}

TEST(Rcp2smfControlFiles, AFifoOfTheNameIsPassedOverWithoutWaitingForAWriter) {
  if (testsupport::windows_platform()) GTEST_SKIP() << "no FIFOs in Windows' file system";
  temp_dir dir;
  testsupport::write_file(dir.path / "song.rcp", song_naming("SONG.CM6", "SONG.GSD"));
  // Opening a FIFO to read normally waits until something opens it to write, and nothing here
  // does: a program that opened it that way would be left waiting.
  ASSERT_EQ(mkfifo((dir.path / "SONG.CM6").c_str(), 0600), 0);
  // The link leads to the FIFO, so looking at the link alone would not show what it is. There is
  // no GSD in another case to fall back on, so this name ends in a warning.
  std::filesystem::create_symlink("SONG.CM6", dir.path / "SONG.GSD");
  testsupport::write_file(dir.path / "song.cm6", build_cm6());
  auto result = run(dir.path, {"song.rcp"});
  EXPECT_EQ(result.status, 0);
  // The CM6 of the name in another case is the one taken.
  EXPECT_EQ(result.err, "rcp2smf: song.rcp: control file SONG.GSD: no GSD file of that name in .\n");
  EXPECT_EQ(sysex_count(read_back(dir.path / "song.mid").tracks[1]), 1u + 102u);
}

TEST(Rcp2smfControlFiles, LookedUpInTheFolderNamed) {
  temp_dir dir;
  std::filesystem::create_directories(dir.path / "songs");
  std::filesystem::create_directories(dir.path / "setup");
  testsupport::write_file(dir.path / "songs" / "song.rcp", song_naming("SONG.CM6", ""));
  testsupport::write_file(dir.path / "setup" / "SONG.CM6", build_cm6());

  // Beside the song, where it is not.
  auto result = run(dir.path, {"songs/song.rcp", "beside.mid"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(console_text(result.err),
            "rcp2smf: songs/song.rcp: control file SONG.CM6: no CM6 file of that name in songs\n");
  EXPECT_EQ(read_back(dir.path / "beside.mid").tracks.size(), 2u);

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--control-dir", "setup", "songs/song.rcp", "named.mid"},
        std::vector<std::string>{"--control-dir=setup", "songs/song.rcp", "named.mid"}}) {
    result = run(dir.path, args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    smf_file smf = read_back(dir.path / "named.mid");
    ASSERT_EQ(smf.tracks.size(), 3u);
    EXPECT_EQ(sysex_count(smf.tracks[1]), 1u + 102u);
  }

  // A song from standard input has no folder but the one named.
  testsupport::redirection input;
  // The program gets only the bytes, not the path they come from, so it cannot look beside the
  // song; the message differs from that for a file looked for and not found.
  input.input = dir.path / "songs" / "song.rcp";
  result = testsupport::run_program_redirected(program(), {"-", "stdin.mid"}, dir.path, input);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(console_text(result.err),
            "rcp2smf: standard input: control file SONG.CM6: not looked up: a song from standard input has no "
            "folder (see --control-dir)\n");
  EXPECT_EQ(read_back(dir.path / "stdin.mid").tracks.size(), 2u);
  result =
      testsupport::run_program_redirected(program(), {"--control-dir", "setup", "-", "stdin.mid"}, dir.path, input);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_back(dir.path / "stdin.mid").tracks.size(), 3u);

  // An option without its value is a usage error, status 2, where a missing control file leaves
  // the status at 0.
  result = run(dir.path, {"--control-dir"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(console_text(result.err), "rcp2smf: option '--control-dir' needs a folder; try 'rcp2smf --help'\n");
}

TEST(Rcp2smfControlFiles, MissingOrDamagedFilesAreWarnedOfAndLeftOut) {
  temp_dir dir;
  std::string plain = plain_smf(dir);
  bytes short_gsd = build_gsd();
  short_gsd.resize(100);
  // A whole GSD under a CM6's name: it is refused for its contents, though its name fits.
  bytes not_cm6 = build_gsd();
  struct case_t {
    const char* what;
    std::string cm6_name;
    std::string gsd_name;
    std::string errors;
  };
  // One case names this file in lower case: its message quotes the name as the song has it, not as
  // the folder does.
  testsupport::write_file(dir.path / "SHORT.GSD", short_gsd);
  testsupport::write_file(dir.path / "GSD.CM6", not_cm6);
  // A folder of the right name does not count as a control file, so the message is the one for a
  // missing file.
  std::filesystem::create_directory(dir.path / "DIR.CM6");
  const case_t cases[] = {
      {"missing", "GONE.CM6", "", "rcp2smf: song.rcp: control file GONE.CM6: no CM6 file of that name in .\n"},
      {"truncated", "", "short.gsd",
       "rcp2smf: song.rcp: control file short.gsd: too short for a GSD file: 100 of 2673 bytes\n"},
      {"another kind", "GSD.CM6", "", "rcp2smf: song.rcp: control file GSD.CM6: not a CM6 file\n"},
      {"a folder", "DIR.CM6", "", "rcp2smf: song.rcp: control file DIR.CM6: no CM6 file of that name in .\n"},
      {"a path", "../SONG.CM6", "",
       "rcp2smf: song.rcp: control file ../SONG.CM6: not looked up: a name with '/', '\\', ':' or '..' leads "
       "out of the folder\n"},
      {"both", "GONE.CM6", "SHORT.GSD",
       "rcp2smf: song.rcp: control file GONE.CM6: no CM6 file of that name in .\n"
       "rcp2smf: song.rcp: control file SHORT.GSD: too short for a GSD file: 100 of 2673 bytes\n"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::write_file(dir.path / "song.rcp", song_naming(c.cm6_name, c.gsd_name));
    auto result = run(dir.path, {"song.rcp"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(console_text(result.err), c.errors);
    // Equal to the plain SMF byte for byte: a failed file leaves not even an empty setup track or
    // measure behind.
    EXPECT_EQ(testsupport::read_file(dir.path / "song.mid"), plain);
    result = run(dir.path, {"-q", "song.rcp"});
    EXPECT_EQ(result.err, "");
    // Silent without -q, since these warnings come from the lookup and the option skips it.
    result = run(dir.path, {"--no-control", "song.rcp"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(testsupport::read_file(dir.path / "song.mid"), plain);
  }
}

}  // namespace
