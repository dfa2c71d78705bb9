#include "pmd_song.h"

#include <algorithm>

#include "common/little_endian.h"

namespace pmd {

namespace {

// The targets PMD plays: 00h-0Fh (00h the PC-98 and PC-88) and FFh (the FM
// Towns).
constexpr std::uint8_t last_target = 0x0f;
constexpr std::uint8_t towns_target = 0xff;

std::uint16_t word_at(std::span<const std::uint8_t> data, std::size_t offset) {
  return th02::read_u16le(data.subspan(offset).first<2>());
}

bool target_accepted(std::uint8_t target) { return target <= last_target || target == towns_target; }

// The header's size in bytes (its first part offset), or 0 when it is
// neither of PMD's two forms.
std::size_t header_size(std::span<const std::uint8_t> data) {
  if (data.size() < header_size_without_voices || data[1] != 0) {
    return 0;
  }
  if (data[0] == header_size_without_voices) {
    return header_size_without_voices;
  }
  if (data[0] == header_size_with_voices && data.size() >= header_size_with_voices) {
    return header_size_with_voices;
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

// The memo table sits where the information before the voices points.
void read_memos(song& result) {
  const std::span<const std::uint8_t> data = result.data;
  if (!result.has_voices || result.voice_offset < memo_info_size || result.voice_offset > data.size()) {
    return;
  }
  const std::size_t info = result.voice_offset - memo_info_size;
  const std::uint8_t format = data[info + memo_format_at];
  const bool marked = data[info + memo_mark_at] == memo_mark && format > memo_format_unmarked &&
                      format <= memo_format_last;
  if (format != memo_format_unmarked && !marked) {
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
      1u + (format >= memo_format_pps ? 1u : 0u) + (format >= memo_format_ppz ? 1u : 0u);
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
  if (bytes.size() <= data_at || bytes.size() > max_file_size || !target_accepted(bytes[0])) {
    return false;
  }
  const std::span<const std::uint8_t> data = bytes.subspan(data_at);
  const std::size_t header = header_size(data);
  return header != 0 && header_offsets_inside(data, header) && parts_in_order(data);
}

bool may_hold_pmd_song(std::span<const std::uint8_t> head, std::uint64_t file_size) {
  if (head.size() <= data_at || !target_accepted(head[0])) return false;
  const std::span<const std::uint8_t> data = head.subspan(data_at);
  if (header_size(data) == 0) return false;
  for (std::size_t i = 0; i <= rhythm_table_word; ++i) {
    if (word_at(data, 2 * i) >= file_size - data_at) return false;
  }
  return true;
}

bool read_song(std::span<const std::uint8_t> bytes, song& result, std::string& error) {
  result = song{};
  if (bytes.size() > max_file_size) {
    error = "too large for a PMD song (" + std::to_string(bytes.size()) + " bytes)";
    return false;
  }
  if (bytes.empty() || !target_accepted(bytes[0])) {
    error = "not a PMD song: the first byte is not a target PMD plays";
    return false;
  }
  const std::span<const std::uint8_t> data = bytes.subspan(data_at);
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
  result.rhythm_table_offset = word_at(data, 2 * rhythm_table_word);
  result.has_voices = header == header_size_with_voices;
  if (result.has_voices) {
    result.voice_offset = word_at(data, 2 * voice_table_word);
    read_voices(result);
    read_memos(result);
  }
  return true;
}

}  // namespace pmd
