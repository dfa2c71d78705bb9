// Which parts of a PMD song sound when, read from the driver's log for a
// picture of the song: each part's spans of sound over the whole render
// (the log, then its loop again for each further pass and the fade), in
// VGM samples, each with the pitch it starts at. FM parts sound while
// their slots are keyed, SSG parts while their channel sounds, K while its
// SSG drums sound and as it keys the rhythm sounds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "song_log.h"
#include "vgm_file.h"

namespace pmd2wav {

// Spans are kept in steps of 10 ms of VGM time: fine enough for a picture,
// and a bound on how many a song gives (one per step at most).
inline constexpr std::uint64_t SPAN_STEP = VGM_SAMPLE_RATE / 100;
// A rhythm sound keyed is shown this long (its sample's length is not
// known without the rhythm sounds).
inline constexpr std::uint64_t RHYTHM_HIT = VGM_SAMPLE_RATE / 20;

struct sample_span {
  std::uint64_t start = 0, end = 0;
  std::uint32_t pitch = 0;  // see pitch_of_fm, pitch_of_ssg; 0 for none
  friend bool operator==(const sample_span&, const sample_span&) = default;
};

struct part_spans {
  std::string name;  // the part's, as log.parts names it
  std::vector<sample_span> spans;
};

// Each part in use (log.parts, in their order) and its spans over a render
// of `total` samples: the log's, rounded out to whole steps, then those of
// the notes keyed in the loop again for each further pass, cut at `total`.
std::vector<part_spans> rendered_part_spans(const song_log& log, std::uint64_t total);

// A pitch for the picture, in cents above an arbitrary zero: only its
// order and spacing within a part matter; 0 for none. An FM channel's from
// its block and F-number (an octave a block, the F-number linear in
// frequency), an SSG channel's from its tone period (frequency falls as it
// grows).
std::uint32_t pitch_of_fm(std::uint8_t high, std::uint8_t low);
std::uint32_t pitch_of_ssg(std::uint8_t coarse, std::uint8_t fine);

}  // namespace pmd2wav
