// VGM files for the tests, built from readable descriptions, one command a
// line ('#' starts a comment):
//
//   ym2203 3993600      the chip and its clock in the header (also ym2608)
//   version 150         the header's version, in its hexadecimal digits
//   write 0 28 F0       a register write: port, address, value (hex)
//   wait 44100          waits of that many samples (one 61h per 65535)
//   loop                the loop begins at the next command
//   end                 the end command, 66h
//   bytes 52 00 00      bytes as they are (hex)
//
// The header is 100h bytes long, its total and loop samples those of the
// waits, its end-of-file offset the file's length.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pmd2wav::testing {

std::vector<std::uint8_t> build_vgm(std::string_view description);

// The lines that key a pure sine on the YM2203's (or YM2608's) FM channel
// 1: algorithm 7, operator 4 alone at full level, multiple 1, block and
// F-number as given; `port` 0. The tone keeps sounding until keyed off
// ("write 0 28 00").
std::string sine_tone_lines(int block, int fnumber);

// The lines for a square wave on SSG channel A at full volume, tone
// period `period`.
std::string ssg_tone_lines(int period);

}  // namespace pmd2wav::testing
