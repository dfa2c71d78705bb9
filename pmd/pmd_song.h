// A compiled PMD song (.M, .M2, .M26, .M86): the header's part offsets, the
// R-pattern table, the embedded voices and the memo strings. Every offset in
// the file counts from its second byte (file offset 1), so the song keeps
// the bytes from there on and the offsets index them directly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pmd {

// The parts in header order: A-F (FM), G-I (SSG), J (PCM), K (rhythm).
inline constexpr std::size_t PART_COUNT = 11;
inline constexpr std::size_t PART_A = 0, PART_B = 1, PART_C = 2, PART_D = 3, PART_E = 4, PART_F = 5;
inline constexpr std::size_t PART_G = 6, PART_H = 7, PART_I = 8;
inline constexpr std::size_t PART_J = 9;
inline constexpr std::size_t PART_K = 10;

// The file: the target byte, then the song's data, whose offsets count from
// its own first byte. The data begins with the header, a word for each
// part, one for the R-pattern table and, in a song with voices, one for the
// voices; the first part begins right after it, so its offset is the
// header's size.
inline constexpr std::size_t DATA_AT = 1;
inline constexpr std::size_t RHYTHM_TABLE_WORD = PART_COUNT;
inline constexpr std::size_t VOICE_TABLE_WORD = PART_COUNT + 1;
inline constexpr std::size_t HEADER_SIZE_WITHOUT_VOICES = 2 * (RHYTHM_TABLE_WORD + 1);
inline constexpr std::size_t HEADER_SIZE_WITH_VOICES = 2 * (VOICE_TABLE_WORD + 1);
inline constexpr std::size_t MAX_DATA_SIZE = 0x10000;  // offsets are 16-bit
inline constexpr std::size_t MAX_FILE_SIZE = DATA_AT + MAX_DATA_SIZE;

// A voice record: the voice's number, then its registers.
inline constexpr std::size_t VOICE_REGISTER_COUNT = 25;
inline constexpr std::size_t VOICE_RECORD_SIZE = 1 + VOICE_REGISTER_COUNT;

// The memo's information, the 4 bytes before the voices: the memo table's
// offset (a word), the format, and a mark, FEh from format 41h on (format
// 40h has none). The table's entries are the offsets of the #PPZFile
// (format 48h on), #PPSFile (42h on), #PCMFile, #Title, #Composer,
// #Arranger and #Memo strings, NUL-terminated; a zero offset ends it.
inline constexpr std::size_t MEMO_INFO_SIZE = 4;
inline constexpr std::size_t MEMO_FORMAT_AT = 2;  // within the information
inline constexpr std::size_t MEMO_MARK_AT = 3;
inline constexpr std::uint8_t MEMO_MARK = 0xfe;
inline constexpr std::uint8_t MEMO_FORMAT_UNMARKED = 0x40;
inline constexpr std::uint8_t MEMO_FORMAT_LAST = 0x4f;
inline constexpr std::uint8_t MEMO_FORMAT_PPS = 0x42;  // from here on the table starts with #PPSFile
inline constexpr std::uint8_t MEMO_FORMAT_PPZ = 0x48;  // and from here on with #PPZFile before it

// One embedded voice: its number and its 25 register values, in the order
// 30h-3Ch, 40h-4Ch, 50h-5Ch, 60h-6Ch, 70h-7Ch, 80h-8Ch (each group at the
// register offsets +0, +4, +8, +C), then FB<<3 | ALG.
struct voice {
  std::uint8_t number = 0;
  std::array<std::uint8_t, VOICE_REGISTER_COUNT> registers{};
};

struct song {
  std::uint8_t target = 0;  // the file's first byte: 00 = PC-98/88
  std::vector<std::uint8_t> data;  // the file from offset 1: what offsets index
  std::array<std::uint16_t, PART_COUNT> part_offsets{};
  std::uint16_t rhythm_table_offset = 0;
  bool has_voices = false;
  std::uint16_t voice_offset = 0;
  std::vector<voice> voices;
  // The memo strings as the file holds them (Shift-JIS, without their NUL),
  // in the memo table's order, and the named ones among them.
  std::vector<std::string> memos;
  std::string title;
  std::string composer;
  std::string arranger;
};

// Whether the bytes look like a compiled PMD song: the target byte PMD
// accepts, a header of 12 or 13 words whose first part begins right after
// it, every header offset inside the file and the parts in header order.
bool looks_like_pmd_song(std::span<const std::uint8_t> bytes);

// Whether a file of `file_size` bytes that begins with `head` may hold a
// PMD song, damaged or not: the target byte PMD accepts, a header of 12 or
// 13 words and its part and R-pattern offsets inside the file. Looser than
// looks_like_pmd_song, for a file that must not be written over.
bool may_hold_pmd_song(std::span<const std::uint8_t> head, std::uint64_t file_size);

// Reads the header, voices and memos. A file that is not a PMD song, or
// whose header points outside it, is an error with the reason.
bool read_song(std::span<const std::uint8_t> bytes, song& result, std::string& error);

}  // namespace pmd
