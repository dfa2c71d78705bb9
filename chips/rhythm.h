// The YM2608's rhythm unit (registers 0x10-0x1D): six sounds from the chip's
// ROM, each with its own level and panning under a total level.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "opn_chip.h"

namespace chips {

struct rhythm_state {
  // defined by the rhythm unit's implementation
};

void reset_rhythm(rhythm_state& rhythm);

// Register 0x10-0x1D.
void write_rhythm(rhythm_state& rhythm, std::uint8_t address, std::uint8_t value);

// Adds out.size() output samples of the sounding rhythm into rhythm_left and
// rhythm_right.
void render_rhythm(rhythm_state& rhythm, const rhythm_sounds& sounds, std::span<chip_sample> out);

// The six sounds from an image of the chip's 8 KiB rhythm ROM.
bool decode_rhythm_rom(std::span<const std::uint8_t> rom, rhythm_sounds& sounds, std::string& error);

// One sound from a 16-bit mono PCM WAV file's bytes.
bool decode_rhythm_wav(std::span<const std::uint8_t> wav, std::vector<std::int16_t>& pcm, double& rate,
                       std::string& error);

}  // namespace chips
