// rcp2smf reads a song up to the largest file of the family: bytes past it
// are never looked at, from a file or from standard input.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process.h"
#include "rcp_builder.h"

namespace {

using namespace rcp2smf::testing;
using testsupport::temp_dir;
using bytes = std::vector<std::uint8_t>;

std::string program() { return testsupport::program_path("RCP2SMF_EXE", RCP2SMF_DEFAULT_EXE); }

// An RCP 3.0 song of one track whose size field says 17 MiB, a note and its
// end at the start of it and zeros after: read whole, the track is complete;
// read to 16 MiB, it is cut short.
bytes song_over_the_bound() {
  rcp3_song_description song;
  rcp3_track_description track;
  track.events = {rcp3_note(60, 48, 24, 100), rcp3_end_of_track()};
  track.size = 17u << 20;
  song.tracks.push_back(track);
  bytes file = build_rcp3(song);
  file.resize(0xC98 + (17u << 20), 0);
  return file;
}

TEST(Rcp2smf, ReadsASongUpToSixteenMebibytes) {
  temp_dir dir;
  const bytes song = song_over_the_bound();
  testsupport::write_file(dir.path / "BIG.G36", song);
  testsupport::write_file(dir.path / "CUT.G36", bytes(song.begin(), song.begin() + (16u << 20)));
  const testsupport::run_result big = testsupport::run_program(program(), {"BIG.G36"}, dir.path);
  const testsupport::run_result cut = testsupport::run_program(program(), {"CUT.G36"}, dir.path);
  ASSERT_EQ(big.status, 0) << big.err;
  ASSERT_EQ(cut.status, 0) << cut.err;
  // The track is cut short at the bound, as in the file that ends there.
  EXPECT_NE(big.err.find("rcp2smf: BIG.G36: track 1"), std::string::npos) << big.err;
  std::string cut_said = cut.err;
  for (std::size_t at; (at = cut_said.find("CUT.G36")) != std::string::npos;) cut_said.replace(at, 7, "BIG.G36");
  EXPECT_EQ(big.err, cut_said);
  EXPECT_EQ(testsupport::read_file(dir.path / "BIG.mid"), testsupport::read_file(dir.path / "CUT.mid"));
}

}  // namespace
