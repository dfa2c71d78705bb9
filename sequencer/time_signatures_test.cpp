/*
 * Checks the vote over measures and the conversion to time signatures with two tables of named
 * cases. Each row goes through the function under test and is compared with a written-out result;
 * a failing row prints its name and the rows after it still run. Signatures are compared as one
 * string, so ticks, beats and their order are checked together.
 */
#include "time_signatures.h"

#include <gtest/gtest.h>

#include <string>

namespace rcp2smf {
namespace {

using measures = std::vector<std::uint32_t>;

TEST(TimeSignatures, TheTracksVoteMeasureByMeasure) {
  struct vote_case {
    const char* what;
    std::vector<measures> tracks;
    measures chosen;
  };
  // In the last row, measure 1 gets 20, 20, 21 and drops the third track; measure 2 is a tie of 30
  // and 31, which goes to the first track, and that one finishes alone.
  const vote_case cases[] = {
      {"no tracks", {}, {}},
      {"tracks without measures", {{}, {}}, {}},
      {"agreeing tracks, the longer one goes on alone", {{192, 192}, {192, 192, 144}}, {192, 192, 144}},
      {"the majority wins", {{144}, {192}, {192}}, {192}},
      {"a tie goes to the first in track order", {{144, 48}, {192, 96}}, {144, 48}},
      // The second track disagrees at measure 1 and never votes again, even
      // once the others have ended.
      {"a track that disagrees drops out", {{192, 192, 192}, {192, 144, 192, 192, 192}, {192, 192}}, {192, 192, 192}},
      {"a track with no measure k left drops out", {{192}, {96, 96, 96}, {96, 96}}, {96, 96, 96}},
      // Lengths of three tracks that each lose a vote at another measure.
      {"votes narrow to one track", {{10, 20, 30, 40}, {10, 20, 31, 41}, {10, 21, 30, 42}}, {10, 20, 30, 40}},
  };
  for (const vote_case& c : cases) EXPECT_EQ(vote_measures(c.tracks), c.chosen) << c.what;
}

// An empty list gives an empty string, which is what the rows for refused lengths expect.
// to_string takes the 8-bit fields as integers, so they print as digits and not as characters.
std::string signatures_text(const std::vector<time_signature>& signatures) {
  std::string text;
  for (const time_signature& s : signatures) {
    if (!text.empty()) text += ' ';
    text += std::to_string(s.tick) + ":" + std::to_string(s.numerator) + "/" + std::to_string(s.denominator);
  }
  return text;
}

TEST(TimeSignatures, MeasuresBecomeTimeSignaturesWhenTheyAllReadAsBeats) {
  struct signature_case {
    const char* what;
    std::uint16_t timebase;
    std::uint8_t numerator, denominator;  // the header's
    measures lengths;
    const char* signatures;               // "tick:n/d ...", empty for the header's alone
  };
  // The limit rows sit right at the edge: two bars of 4/4 at timebase 48 are 384 ticks, so 384
  // passes and 396, the next whole sixteenth, fails. Under 2/4 two bars are only 192 ticks, and
  // 384 passes by the fixed allowance. For 5/16, 60 ticks leave a remainder at d 4 and d 8, then
  // 60 * 16 / 192 = 5.
  const signature_case cases[] = {
      {"whole bars", 48, 4, 4, {192, 192, 192}, "0:4/4"},
      {"a change and back", 48, 4, 4, {192, 144, 192}, "0:4/4 192:3/4 336:4/4"},
      {"a measure of 3/8", 48, 4, 4, {192, 72, 192}, "0:4/4 192:3/8 264:4/4"},
      {"a measure of 5/16", 48, 4, 4, {60, 60, 192}, "0:5/16 120:4/4"},
      {"the first measure replaces the header's", 48, 4, 4, {144, 144}, "0:3/4"},
      {"the header's denominator comes first", 48, 6, 8, {144, 288}, "0:6/8 144:12/8"},
      {"a larger timebase", 480, 3, 4, {1440, 1440, 960}, "0:3/4 2880:2/4"},
      {"a timebase that is no multiple of 4", 30, 4, 4, {120, 45}, "0:4/4 120:3/8"},
      {"a length that is no whole sixteenth", 48, 4, 4, {192, 50, 192}, ""},
      {"a last partial measure of no whole sixteenth", 48, 4, 4, {192, 192, 7}, ""},
      {"longer than two bars", 48, 4, 4, {192, 396}, ""},
      {"two bars exactly", 48, 4, 4, {192, 384}, "0:4/4 192:8/4"},
      {"384 ticks when two bars are less", 48, 2, 4, {96, 384}, "0:2/4 96:8/4"},
      {"a header without a time signature", 48, 4, 6, {192}, ""},
      {"no measures", 48, 4, 4, {}, ""},
      // Whole sixteenths of timebase 1 are single ticks: 384 of them are
      // too many beats for an SMF time signature.
      {"more than 255 beats", 1, 4, 4, {4, 384}, ""},
  };
  for (const signature_case& c : cases) {
    // A new song for each row, so no header value carries over from the row before.
    rcp_song song;
    song.timebase = c.timebase;
    song.beat_numerator = c.numerator;
    song.beat_denominator = c.denominator;
    EXPECT_EQ(signatures_text(measure_time_signatures(song, c.lengths)), c.signatures) << c.what;
  }
}

}  // namespace
}  // namespace rcp2smf
