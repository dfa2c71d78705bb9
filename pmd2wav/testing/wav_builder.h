// WAV files for the tests and the fuzz seeds, built from their chunks: the
// rhythm sounds a user gives, well formed or not.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pmd2wav::testing {

struct wav_chunk {
  std::string id;
  std::vector<std::uint8_t> body;
  std::optional<std::uint32_t> size;  // when the header gives another size than the body's
};

// RIFF WAVE and the chunks in order, each odd-sized body padded; the RIFF
// size that of what follows it unless given.
std::vector<std::uint8_t> wav_file(const std::vector<wav_chunk>& chunks, std::optional<std::uint32_t> riff_size = {});

// A fmt chunk of 16 bytes; the block size channels * bits / 8 unless given,
// the bytes a second the rate times that.
wav_chunk fmt_chunk(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                    std::optional<std::uint16_t> block_align = {});

// A data chunk of 16-bit samples.
wav_chunk data_16(const std::vector<std::int16_t>& samples);

// A PCM WAV of 16-bit samples (interleaved when there are more channels).
std::vector<std::uint8_t> pcm16_wav(std::uint16_t channels, std::uint32_t rate, const std::vector<std::int16_t>& samples);

}  // namespace pmd2wav::testing
