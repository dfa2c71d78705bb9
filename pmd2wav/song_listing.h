// What --list says of a PMD song: its title, board, parts, loop and length,
// a line each.
#pragma once

#include <string>

#include "song_pipeline.h"

namespace pmd2wav {

// The listing of a song made with `settings`:
//   title: NAME
//   board: 86 (PMD86, YM2608 at 7987200 Hz)
//   parts: A B G
//   loop: from 1.000 s, 2.000 s long (ticks 48 to 144)
//   length: 13.000 s (2 loops, 8 s fade)
// "loop: none; the song ends at ..." (or "is cut at the time limit") for a
// song without one, and ", cut at N s" after a length that max_seconds cut.
std::string song_listing(const song_conversion& song, const song_settings& settings);

}  // namespace pmd2wav
