// The whole job on the bundled sample, as a user runs it in a fresh folder:
// VARNOX extracts the archive's music, rcpconv converts the extracted song
// to an RCP file, rcp2smf turns that into a Standard MIDI File, and
// TiMidity++ plays the RCP file and the MIDI file alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process.h"
#include "sample.h"
#include "timidity.h"

namespace {

using testsupport::console_text;
using testsupport::run_program;
using testsupport::temp_dir;

std::string varnox() { return testsupport::program_path("VARNOX_EXE", VARNOX_DEFAULT_EXE); }
std::string rcpconv() { return testsupport::program_path("RCPCONV_EXE", RCPCONV_DEFAULT_EXE); }
std::string rcp2smf() { return testsupport::program_path("RCP2SMF_EXE", RCP2SMF_DEFAULT_EXE); }

// Runs the three programs on the committed sample in `dir`.
void run_pipeline(const temp_dir& dir) {
  testsupport::write_file(dir.path / "sample.dat", testsupport::read_file(SAMPLE_ARCHIVE));

  auto extracted = run_program(varnox(), {"sample.dat"}, dir.path);
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(console_text(extracted.out),
            "Extracting TUNE.MMD...\n"
            "Extracting JINGLE.M...\n"
            "Finished extracting files.\n");
  EXPECT_EQ(extracted.err, "");

  auto converted = run_program(rcpconv(), {"TUNE.MMD"}, dir.path, {"LC_ALL=C"});
  ASSERT_EQ(converted.status, 0) << converted.out << converted.err;
  EXPECT_EQ(converted.out + converted.err, "");

  auto sequenced = run_program(rcp2smf(), {"TUNE.RCP"}, dir.path);
  ASSERT_EQ(sequenced.status, 0) << sequenced.err;
  EXPECT_EQ(sequenced.out + sequenced.err, "");
}

TEST(SamplePipeline, ExtractsConvertsAndSequencesTheTune) {
  temp_dir dir;
  run_pipeline(dir);
  if (HasFatalFailure()) return;
  EXPECT_EQ(testsupport::list_dir(dir.path),
            (std::vector<std::string>{"JINGLE.M", "TUNE.MMD", "TUNE.RCP", "TUNE.mid", "sample.dat"}));

  // The extracted entries are the songs the archive was made from.
  const std::vector<std::uint8_t> mmd = sample::tune_mmd();
  EXPECT_EQ(testsupport::read_file(dir.path / "TUNE.MMD"), std::string(mmd.begin(), mmd.end()));
  EXPECT_EQ(testsupport::read_file(dir.path / "JINGLE.M"), sample::jingle());

  // An RCP file of 18 tracks titled after the song, at its tempo and timebase.
  const std::string rcp = testsupport::read_file(dir.path / "TUNE.RCP");
  ASSERT_GE(rcp.size(), 0x586u);
  EXPECT_EQ(rcp.substr(0, 28), "RCM-PC98V2.0(C)COME ON MUSIC");
  EXPECT_EQ(rcp.substr(0x20, 12), "Morning Lane");
  EXPECT_EQ(static_cast<unsigned char>(rcp[0x1C0]), 48u);   // timebase
  EXPECT_EQ(static_cast<unsigned char>(rcp[0x1C1]), 112u);  // tempo
  EXPECT_EQ(static_cast<unsigned char>(rcp[0x1E6]), 18u);   // tracks

  // A format 1 MIDI file at the song's own timebase: a conductor track and
  // the three tracks that play.
  const std::string mid = testsupport::read_file(dir.path / "TUNE.mid");
  ASSERT_GE(mid.size(), 14u);
  EXPECT_EQ(mid.substr(0, 14), std::string("MThd\0\0\0\6\0\1\0\4\0\x30", 14));
}

TEST(SamplePipeline, PlaysTheSameInTimidityFromTheRcpFileAndTheMidiFile) {
  if (!testsupport::have_timidity()) GTEST_SKIP() << "timidity is not installed; playback not checked";
  temp_dir dir;
  run_pipeline(dir);
  if (HasFatalFailure()) return;
  const testsupport::midi_trace from_rcp = testsupport::timidity_midi_events(dir.path, "TUNE.RCP");
  const testsupport::midi_trace from_mid = testsupport::timidity_midi_events(dir.path, "TUNE.mid");
  ASSERT_EQ(from_rcp.status, 0) << from_rcp.log;
  ASSERT_EQ(from_mid.status, 0) << from_mid.log;
  EXPECT_EQ(from_rcp.events, from_mid.events);

  // Every note of the three tracks: 42 melody notes on channel 1, 30 bass
  // notes on channel 2, 104 drum notes on channel 10, each on and off.
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (const std::string& event : from_mid.events) n += event.find(what) != std::string::npos;
    return n;
  };
  EXPECT_EQ(count(": ME_NOTEON 0 "), 42u);
  EXPECT_EQ(count(": ME_NOTEON 1 "), 30u);
  EXPECT_EQ(count(": ME_NOTEON 9 "), 104u);
  EXPECT_EQ(count(": ME_NOTEOFF "), 42u + 30u + 104u);
  EXPECT_EQ(count(": ME_EOT"), 1u);
}

}  // namespace
