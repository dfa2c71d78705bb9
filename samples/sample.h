// The bundled sample: a short original tune as an MMD song, a stored music
// entry and an entry that is not music, laid out as a TH02 archive.
//
// The tune, "Morning Lane": eight bars of 4/4 at 112 beats per minute and 48
// ticks to the quarter note, on three tracks:
//   track 0, channel 1: a GS reset (an exclusive message), volume, flute;
//                       the melody, played twice
//   track 1, channel 2: volume, fingered bass; a bass line in quarter notes
//   track 2, channel 10: a drum pattern (kick, snare, closed hi-hat)
// The other fifteen tracks are empty and share one stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sample {

// The tune's MMD file, its last 256-byte block filled with zero bytes.
std::vector<std::uint8_t> tune_mmd();

// A short made-up FM sound-driver file: the archive's stored (not coded)
// music entry.
std::string jingle();

// The archive: TUNE.MMD run-length coded, JINGLE.M stored, README.TXT.
std::string archive();

}  // namespace sample
