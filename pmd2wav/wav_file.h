// WAV files: the one pmd2wav writes (RIFF, a 16-byte PCM "fmt " chunk for
// 16-bit stereo, and the "data" chunk, its size known before the first
// sample), made from a render as it is written, and those it reads (the
// rhythm sounds), PCM of any layout.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/file_replace.h"

namespace pmd2wav {

struct diagnostics;
struct vgm_render;

inline constexpr std::size_t WAV_HEADER_SIZE = 44;
inline constexpr unsigned WAV_CHANNELS = 2;
inline constexpr unsigned WAV_BYTES_PER_FRAME = 4;
// The data chunk's size and the RIFF size (36 more) fit in 32 bits.
inline constexpr std::uint64_t WAV_MAX_FRAMES = (0xFFFF'FFFFull - 36) / WAV_BYTES_PER_FRAME;

// The header of a WAV of `frames` frames at `rate` Hz (frames at most
// WAV_MAX_FRAMES).
std::array<std::uint8_t, WAV_HEADER_SIZE> wav_header(std::uint32_t rate, std::uint64_t frames);

// The size in bytes of a WAV of `frames` frames.
std::uint64_t wav_size(std::uint64_t frames);

// Samples as the data chunk holds them, 16-bit little-endian, appended.
void append_wav_samples(std::span<const std::int16_t> samples, std::vector<std::uint8_t>& bytes);

// A started render's WAV, made a piece at a time: the header of the
// render's planned frames, then each block of frames (its warnings to
// `diag`). The render and `diag` must outlive it.
struct wav_pieces {
  wav_pieces(vgm_render& of, diagnostics& told) : render(&of), diag(&told) {}

  vgm_render* render;
  diagnostics* diag;
  bool header_given = false;
  std::vector<std::uint8_t> bytes;
};

// The WAV's next piece, valid until the next call; empty once the WAV is
// complete.
std::span<const std::uint8_t> next_wav_piece(wav_pieces& wav);

// The pieces as a file's source (common/file_replace.h), a failure to
// find memory for one its error.
th02::piece_source wav_piece_source(wav_pieces& wav);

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
