#include "wav_builder.h"

#include <span>

#include "common/little_endian.h"

namespace pmd2wav::testing {

std::vector<std::uint8_t> wav_file(const std::vector<wav_chunk>& chunks, std::optional<std::uint32_t> riff_size) {
  std::vector<std::uint8_t> file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  for (const wav_chunk& chunk : chunks) {
    file.insert(file.end(), chunk.id.begin(), chunk.id.end());
    th02::append_u32le(file, chunk.size.value_or(static_cast<std::uint32_t>(chunk.body.size())));
    file.insert(file.end(), chunk.body.begin(), chunk.body.end());
    if (chunk.body.size() % 2 == 1) file.push_back(0);
  }
  th02::write_u32le(std::span(file).subspan<4, 4>(), riff_size.value_or(static_cast<std::uint32_t>(file.size() - 8)));
  return file;
}

wav_chunk fmt_chunk(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                    std::optional<std::uint16_t> block_align) {
  wav_chunk chunk{"fmt ", {}, {}};
  const std::uint16_t align = block_align.value_or(static_cast<std::uint16_t>(channels * bits / 8));
  th02::append_u16le(chunk.body, format);
  th02::append_u16le(chunk.body, channels);
  th02::append_u32le(chunk.body, rate);
  th02::append_u32le(chunk.body, rate * align);
  th02::append_u16le(chunk.body, align);
  th02::append_u16le(chunk.body, bits);
  return chunk;
}

wav_chunk data_16(const std::vector<std::int16_t>& samples) {
  wav_chunk chunk{"data", {}, {}};
  for (std::int16_t sample : samples) th02::append_u16le(chunk.body, static_cast<std::uint16_t>(sample));
  return chunk;
}

std::vector<std::uint8_t> pcm16_wav(std::uint16_t channels, std::uint32_t rate, const std::vector<std::int16_t>& samples) {
  return wav_file({fmt_chunk(1, channels, rate, 16), data_16(samples)});
}

}  // namespace pmd2wav::testing
