// The archive directory: a run of 32-byte records from position 0, closed by
// a record whose kind word is 0.
//
//   offset size field
//   0      2    kind word: 0 ends the directory; 0x9595 or 0xF388 an entry
//   2      1    spare byte
//   3      13   name, each character stored as its bitwise complement,
//                ended by a stored 0x00; at most 12 characters
//   16     4    stored size (bytes the entry occupies in the archive)
//   20     4    extracted size
//   24     4    data offset (from the start of the archive)
//   28     4    unused
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace varnox {

inline constexpr std::size_t DIRECTORY_RECORD_SIZE = 32;
inline constexpr std::size_t ENTRY_NAME_SIZE = 13;
inline constexpr std::uint16_t KIND_CLOSING = 0x0000;
inline constexpr std::uint16_t KIND_ENTRY_A = 0x9595;
inline constexpr std::uint16_t KIND_ENTRY_B = 0xF388;

struct directory_record {
  std::uint16_t kind = 0;
  std::uint8_t spare = 0;
  std::array<std::uint8_t, ENTRY_NAME_SIZE> name{};
  std::uint32_t stored_size = 0;
  std::uint32_t extracted_size = 0;
  std::uint32_t data_offset = 0;
};

// Decodes the 32 bytes of one record.
directory_record decode_directory_record(std::span<const std::uint8_t, DIRECTORY_RECORD_SIZE> bytes);

// True when the kind word names an entry and the stored bytes lie inside an
// archive of `archive_size` bytes. Compares without wrapping.
bool validate_directory_record(const directory_record& record, std::uint64_t archive_size);

// Complements the stored name bytes in place, up to the first stored 0x00,
// within the first 12 bytes; the 13th byte is never changed.
void unscramble_entry_name(std::span<std::uint8_t, ENTRY_NAME_SIZE> name);

// True when the unscrambled name is one to eight name characters, optionally
// a dot and one to three more, ended by 0x00.
bool check_entry_name(std::span<const std::uint8_t, ENTRY_NAME_SIZE> name);

// The name up to its terminating zero byte (at most the whole field).
std::string_view entry_name_text(std::span<const std::uint8_t, ENTRY_NAME_SIZE> name);

}  // namespace varnox
