#include "wav_file.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "common/little_endian.h"

namespace pmd2wav {
namespace {

// The RIFF header: "RIFF", the size of what follows it, "WAVE"; then the
// chunks, each an id, the size of its body and the body, padded to an even
// size.
constexpr std::string_view RIFF_ID = "RIFF";
constexpr std::string_view WAVE_ID = "WAVE";
constexpr std::string_view FMT_ID = "fmt ";
constexpr std::string_view DATA_ID = "data";
constexpr std::size_t RIFF_SIZE_AT = 4;
constexpr std::size_t WAVE_ID_AT = 8;
constexpr std::size_t RIFF_HEADER_SIZE = 12;
constexpr std::uint32_t MIN_RIFF_SIZE = 4;  // "WAVE" alone
constexpr std::size_t CHUNK_SIZE_AT = 4;
constexpr std::size_t CHUNK_HEADER_SIZE = 8;

// The fmt chunk's body (a PCM format's fields).
constexpr std::size_t FMT_TAG_AT = 0;
constexpr std::size_t FMT_CHANNELS_AT = 2;
constexpr std::size_t FMT_RATE_AT = 4;
constexpr std::size_t FMT_BYTE_RATE_AT = 8;
constexpr std::size_t FMT_BLOCK_ALIGN_AT = 12;
constexpr std::size_t FMT_BITS_AT = 14;
constexpr std::uint32_t FMT_CHUNK_SIZE = 16;
constexpr std::uint16_t PCM_FORMAT = 1;

// The file written: the fmt chunk right after the RIFF header, then the
// data chunk.
constexpr std::size_t FMT_BODY_AT = RIFF_HEADER_SIZE + CHUNK_HEADER_SIZE;
constexpr std::size_t DATA_CHUNK_AT = FMT_BODY_AT + FMT_CHUNK_SIZE;
static_assert(DATA_CHUNK_AT + CHUNK_HEADER_SIZE == WAV_HEADER_SIZE);
constexpr std::uint16_t BITS_PER_SAMPLE = 16;

bool fail(std::string& error, std::string message) {
  error = std::move(message);
  return false;
}

std::string chunk_name(std::span<const std::uint8_t, 4> id) {
  std::string name;
  for (std::uint8_t byte : id) name += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?';
  return name;
}

bool is_id(std::span<const std::uint8_t, 4> id, std::string_view expected) {
  return std::equal(id.begin(), id.end(), expected.begin(), expected.end(),
                    [](std::uint8_t byte, char letter) { return byte == static_cast<std::uint8_t>(letter); });
}

bool read_format(std::span<const std::uint8_t> body, wav_contents& wav, std::string& error) {
  if (body.size() < FMT_CHUNK_SIZE) {
    return fail(error, "the fmt chunk is " + std::to_string(body.size()) + " bytes, less than 16");
  }
  const std::uint16_t tag = th02::read_u16le(body.subspan<FMT_TAG_AT, 2>());
  wav.channels = th02::read_u16le(body.subspan<FMT_CHANNELS_AT, 2>());
  wav.rate = th02::read_u32le(body.subspan<FMT_RATE_AT, 4>());
  wav.byte_rate = th02::read_u32le(body.subspan<FMT_BYTE_RATE_AT, 4>());
  wav.block_align = th02::read_u16le(body.subspan<FMT_BLOCK_ALIGN_AT, 2>());
  wav.bits = th02::read_u16le(body.subspan<FMT_BITS_AT, 2>());
  if (tag != PCM_FORMAT) return fail(error, "format " + std::to_string(tag) + " is not PCM (format 1)");
  if (wav.bits != 8 && wav.bits != 16) {
    return fail(error, std::to_string(wav.bits) + "-bit samples are not supported (only 8 and 16)");
  }
  if (wav.channels == 0) return fail(error, "the fmt chunk gives no channels");
  if (wav.rate == 0) return fail(error, "the fmt chunk gives a sample rate of 0");
  if (wav.block_align != wav.channels * (wav.bits / 8)) {
    return fail(error, "the block size " + std::to_string(wav.block_align) + " does not fit " +
                           std::to_string(wav.channels) + " channels of " + std::to_string(wav.bits) + " bits");
  }
  return true;
}

}  // namespace

std::array<std::uint8_t, WAV_HEADER_SIZE> wav_header(std::uint32_t rate, std::uint64_t frames) {
  std::array<std::uint8_t, WAV_HEADER_SIZE> header{};
  const auto data_size = static_cast<std::uint32_t>(std::min(frames, WAV_MAX_FRAMES) * WAV_BYTES_PER_FRAME);
  std::span<std::uint8_t> bytes(header);
  auto text = [&](std::size_t at, std::string_view tag) { std::copy(tag.begin(), tag.end(), bytes.begin() + at); };
  text(0, RIFF_ID);
  th02::write_u32le(bytes.subspan<RIFF_SIZE_AT, 4>(), WAV_HEADER_SIZE - CHUNK_HEADER_SIZE + data_size);
  text(WAVE_ID_AT, WAVE_ID);
  text(RIFF_HEADER_SIZE, FMT_ID);
  th02::write_u32le(bytes.subspan<RIFF_HEADER_SIZE + CHUNK_SIZE_AT, 4>(), FMT_CHUNK_SIZE);
  const auto fmt = bytes.subspan<FMT_BODY_AT, FMT_CHUNK_SIZE>();
  th02::write_u16le(fmt.subspan<FMT_TAG_AT, 2>(), PCM_FORMAT);
  th02::write_u16le(fmt.subspan<FMT_CHANNELS_AT, 2>(), WAV_CHANNELS);
  th02::write_u32le(fmt.subspan<FMT_RATE_AT, 4>(), rate);
  th02::write_u32le(fmt.subspan<FMT_BYTE_RATE_AT, 4>(), rate * WAV_BYTES_PER_FRAME);
  th02::write_u16le(fmt.subspan<FMT_BLOCK_ALIGN_AT, 2>(), WAV_BYTES_PER_FRAME);
  th02::write_u16le(fmt.subspan<FMT_BITS_AT, 2>(), BITS_PER_SAMPLE);
  text(DATA_CHUNK_AT, DATA_ID);
  th02::write_u32le(bytes.subspan<DATA_CHUNK_AT + CHUNK_SIZE_AT, 4>(), data_size);
  return header;
}

bool read_wav(std::span<const std::uint8_t> file, wav_contents& wav, std::string& error) {
  if (file.size() < RIFF_HEADER_SIZE || !is_id(file.subspan<0, 4>(), RIFF_ID) ||
      !is_id(file.subspan<WAVE_ID_AT, 4>(), WAVE_ID)) {
    return fail(error, "not a RIFF WAVE file");
  }
  // The chunks end where the RIFF header says, or at the end of the file
  // when it says more (as a writer that did not know the length leaves it):
  // a chunk cut short is then found below.
  const std::uint32_t riff_size = th02::read_u32le(file.subspan<RIFF_SIZE_AT, 4>());
  if (riff_size < MIN_RIFF_SIZE) {
    return fail(error, "the RIFF header gives " + std::to_string(riff_size) + " bytes after it");
  }
  const std::size_t end = CHUNK_HEADER_SIZE + std::min<std::size_t>(riff_size, file.size() - CHUNK_HEADER_SIZE);

  wav_contents read;
  bool have_format = false;
  bool have_data = false;
  std::size_t offset = RIFF_HEADER_SIZE;
  while (end - offset >= CHUNK_HEADER_SIZE) {
    const auto id = file.subspan(offset).first<4>();
    const std::uint32_t size = th02::read_u32le(file.subspan(offset + CHUNK_SIZE_AT).first<4>());
    const std::size_t body = offset + CHUNK_HEADER_SIZE;
    if (size > end - body) {
      return fail(error, "the '" + chunk_name(id) + "' chunk at byte " + std::to_string(offset) + " gives " +
                             std::to_string(size) + " bytes, the file has " + std::to_string(end - body) +
                             " after its header");
    }
    if (is_id(id, FMT_ID) && !have_format) {
      if (!read_format(file.subspan(body, size), read, error)) return false;
      have_format = true;
    } else if (is_id(id, DATA_ID) && !have_data) {
      read.data = file.subspan(body, size);
      have_data = true;
    }
    // Chunks start on even offsets: an odd-sized one is followed by a pad
    // byte, which a file that ends with it may leave out.
    offset = body + size + (size & 1);
    if (offset > end) offset = end;
  }
  if (!have_format) return fail(error, "the file has no fmt chunk");
  if (!have_data) return fail(error, "the file has no data chunk");
  wav = read;
  return true;
}

}  // namespace pmd2wav
