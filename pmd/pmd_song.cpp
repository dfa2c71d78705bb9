#include "pmd_song.h"

#include <algorithm>

#include "common/little_endian.h"

namespace pmd {

namespace {

constexpr std::size_t header_words_without_voices = 12;
constexpr std::size_t header_words_with_voices = 13;
constexpr std::size_t voice_record_size = 26;
constexpr std::size_t max_song_size = 0x10000;  // offsets are 16-bit

std::uint16_t word_at(std::span<const std::uint8_t> data, std::size_t offset) {
  return th02::read_u16le(data.subspan(offset).first<2>());
}

bool target_accepted(std::uint8_t target) { return target <= 0x0f || target == 0xff; }

// The header's size in bytes (its first part offset), or 0 when it is
// neither of PMD's two forms.
std::size_t header_size(std::span<const std::uint8_t> data) {
  if (data.size() < 2 * header_words_without_voices || data[1] != 0) {
    return 0;
  }
  if (data[0] == 2 * header_words_without_voices) {
    return 2 * header_words_without_voices;
  }
  if (data[0] == 2 * header_words_with_voices && data.size() >= 2 * header_words_with_voices) {
    return 2 * header_words_with_voices;
  }
  return 0;
}

// Parts begin inside the song; the R table and the voices may be empty at
// its very end.
bool header_offsets_inside(std::span<const std::uint8_t> data, std::size_t header) {
  for (std::size_t i = 0; i < header / 2; ++i) {
    const std::size_t offset = word_at(data, 2 * i);
    const std::size_t end = i < part_count ? data.size() : data.size() + 1;
    if (offset < header || offset >= end) {
      return false;
    }
  }
  return true;
}

void read_voices(song& result) {
  const std::span<const std::uint8_t> data = result.data;
  for (std::size_t at = result.voice_offset; at + voice_record_size <= data.size();
       at += voice_record_size) {
    voice v;
    v.number = data[at];
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at + 1), v.registers.size(),
                v.registers.begin());
    result.voices.push_back(v);
  }
}

std::string string_at(std::span<const std::uint8_t> data, std::size_t offset) {
  const auto begin = data.begin() + static_cast<std::ptrdiff_t>(offset);
  return std::string(begin, std::find(begin, data.end(), std::uint8_t{0}));
}

// The memo table sits where the 4 bytes before the voices point:
// [table offset: 2][format 40h-4Fh][FEh]. Its entries are the #PPZFile
// (format 48h on), #PPSFile (42h on), #PCMFile, #Title, #Composer,
// #Arranger and #Memo strings; a zero offset ends it.
void read_memos(song& result) {
  const std::span<const std::uint8_t> data = result.data;
  if (!result.has_voices || result.voice_offset < 4 || result.voice_offset > data.size()) {
    return;
  }
  const std::size_t info = result.voice_offset - 4u;
  const std::uint8_t format = data[info + 2];
  if (format != 0x40 && (data[info + 3] != 0xfe || format < 0x41 || format > 0x4f)) {
    return;
  }
  std::size_t at = word_at(data, info);
  while (at + 2 <= data.size() && result.memos.size() < data.size()) {
    const std::size_t offset = word_at(data, at);
    if (offset == 0 || offset >= data.size()) {
      break;
    }
    result.memos.push_back(string_at(data, offset));
    at += 2;
  }
  const std::size_t first_named = 1u + (format >= 0x42 ? 1u : 0u) + (format >= 0x48 ? 1u : 0u);
  std::string* named[] = {&result.title, &result.composer, &result.arranger};
  for (std::size_t i = 0; i < 3 && first_named + i < result.memos.size(); ++i) {
    *named[i] = result.memos[first_named + i];
  }
}

// MC lays the parts out in the header's order, so a compiled song's part
// offsets never go back.
bool parts_in_order(std::span<const std::uint8_t> data) {
  for (std::size_t i = 1; i < part_count; ++i) {
    if (word_at(data, 2 * i) < word_at(data, 2 * (i - 1))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool looks_like_pmd_song(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2 || bytes.size() > max_song_size + 1 || !target_accepted(bytes[0])) {
    return false;
  }
  const std::span<const std::uint8_t> data = bytes.subspan(1);
  const std::size_t header = header_size(data);
  return header != 0 && header_offsets_inside(data, header) && parts_in_order(data);
}

bool read_song(std::span<const std::uint8_t> bytes, song& result, std::string& error) {
  result = song{};
  if (bytes.size() > max_song_size + 1) {
    error = "too large for a PMD song (" + std::to_string(bytes.size()) + " bytes)";
    return false;
  }
  if (bytes.empty() || !target_accepted(bytes[0])) {
    error = "not a PMD song: the first byte is not a target PMD plays";
    return false;
  }
  const std::span<const std::uint8_t> data = bytes.subspan(1);
  const std::size_t header = header_size(data);
  if (header == 0) {
    error = "not a PMD song: no header of 12 or 13 words";
    return false;
  }
  if (!header_offsets_inside(data, header)) {
    error = "the header points past the end of the song";
    return false;
  }
  result.target = bytes[0];
  result.data.assign(data.begin(), data.end());
  for (std::size_t i = 0; i < part_count; ++i) {
    result.part_offsets[i] = word_at(data, 2 * i);
  }
  result.rhythm_table_offset = word_at(data, 2 * part_count);
  result.has_voices = header == 2 * header_words_with_voices;
  if (result.has_voices) {
    result.voice_offset = word_at(data, 2 * (part_count + 1));
    read_voices(result);
    read_memos(result);
  }
  return true;
}

}  // namespace pmd
