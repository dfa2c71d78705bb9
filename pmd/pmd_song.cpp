#include "pmd_song.h"

#include <algorithm>

#include "common/little_endian.h"

namespace pmd {

namespace {

// The targets PMD plays: 00h-0Fh (00h the PC-98 and PC-88) and FFh (the FM
// Towns).
constexpr std::uint8_t LAST_TARGET = 0x0f;
constexpr std::uint8_t TOWNS_TARGET = 0xff;

std::uint16_t word_at(std::span<const std::uint8_t> data, std::size_t offset) {
  return th02::read_u16le(data.subspan(offset).first<2>());
}

bool target_accepted(std::uint8_t target) { return target <= LAST_TARGET || target == TOWNS_TARGET; }

// The header's size in bytes (its first part offset), or 0 when it is
// neither of PMD's two forms.
std::size_t header_size(std::span<const std::uint8_t> data) {
  if (data.size() < HEADER_SIZE_WITHOUT_VOICES || data[1] != 0) {
    return 0;
  }
  if (data[0] == HEADER_SIZE_WITHOUT_VOICES) {
    return HEADER_SIZE_WITHOUT_VOICES;
  }
  if (data[0] == HEADER_SIZE_WITH_VOICES && data.size() >= HEADER_SIZE_WITH_VOICES) {
    return HEADER_SIZE_WITH_VOICES;
  }
  return 0;
}

// Parts begin inside the song; the R table and the voices may be empty at
// its very end.
bool header_offsets_inside(std::span<const std::uint8_t> data, std::size_t header) {
  for (std::size_t i = 0; i < header / 2; ++i) {
    const std::size_t offset = word_at(data, 2 * i);
    const std::size_t end = i < PART_COUNT ? data.size() : data.size() + 1;
    if (offset < header || offset >= end) {
      return false;
    }
  }
  return true;
}

void read_voices(song& result) {
  const std::span<const std::uint8_t> data = result.data;
  for (std::size_t at = result.voice_offset; at + VOICE_RECORD_SIZE <= data.size();
       at += VOICE_RECORD_SIZE) {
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

// The memo table sits where the information before the voices points.
void read_memos(song& result) {
  const std::span<const std::uint8_t> data = result.data;
  if (!result.has_voices || result.voice_offset < MEMO_INFO_SIZE || result.voice_offset > data.size()) {
    return;
  }
  const std::size_t info = result.voice_offset - MEMO_INFO_SIZE;
  const std::uint8_t format = data[info + MEMO_FORMAT_AT];
  const bool marked = data[info + MEMO_MARK_AT] == MEMO_MARK && format > MEMO_FORMAT_UNMARKED &&
                      format <= MEMO_FORMAT_LAST;
  if (format != MEMO_FORMAT_UNMARKED && !marked) {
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
  const std::size_t first_named =
      1u + (format >= MEMO_FORMAT_PPS ? 1u : 0u) + (format >= MEMO_FORMAT_PPZ ? 1u : 0u);
  std::string* named[] = {&result.title, &result.composer, &result.arranger};
  for (std::size_t i = 0; i < 3 && first_named + i < result.memos.size(); ++i) {
    *named[i] = result.memos[first_named + i];
  }
}

// MC lays the parts out in the header's order, so a compiled song's part
// offsets never go back.
bool parts_in_order(std::span<const std::uint8_t> data) {
  for (std::size_t i = 1; i < PART_COUNT; ++i) {
    if (word_at(data, 2 * i) < word_at(data, 2 * (i - 1))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool looks_like_pmd_song(std::span<const std::uint8_t> bytes) {
  if (bytes.size() <= DATA_AT || bytes.size() > MAX_FILE_SIZE || !target_accepted(bytes[0])) {
    return false;
  }
  const std::span<const std::uint8_t> data = bytes.subspan(DATA_AT);
  const std::size_t header = header_size(data);
  return header != 0 && header_offsets_inside(data, header) && parts_in_order(data);
}

bool may_hold_pmd_song(std::span<const std::uint8_t> head, std::uint64_t file_size) {
  if (head.size() <= DATA_AT || !target_accepted(head[0])) return false;
  const std::span<const std::uint8_t> data = head.subspan(DATA_AT);
  if (header_size(data) == 0) return false;
  for (std::size_t i = 0; i <= RHYTHM_TABLE_WORD; ++i) {
    if (word_at(data, 2 * i) >= file_size - DATA_AT) return false;
  }
  return true;
}

bool read_song(std::span<const std::uint8_t> bytes, song& result, std::string& error) {
  result = song{};
  if (bytes.size() > MAX_FILE_SIZE) {
    error = "too large for a PMD song (" + std::to_string(bytes.size()) + " bytes)";
    return false;
  }
  if (bytes.empty() || !target_accepted(bytes[0])) {
    error = "not a PMD song: the first byte is not a target PMD plays";
    return false;
  }
  const std::span<const std::uint8_t> data = bytes.subspan(DATA_AT);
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
  for (std::size_t i = 0; i < PART_COUNT; ++i) {
    result.part_offsets[i] = word_at(data, 2 * i);
  }
  result.rhythm_table_offset = word_at(data, 2 * RHYTHM_TABLE_WORD);
  result.has_voices = header == HEADER_SIZE_WITH_VOICES;
  if (result.has_voices) {
    result.voice_offset = word_at(data, 2 * VOICE_TABLE_WORD);
    read_voices(result);
    read_memos(result);
  }
  return true;
}

}  // namespace pmd
