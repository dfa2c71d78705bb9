// Time signatures from the measures the tracks play. Every track's measure
// lengths, as executed, vote measure by measure on the song's bar lines;
// the lengths chosen become SMF time signatures when they all read as a
// beat over a power of two.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "rcp_file.h"

namespace rcp2smf {

// For measure k, the length most of the tracks still voting give it wins
// (the first in track order on a tie); the tracks that gave another length
// stop voting, and a track without a measure k drops out. The lengths end
// when no track votes.
std::vector<std::uint32_t> vote_measures(std::span<const std::vector<std::uint32_t>> tracks);

struct time_signature {
  std::uint32_t tick = 0;
  std::uint8_t numerator = 0;
  std::uint8_t denominator = 0;  // a power of two, as a number
};

// The time signatures at the measures of `lengths` whose beat differs from
// the measure before, the first at tick 0. A measure's beat is n/d: d the
// header's denominator, doubled up to 16 until n is whole. Empty (the
// header's beat stands alone) unless the header has a time signature and
// every length is a whole number of sixteenth notes, at most twice the
// header's bar or 384 ticks, whichever is more, and of at most 255 beats.
std::vector<time_signature> measure_time_signatures(const rcp_song& song, std::span<const std::uint32_t> lengths);

}  // namespace rcp2smf
