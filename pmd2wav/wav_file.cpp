#include "wav_file.h"

#include <algorithm>
#include <string_view>

#include "common/little_endian.h"

namespace pmd2wav {
namespace {

constexpr std::uint16_t PCM_FORMAT = 1;
constexpr std::uint16_t BITS_PER_SAMPLE = 16;
constexpr std::uint32_t FMT_CHUNK_SIZE = 16;

}  // namespace

std::array<std::uint8_t, WAV_HEADER_SIZE> wav_header(std::uint32_t rate, std::uint64_t frames) {
  std::array<std::uint8_t, WAV_HEADER_SIZE> header{};
  const auto data_size = static_cast<std::uint32_t>(std::min(frames, WAV_MAX_FRAMES) * WAV_BYTES_PER_FRAME);
  std::span<std::uint8_t> bytes(header);
  auto text = [&](std::size_t at, std::string_view tag) { std::copy(tag.begin(), tag.end(), bytes.begin() + at); };
  text(0, "RIFF");
  th02::write_u32le(bytes.subspan<4, 4>(), 36 + data_size);
  text(8, "WAVE");
  text(12, "fmt ");
  th02::write_u32le(bytes.subspan<16, 4>(), FMT_CHUNK_SIZE);
  th02::write_u16le(bytes.subspan<20, 2>(), PCM_FORMAT);
  th02::write_u16le(bytes.subspan<22, 2>(), WAV_CHANNELS);
  th02::write_u32le(bytes.subspan<24, 4>(), rate);
  th02::write_u32le(bytes.subspan<28, 4>(), rate * WAV_BYTES_PER_FRAME);
  th02::write_u16le(bytes.subspan<32, 2>(), WAV_BYTES_PER_FRAME);
  th02::write_u16le(bytes.subspan<34, 2>(), BITS_PER_SAMPLE);
  text(36, "data");
  th02::write_u32le(bytes.subspan<40, 4>(), data_size);
  return header;
}

}  // namespace pmd2wav
