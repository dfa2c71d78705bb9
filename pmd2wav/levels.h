// The levels at which the chip's three sources are mixed into the WAV, in
// decibels over each source's own unit: the FM and rhythm as the chip's
// output bus gives them (a 16-bit sample there is a 16-bit sample in the
// WAV), the SSG as the chip model gives its three channels' sum.
//
// How the boards balance the sources is not settled: no measurement of a
// PC-9801-26K's or -86's analogue mixing was found, and PMDWin changed its
// SSG level to "the 86 board's" without a figure. The defaults take the
// balance of fmgen (the OPN/OPNA model of M88 and PMDWin), whose SSG
// channel at its loudest is 0x4000 / 3 against the FM's 16-bit bus, and
// leave 3 dB of headroom above the bus for the SSG added to it: TH02's songs
// reach the bus's full scale at 0 dB. --gain changes them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pmd2wav {

// Each level in thousandths of a decibel; none for a source turned off.
struct levels {
  std::optional<int> fm_millidecibels;
  std::optional<int> ssg_millidecibels;
  std::optional<int> rhythm_millidecibels;
};

// The headroom left above the FM bus's full scale.
inline constexpr int HEADROOM_MILLIDECIBELS = 3000;
// FM: the chip's output bus, which sums the carriers and clamps at
// +-32767 (ymfm's OPN model), as the WAV's 16 bits, less the headroom.
inline constexpr int FM_LEVEL_MILLIDECIBELS = -HEADROOM_MILLIDECIBELS;
// SSG: a channel at its loudest (chips::SSG_CHANNEL_MAX, 16384) at fmgen's
// 0x4000 / 3 of the bus: 20 log10(1/3) = -9.542 dB, less the headroom.
inline constexpr int SSG_LEVEL_MILLIDECIBELS = -9542 - HEADROOM_MILLIDECIBELS;
// Rhythm: the YM2608 adds it to the FM on its own bus (ymfm's OPNA model).
inline constexpr int RHYTHM_LEVEL_MILLIDECIBELS = -HEADROOM_MILLIDECIBELS;

inline constexpr levels DEFAULT_LEVELS{FM_LEVEL_MILLIDECIBELS, SSG_LEVEL_MILLIDECIBELS, RHYTHM_LEVEL_MILLIDECIBELS};

// Levels accepted, in decibels.
inline constexpr int MIN_LEVEL_DB = -96;
inline constexpr int MAX_LEVEL_DB = 24;

// "FM,SSG,RHYTHM": three decibel figures (such as 0, -6, +2.5, with up to
// three decimals, from -96 to +24) or "off". False, with `error` saying
// why, for anything else.
bool parse_levels(std::string_view text, levels& out, std::string& error);

// The amplitude factor of a level: 0 when off.
double level_amplitude(const std::optional<int>& millidecibels);

}  // namespace pmd2wav
