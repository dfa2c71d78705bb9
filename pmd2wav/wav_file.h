// WAV files: the one pmd2wav writes (RIFF, a 16-byte PCM "fmt " chunk for
// 16-bit stereo, and the "data" chunk, its size known before the first
// sample), and those it reads (the rhythm sounds), PCM of any layout.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace pmd2wav {

inline constexpr std::size_t WAV_HEADER_SIZE = 44;
inline constexpr unsigned WAV_CHANNELS = 2;
inline constexpr unsigned WAV_BYTES_PER_FRAME = 4;
// The data chunk's size and the RIFF size (36 more) fit in 32 bits.
inline constexpr std::uint64_t WAV_MAX_FRAMES = (0xFFFF'FFFFull - 36) / WAV_BYTES_PER_FRAME;

// The header of a WAV of `frames` frames at `rate` Hz (frames at most
// WAV_MAX_FRAMES).
std::array<std::uint8_t, WAV_HEADER_SIZE> wav_header(std::uint32_t rate, std::uint64_t frames);

// A WAV file read: its fmt chunk's fields and its data chunk.
struct wav_contents {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint32_t byte_rate = 0;  // as the file gives it, unchecked
  std::uint16_t block_align = 0;
  std::uint16_t bits = 0;
  std::span<const std::uint8_t> data;  // within the file read
};

// Reads a RIFF WAVE file of PCM (format 1) samples of 8 or 16 bits: the
// first fmt and data chunks among any others. The chunks end where the
// RIFF header says, or at the file's end when it says more; a chunk that
// goes past that, a format of another kind or whose block size does not
// fit its channels and bits, and a file without both chunks are refused,
// with the reason in `error`.
bool read_wav(std::span<const std::uint8_t> file, wav_contents& wav, std::string& error);

}  // namespace pmd2wav
