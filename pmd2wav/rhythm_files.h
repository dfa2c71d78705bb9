// The YM2608's rhythm sounds from the files a user gives (--rhythm DIR): an
// image of the chip's 8 KiB rhythm ROM, or a WAV file for each sound. The
// chip model takes the sounds decoded (chips::rhythm_sounds).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "opn_chip.h"

namespace pmd2wav {

// The files' names in a folder of rhythm sounds: the ROM image, else the
// WAV files in the order of the chip's sounds (bass drum, snare, top
// cymbal, hi-hat, tom, rim shot), the rim shot's also by its other name.
inline constexpr const char* RHYTHM_ROM_NAME = "ym2608_adpcm_rom.bin";
inline constexpr std::array<const char*, 6> RHYTHM_WAV_NAMES = {
    "2608_BD.WAV", "2608_SD.WAV", "2608_TOP.WAV", "2608_HH.WAV", "2608_TOM.WAV", "2608_RIM.WAV"};
inline constexpr const char* RHYTHM_RIM_FALLBACK_NAME = "2608_RYM.WAV";
// The largest rhythm file read.
inline constexpr std::size_t RHYTHM_FILE_MAX_SIZE = 16u << 20;
// The most the six sounds take decoded (16-bit samples), all together: far
// beyond real ones (tens of KiB), and a bound on the memory that a folder
// of long WAV files takes.
inline constexpr std::size_t RHYTHM_SOUNDS_MAX_SIZE = 16u << 20;

// The six sounds from an image of the chip's rhythm ROM: ADPCM-A nibbles
// (high nibble first) at the sounds' fixed addresses, decoded to 12 bits
// and given as 16-bit samples (<< 4) at chips::RHYTHM_ROM_RATE (the tom and
// the rim shot at chips::RHYTHM_ROM_SLOW_RATE).
bool decode_rhythm_rom(std::span<const std::uint8_t> rom, chips::rhythm_sounds& sounds, std::string& error);

// One sound from a WAV file's bytes (read_wav's forms: PCM, 16-bit signed
// or 8-bit unsigned, any rate); more than one channel is mixed to their
// mean. A file without a whole frame is refused.
bool decode_rhythm_wav(std::span<const std::uint8_t> wav, std::vector<std::int16_t>& pcm, double& rate,
                       std::string& error);

}  // namespace pmd2wav
