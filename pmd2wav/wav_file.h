// The WAV file pmd2wav writes: RIFF, a 16-byte PCM "fmt " chunk for 16-bit
// stereo, and the "data" chunk, its size known before the first sample.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace pmd2wav {

inline constexpr std::size_t WAV_HEADER_SIZE = 44;
inline constexpr unsigned WAV_CHANNELS = 2;
inline constexpr unsigned WAV_BYTES_PER_FRAME = 4;
// The data chunk's size and the RIFF size (36 more) fit in 32 bits.
inline constexpr std::uint64_t WAV_MAX_FRAMES = (0xFFFF'FFFFull - 36) / WAV_BYTES_PER_FRAME;

// The header of a WAV of `frames` frames at `rate` Hz (frames at most
// WAV_MAX_FRAMES).
std::array<std::uint8_t, WAV_HEADER_SIZE> wav_header(std::uint32_t rate, std::uint64_t frames);

}  // namespace pmd2wav
